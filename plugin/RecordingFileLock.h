#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace tonescribe
{
/**
    Marks one pair of recording files ("recorded_audio[_N].wav" and
    "recorded_audio_downsampled[_N].wav") as in use for as long as the object lives: inside
    this process through a registry, towards other processes through a lock that the operating
    system releases when the process ends, also by a crash (on POSIX systems an flock() on the
    hidden file ".recorded_audio[_N].lock" beside the pair, deleted again by its holder; on
    Windows a named mutex). The lock
    is either really held or reported as not held: a lock file that cannot be opened is never
    taken for a lock. Message thread.
*/
class RecordingFileLock
{
public:
    /** What trying to take a pair's lock found. */
    enum class Outcome
    {
        /** The pair is ours until the object goes. */
        held,
        /** Another instance, here or in another process, holds the pair. */
        inUse,
        /** The lock could not be made (an unwritable folder): nobody can say who uses the pair. */
        unavailable
    };

    /** Tries, without waiting, to take the lock for the pair whose host-rate file is `sourceFile`. */
    explicit RecordingFileLock (const juce::File& sourceFile);
    ~RecordingFileLock();

    RecordingFileLock (const RecordingFileLock&) = delete;
    RecordingFileLock& operator= (const RecordingFileLock&) = delete;

    Outcome getOutcome() const noexcept { return outcome; }
    bool isHeld() const noexcept { return outcome == Outcome::held; }

    /**
        Deletes, in `folder`, the recording files of our own naming pattern whose lock this call
        can take (left behind by a host that crashed while they were in use). Files of a pair
        that anyone holds, or whose lock cannot be taken, stay, and so does every other file.
        Returns how many files were deleted. Message thread.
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
    struct SystemLock;

    juce::String key;
    Outcome outcome = Outcome::unavailable;
    bool registered = false;
    std::unique_ptr<SystemLock> systemLock;
};
} // namespace tonescribe
