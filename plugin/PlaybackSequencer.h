#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <utility>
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
    /** The events of one block, in storage reserved beforehand. */
    struct BlockBuffer
    {
        juce::MidiBuffer midi;
        /** Bytes of events that fit without the buffer growing. */
        std::size_t capacity = 0;
    };

    PlaybackSequencer (const SourceAudioStore& store, juce::MPESynthesiser& synth, std::atomic<bool>& playing);

    /**
        Audio thread: the events of the next numSamples, as sample offsets in the block. Allocates
        nothing: events that find no room in the block buffer (only in a block larger than
        prepared) follow at the start of the next block.
    */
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

    /**
        Any thread but the audio one: an empty block buffer with room for the events of the
        densest block of `list` (sorted by time stamp) at the prepared rate and largest block.
    */
    BlockBuffer makeBlockBuffer (const std::vector<juce::MidiMessage>& list) const;

    /**
        Under the callback lock: swaps in a new event list (sorted by time stamp) and the block
        buffer that makeBlockBuffer() made for it; the old ones come back, to be freed outside.
    */
    void exchangeEvents (std::vector<juce::MidiMessage>& newEvents, BlockBuffer& newBlockMidi) noexcept
    {
        events.swap (newEvents);
        blockMidi.midi.swapWith (newBlockMidi.midi);
        std::swap (blockMidi.capacity, newBlockMidi.capacity);
    }

    /** Set-up thread, under the callback lock: the rate and the largest block the host will send;
        the block buffer is sized again for the events held. */
    void prepare (double rate, int maximumBlockSize);

    /** Rewinds to 0 and forgets this block's events. */
    void rewind();

    double getPositionSeconds() const noexcept { return positionSeconds.load(); }
    void setPositionSeconds (double seconds) noexcept { positionSeconds.store (seconds); }
    std::size_t getNumEvents() const noexcept { return events.size(); }
    /** A copy of the event list; call under the callback lock. */
    std::vector<juce::MidiMessage> copyEvents() const { return events; }

private:
    const SourceAudioStore& store;
    juce::MPESynthesiser& synth;
    std::atomic<bool>& playing;
    BlockBuffer blockMidi;
    std::vector<juce::MidiMessage> events;
    std::size_t nextEventIndex = 0;
    bool reachedEnd = false;
    std::atomic<double> positionSeconds { 0.0 };
    // Written by the set-up thread, read by the threads that build block buffers.
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<int> maxBlockSamples { 512 };
};
} // namespace tonescribe
