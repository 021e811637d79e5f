#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace tonescribe
{
/**
    Marks one pair of recording files ("recorded_audio[_N].wav" and
    "recorded_audio_downsampled[_N].wav") as in use for as long as the object lives: inside
    this process through a registry, towards other processes through an inter-process lock
    that the operating system releases when the process ends, also by a crash. Message thread.
*/
class RecordingFileLock
{
public:
    /** Takes the lock for the pair whose host-rate file is `sourceFile`. */
    explicit RecordingFileLock (const juce::File& sourceFile);
    ~RecordingFileLock();

    RecordingFileLock (const RecordingFileLock&) = delete;
    RecordingFileLock& operator= (const RecordingFileLock&) = delete;

    /**
        Deletes, in `folder`, the recording files of our own naming pattern that no living
        instance holds (left behind by a host that crashed while they were in use). Nothing else
        is touched. Returns how many files were deleted. Message thread.
    */
    static int deleteStaleRecordings (const juce::File& folder);

    /**
        Marks the pair of `sourceFile` as kept: a saved project refers to it, so no clean-up ever
        deletes it (a file "<pair key>.kept" beside it says so). Message thread.
    */
    static void markKept (const juce::File& sourceFile);

    /** Whether the pair of this recording file has been marked kept. */
    static bool isKept (const juce::File& file);

    /** The pair's key, "recorded_audio" or "recorded_audio_N", for a file of the pattern; empty for others. */
    static juce::String pairKeyOf (const juce::File& file);

private:
    juce::String key;
    std::unique_ptr<juce::InterProcessLock> lock;
};
} // namespace tonescribe
