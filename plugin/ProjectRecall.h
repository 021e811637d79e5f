#pragma once

#include "notes/ProjectState.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tonescribe
{
class TonescribeAudioProcessor;

/**
    What a host project keeps of the processor: the parameters, the option records, the MIDI
    file's tempo, the view, and the take with its notes and (when it is short enough) its audio
    as FLAC. The processor's getStateInformation and setStateInformation call nothing else.

    The take's audio is encoded once per source, on the job thread after its transcription, and
    kept: a host that saves every few seconds copies the cached bytes and never waits for an
    encoder, and nothing here takes the audio callback lock.
*/
class ProjectRecall
{
public:
    explicit ProjectRecall (TonescribeAudioProcessor& processor);
    ~ProjectRecall();

    /** The longest take whose audio is saved with the project (default 20 minutes). Any thread. */
    static constexpr double kDefaultMaxSavedAudioSeconds = 20.0 * 60.0;
    void setMaxSavedAudioSeconds (double seconds) noexcept { maxSavedAudioSeconds = seconds; }
    double getMaxSavedAudioSeconds() const noexcept { return maxSavedAudioSeconds.load(); }

    /** The most bytes of encoded audio saved with the project (about 12 minutes of dense stereo music at 48 kHz). */
    static constexpr std::size_t kMaxSavedAudioBytes = 64u << 20;

    /** The host's thread of choice, never the audio thread: appends the project state. */
    void save (juce::MemoryBlock& destination);

    /**
        Message thread: replaces whatever the processor holds (a recording or a job is stopped
        first) with the state in the bytes; a state of ours that is damaged or too new, or any
        other bytes, give the defaults (the parameters of an older parameters-only state are kept).
    */
    void restore (const void* data, int sizeInBytes);

    /** Any thread, once a transcription is shown: the take's audio is encoded for the next save on
        a thread of its own, unless it is cached; that stops once `generation` is no longer the
        current source's. */
    void prepareSavedAudio (int generation);

    /** Message thread, when the source is gone (a reset or a clear): drops its encoded audio. An
        encoding still running for it finds its generation stale and keeps nothing. */
    void forgetSavedAudio();

    /** Any thread: how often the take's audio has been encoded (cached saves do not count). */
    int getNumEncodings() const noexcept { return numEncodings.load(); }

private:
    struct EncodedAudio
    {
        std::uint64_t serial = 0;
        double rate = 0.0;
        int numChannels = 0;
        std::int64_t numFrames = 0;
        juce::MemoryBlock bytes;
    };

    /** The take's audio encoded, from the cache or encoded now; null when there is none or it was stopped. */
    std::shared_ptr<const EncodedAudio> encodedAudio (int generation);
    void restoreTake (const SavedTake& take);
    void restoreParametersOnly (const void* data, int sizeInBytes);
    void applySettings (const ProjectState& state);
    SavedView currentView();

    TonescribeAudioProcessor& processor;
    std::atomic<double> maxSavedAudioSeconds { kDefaultMaxSavedAudioSeconds };
    std::atomic<int> numEncodings { 0 };
    /** One encoding at a time; a second caller then finds the first one's result. */
    std::mutex encodeMutex;
    std::mutex cacheMutex;
    std::shared_ptr<const EncodedAudio> cache;
    /** The view as last seen on the message thread, for saves on other threads. */
    std::mutex viewMutex;
    SavedView lastView;
    /** Encodes a take's audio ahead of the next save; goes first on destruction (it reads the store). */
    juce::ThreadPool encoderPool { 1 };

    JUCE_DECLARE_NON_COPYABLE (ProjectRecall)
};
} // namespace tonescribe
