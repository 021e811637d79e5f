#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace tonescribe
{
class SourceAudioStore;

/**
    The transcription's note events on a time line, handed to the synthesiser block
    by block. The event list is replaced under the processor's callback lock; every
    other member belongs to the audio thread, or to a thread holding that lock.
*/
class PlaybackSequencer
{
public:
    PlaybackSequencer (const SourceAudioStore& store, juce::MPESynthesiser& synth, std::atomic<bool>& playing);

    /** Audio thread: the events of the next numSamples, as sample offsets in the block. */
    const juce::MidiBuffer& nextBlock (int numSamples);

    /**
        Audio thread, after the synthesiser rendered the block of nextBlock(): at the end of the
        time line, stops the transport, releases every voice and rewinds the notes to 0.
    */
    void finishBlock();

    /** Points the next event at the first one not before the current position. */
    void seekToPosition();

    /** Releases voices whose note will not end by a note-off still to come. */
    void stopStrandedVoices();

    /** Swaps in a new event list (sorted by time stamp); the old one comes back in `events`. */
    void exchangeEvents (std::vector<juce::MidiMessage>& newEvents) noexcept { events.swap (newEvents); }

    /** Rewinds to 0 and forgets this block's events. */
    void rewind();

    void setSampleRate (double rate) noexcept { sampleRate = rate; }
    double getPositionSeconds() const noexcept { return positionSeconds.load(); }
    void setPositionSeconds (double seconds) noexcept { positionSeconds.store (seconds); }
    std::size_t getNumEvents() const noexcept { return events.size(); }
    /** A copy of the event list; call under the callback lock. */
    std::vector<juce::MidiMessage> copyEvents() const { return events; }

private:
    const SourceAudioStore& store;
    juce::MPESynthesiser& synth;
    std::atomic<bool>& playing;
    juce::MidiBuffer blockMidi;
    std::vector<juce::MidiMessage> events;
    std::size_t nextEventIndex = 0;
    bool reachedEnd = false;
    std::atomic<double> positionSeconds { 0.0 };
    double sampleRate = 44100.0;
};
} // namespace tonescribe
