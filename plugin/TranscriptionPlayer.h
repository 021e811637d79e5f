#pragma once

#include "PlaybackSequencer.h"
#include "SoftLimiter.h"

#include "notes/NoteEvent.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <vector>

namespace tonescribe
{
class TonescribeAudioProcessor;

/**
    Plays the transcription with a small built-in synthesiser against the source
    audio, each at its own level, on a simple transport (play, pause, rewind, seek)
    independent of the host's.
*/
class TranscriptionPlayer
{
public:
    static constexpr int kNumVoices = 16;

    /** Set-up thread: the synthesiser with its voices, then the sequencer. */
    explicit TranscriptionPlayer (TonescribeAudioProcessor& processor);
    ~TranscriptionPlayer();

    /** Set-up thread: passes the rate on and sizes the mix buffer. */
    void prepareToPlay (double sampleRate, int maximumBlockSize);

    /** Audio thread: adds the synthesised notes and the source audio to `buffer`. Allocates nothing. */
    void processBlock (juce::AudioBuffer<float>& buffer);

    /** Job or message thread: plays the final note list from now on; built here, swapped in under the callback lock. */
    void setNotes (const std::vector<NoteEvent>& notes);

    /** Job or message thread: swaps in new playback events (sorted by time stamp) under the callback lock. */
    void setEvents (std::vector<juce::MidiMessage> events);

    /** Message thread: starts or pauses, between two audio blocks (under the callback lock);
        ignored unless a transcription is shown. */
    void setPlaying (bool shouldPlay);

    /** Any thread. */
    bool isPlaying() const noexcept { return playing.load(); }

    /** Message thread: stops and rewinds to the start. */
    void reset();

    /** Message thread: moves both positions to `seconds` when it lies inside the source. */
    void seek (double seconds);

    /** Message thread: where the notes play now, in seconds. */
    double getPositionSeconds() const noexcept { return sequencer->getPositionSeconds(); }

    /** Where the source audio continues, in seconds. */
    double getAudioPositionSeconds() const noexcept { return audioPositionSeconds.load(); }

    /**
        Message thread: sounds `midiNote` at `velocity` (1..127) through the synthesiser until
        stopAudition(), whether or not the transport runs (a note clicked in the piano roll). A new
        audition ends the one before. The audio thread picks it up at its next block; nothing
        allocates there.
    */
    void startAudition (int midiNote, int velocity) noexcept;

    /** Message thread: ends the sounding audition, if any. */
    void stopAudition() noexcept;

    /** Message thread: a copy of the playback events, taken under the callback lock (for tests and automation). */
    std::vector<juce::MidiMessage> copyEvents() const;

    /** Voices that sound now (for tests and meters). */
    int getNumActiveVoices() const;

    /** Any thread: the gain that brings the synthesiser to the source's loudness (applied with MIDI_LEVEL_DB). */
    float getSynthMatchGain() const noexcept { return synthMatchGain.load(); }

private:
    static float levelToGain (float decibels) noexcept;
    /** Job or message thread (never both at once: the callers of setNotes take turns). */
    void matchSynthToSource (const std::vector<NoteEvent>& notes);
    /** Audio thread: turns a requested audition on or off. */
    void applyAudition() noexcept;

    // Written by the message thread: the note (0..127) and velocity of the wanted audition, as
    // note | velocity << 8, or -1 for none; the audio thread owns soundingAudition.
    std::atomic<int> wantedAudition { -1 };
    int soundingAudition = -1;

    std::atomic<bool> playing { false };
    TonescribeAudioProcessor& processor;
    juce::MPESynthesiser synth;
    juce::MidiBuffer noEvents;
    std::unique_ptr<PlaybackSequencer> sequencer;
    juce::AudioBuffer<float> mixBuffer;
    std::atomic<double> audioPositionSeconds { 0.0 };
    double sampleRate = 44100.0;
    float lastAudioGain = 0.0f, lastMidiGain = 0.0f;
    std::atomic<float> synthMatchGain { 1.0f };
    // The source's RMS, measured once per source (a long take has millions of samples).
    int measuredGeneration = -1;
    double sourceRms = 0.0;
    SoftLimiter limiter;
    std::atomic<float>* audioLevel = nullptr;
    std::atomic<float>* midiLevel = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TranscriptionPlayer)
};
} // namespace tonescribe
