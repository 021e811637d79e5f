#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace tonescribe
{
/**
    Writes audio, chunk by chunk, to temporary files (one per channel) and maps them back
    read-only: the samples then live in the system's file cache, which can drop and reread
    them, instead of in the process's own memory. A long source held this way costs the
    process almost nothing until it is played, and what playback has read the system may take
    back at any time.

    Each file is deleted as soon as it is mapped where the system allows that (POSIX unlinks it
    at once, so nothing is left even when the process crashes); elsewhere (Windows keeps a mapped
    file) it is deleted when the audio is released.
    Any thread, one at a time.
*/
/** Room a held write leaves on its disk for everything else (a recording among them). */
constexpr std::int64_t kHeldAudioBytesToLeaveFree = std::int64_t { 512 } << 20;

class HeldAudioWriter
{
public:
    /** Files go to `folder`, which is made when missing; a write that would leave less than
        `bytesToLeaveFree` on its disk is not begun. */
    explicit HeldAudioWriter (juce::File folder, std::int64_t bytesToLeaveFree = kHeldAudioBytesToLeaveFree);

    /** Deletes the files of an unfinished write. */
    ~HeldAudioWriter();

    HeldAudioWriter (const HeldAudioWriter&) = delete;
    HeldAudioWriter& operator= (const HeldAudioWriter&) = delete;

    /** Creates the channels' files for about `bytesExpected` in all. False when they cannot be
        made or the disk has too little room: the writer is then failed. */
    bool open (int numChannels, std::int64_t bytesExpected);

    /** Appends frames [start, start + count) of every channel. False when a write failed (a full
        disk): the writer is then failed and keeps what it had. */
    bool append (const juce::AudioBuffer<float>& audio, int start, int count);

    /** Keeps only the first `frames` written (at most as many as there are). */
    void keepFirst (std::int64_t frames) noexcept { numFrames = juce::jmin (numFrames, frames); }

    /** Frames written so far. */
    std::int64_t getNumFrames() const noexcept { return numFrames; }

    /** Whether a file could not be made or written. */
    bool hasFailed() const noexcept { return failed; }

    /** The channels that were opened. */
    int getNumChannels() const noexcept { return static_cast<int> (files.size()); }

    /**
        Reads every frame written back into `destination`, sized to getNumFrames() + extraFrames
        (the caller goes on writing there). False when the files cannot be read. Throws
        std::bad_alloc.
    */
    bool readBack (juce::AudioBuffer<float>& destination, int extraFrames);

    /** Gives up: the files are deleted and finish() returns nothing. */
    void abandon();

    /** Whether the files are open for writing and no write failed. */
    bool isWriting() const noexcept { return ! failed && ! streams.empty(); }

    /**
        Closes the files and maps them; when a file cannot be mapped, the audio is read back into
        memory instead. Null when the writer failed, was abandoned or never opened, or the read
        back failed; the files are gone in every case. A write of no frames gives an empty buffer
        of the channels. Throws std::bad_alloc.
    */
    std::shared_ptr<const juce::AudioBuffer<float>> finish();

private:
    juce::File folder;
    std::int64_t bytesToLeaveFree;
    std::vector<juce::File> files;
    std::vector<std::unique_ptr<juce::FileOutputStream>> streams;
    std::int64_t numFrames = 0;
    bool failed = false;

    void deleteFiles();
};

/** Sources shorter than this many seconds stay in memory: writing them out saves little. */
constexpr double kDefaultHeldAudioSeconds = 60.0;

/**
    `audio` held in files in `folder` (see HeldAudioWriter), or, when they cannot be written or
    mapped, in memory as it is. Throws std::bad_alloc.
*/
std::shared_ptr<const juce::AudioBuffer<float>> holdAudio (juce::AudioBuffer<float>&& audio, const juce::File& folder);

/**
    What a read into `writer` gave: the writer's files when it is still writing (see finish(); null
    when they cannot be mapped nor read back), else `inMemory`, where the read left every frame
    (without a writer, or once its files failed). Throws std::bad_alloc.
*/
std::shared_ptr<const juce::AudioBuffer<float>> heldOrInMemory (HeldAudioWriter* writer, juce::AudioBuffer<float>&& inMemory);

/** A copy of `audio` held in files in `folder`; null when they cannot be written or mapped. Throws std::bad_alloc. */
std::shared_ptr<const juce::AudioBuffer<float>> holdCopy (const juce::AudioBuffer<float>& audio, const juce::File& folder);

/**
    Tells the system that frames [start, start + count) of held audio were read and are not needed
    again soon: their pages leave the process's resident set (the file cache keeps them, and a
    later read brings them back). Nothing for audio in memory, or where the system has no such
    hint. Not for the audio thread: it makes a system call.
*/
void releaseReadFrames (const std::shared_ptr<const juce::AudioBuffer<float>>& audio, int start, int count);

/** Whether `audio` is held in files rather than in memory. */
bool isHeldInFiles (const std::shared_ptr<const juce::AudioBuffer<float>>& audio);
} // namespace tonescribe
