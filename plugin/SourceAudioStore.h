#pragma once

#include "AudioFileIO.h"
#include "Downsampler.h"
#include "RecordingFileLock.h"

#include "notes/FrameTime.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tonescribe
{
class TonescribeAudioProcessor;

/**
    The audio to be transcribed, at the host rate (for playback) and at 22050 Hz
    (for the engine and the thumbnail). It arrives by recording the host input
    through two threaded WAV writers, or by loading an audio file.
*/
class SourceAudioStore
{
public:
    /** Set-up thread: names the writer threads and starts the thumbnail cache's thread. */
    explicit SourceAudioStore (TonescribeAudioProcessor& processor);

    /** Stops the writers and deletes every recording file this store created. */
    ~SourceAudioStore();

    /**
        Set-up thread: stops a running recording, sizes the block buffers for the new rate and has
        the host-rate copy follow it, in any state: a source longer than the rate-follow threshold is
        resampled on a thread of the store, and the old copy stays in place (the player leaves it
        silent, its rate being another) until the new one is swapped in.
    */
    void prepareToPlay (double sampleRate, int maximumBlockSize);

    /**
        Audio thread: records one block while a recording runs. Does not allocate or touch files.
        True for the block that begins the recording (its first samples in the files), where the
        recording's start position belongs.
    */
    bool processBlock (const juce::AudioBuffer<float>& buffer);

    /**
        Audio thread: records `numSamples` of silence while a recording runs (a span the host
        bypassed), so that the recording keeps the host's time line. Returns as processBlock().
    */
    bool processSilence (int numSamples);

    /** Message thread: creates the two recording files and starts writing; only in Empty or Transcribed. */
    void startRecording();

    /**
        Message or set-up thread: closes the files and moves to Transcribing; the job thread reads
        the take back and the message thread then starts its transcription, so that a long take
        never holds the window up.
    */
    void stopRecording();

    /** Any thread: a stopped recording is still being read back. */
    bool isReadingBack() const noexcept { return readingBack.load(); }

    /**
        Message thread: loads a file and starts its transcription. False when the file could not be
        read. A file longer than backgroundLoadSeconds (by its header) is decoded and resampled on the
        job thread while the state shows Transcribing; this returns at once, and a failure found there
        reaches the user as a message, later, with the state back at Empty.
    */
    bool loadAudioFile (const juce::String& path);

    /** Any thread: files whose header claims more seconds than this load in the background (default 180: shorter ones load in
     * well under 2 s). */
    void setBackgroundLoadSeconds (double seconds) noexcept { backgroundLoadSeconds = seconds; }

    /** Any thread: sources longer than this follow a new host rate in the background (default 4 s,
        which resample in a few milliseconds). */
    void setBackgroundRateSeconds (double seconds) noexcept { backgroundRateSeconds = seconds; }

    /** Any thread: a host-rate copy longer than this is held in files mapped back (see
        HeldAudioWriter), so that a long source costs the process little memory (default 60 s). */
    void setHeldAudioSeconds (double seconds) noexcept { heldAudioSeconds = seconds; }

    /** Any thread but the audio thread: whether the host-rate copy is held in files. */
    bool isSourceHeldInFiles() const;

    /** Any thread: a copy at a new host rate is being made. */
    bool isFollowingHostRate() const noexcept { return rateJobs.load() > 0; }

    /** Message thread: drops the audio and deletes the recording files. */
    void clear();

    /** The audio of a source, taken out of the store to be put back later (an undone clear); both
        copies held in files where they can be, so that what waits for an undo costs little memory. */
    struct Take
    {
        std::shared_ptr<const juce::AudioBuffer<float>> source;
        std::shared_ptr<const juce::AudioBuffer<float>> downsampled;
        double sourceRate = 44100.0;
        juce::String fileName;
    };

    /** Message thread, not while recording: moves the audio out, leaving the store without any. */
    Take takeAway();

    /** Message thread, not while recording: makes a taken source the current one again, at the host's rate. */
    void restore (Take&& take);

    /** Any thread. */
    bool isRecording() const noexcept { return recording.load(); }

    /** Audio thread (player), and the message thread. Its rate may lag the host's while a new copy
        is made (see prepareToPlay). */
    const juce::AudioBuffer<float>& getSourceBuffer() const noexcept { return *sourceBuffer; }
    double getSourceSampleRate() const noexcept { return sourceSampleRate.load(); }

    /** Job and message threads; channel 0 is what is transcribed. */
    const juce::AudioBuffer<float>& getDownsampledBuffer() const noexcept { return downsampledBuffer; }
    std::uint64_t getNumDownsampledSamples() const noexcept { return numDownsampledSamples.load(); }

    /** Length of the source in seconds, taken from the 22050 Hz sample count. */
    double getDurationSeconds() const noexcept { return durationSeconds.load(); }

    /** Message thread: the loaded file's name without folder and extension; empty for recordings. */
    const juce::String& getFileName() const noexcept { return fileName; }

    /** Message thread. */
    juce::AudioThumbnail& getThumbnail() noexcept { return thumbnail; }

    /** The two files of the current or last recording. */
    const juce::File& getSourceFile() const noexcept { return sourceFile; }
    const juce::File& getDownsampledFile() const noexcept { return downsampledFile; }

    /** Recording files created and not yet deleted. */
    const juce::Array<juce::File>& getRecordedFiles() const noexcept { return recordedFiles; }

    /** The folder that holds the recording files. */
    static juce::File getRecordingFolder();

    /** The folder of the files behind audio held in them. */
    static juce::File getHeldAudioFolder();

    /** Message thread: the full path of the loaded file, or of the host-rate recording file. */
    const juce::String& getSourcePath() const noexcept { return sourcePath; }

    /** Any thread: changes whenever the host-rate copy gets other audio (not when it follows a new host rate). */
    std::uint64_t getSourceSerial() const noexcept { return sourceSerial.load(); }

    /**
        Any thread but the audio thread: calls `use` with the host-rate copy, its rate and its
        serial, while nothing replaces the copy (a host-rate change on the set-up thread waits).
    */
    void readSourceAudio (const std::function<void (const juce::AudioBuffer<float>&, double, std::uint64_t)>& use) const;

    /**
        Inside readSourceAudio()'s `use`: frames [start, start + count) of `audio`, the host-rate
        copy it was given, were read and are not needed soon (see releaseReadFrames()).
    */
    void releaseReadSource (const juce::AudioBuffer<float>& audio, int start, int count) const;

    /**
        Message thread, in Empty: makes audio restored with a project the source (both copies, the
        thumbnail, the names), without starting a transcription. With no audio (a take saved
        without it whose file is gone) the source stays silent for `seconds`. False when memory runs out.
    */
    bool restoreSource (juce::AudioBuffer<float>&& audio, double rate, const juce::String& name, const juce::String& path,
                        double seconds);

    /**
        Message thread: the current recording's files outlive this store, and the stale-recording
        clean-up leaves them alone: a saved project refers to them.
    */
    void keepRecordingFiles();

private:
    /** A file decoded at its own rate, resampled to 22050 Hz mono and to the host's rate. */
    struct DecodedFile
    {
        AudioReadResult read;
        /** The host-rate copy, in files when it was long. */
        std::shared_ptr<const juce::AudioBuffer<float>> source;
        double sourceRate = 0.0;
        juce::AudioBuffer<float> downsampled;
    };

    /** Any thread: reads and resamples the file, the host-rate copy into files when `holdInFiles`;
        stops early once shouldStop says so. */
    static DecodedFile decodeFile (const juce::String& path, double hostRate, const ReadStopCheck& shouldStop,
                                   bool holdInFiles);

    /** Message thread: makes a decoded file the source and starts its transcription, or says why not. */
    bool installDecodedFile (const juce::String& path, DecodedFile&& decoded);

    /** Why a recording ended; it decides what the user is told. */
    enum class RecordingEnd
    {
        stoppedByUser,
        endedByHost,
        diskFull
    };

    /** A stopped recording's two files, read back on the job thread. */
    struct RecordedTake
    {
        AudioReadResult sourceRead, downsampledRead;
        juce::AudioBuffer<float> source, downsampled;
        /** The host-rate copy when it went to files (a long take); `source` is then empty. */
        std::shared_ptr<const juce::AudioBuffer<float>> held;
        double sourceRate = 0.0;
    };

    /** Message or set-up thread: closes the files and has them read back. */
    void endRecording (RecordingEnd why);
    /** Message thread: makes a read-back take the source and starts its transcription, or says why not. */
    void installRecordedTake (RecordedTake&& take, RecordingEnd why);
    /** Message thread: what the user is told about a take that ended for `why`; nothing for a plain stop. */
    void tellHowTheRecordingEnded (RecordingEnd why, bool kept, double seconds);
    /** Any thread (the writer threads): a recording file could not be written. */
    void noteWriteFailure();

    bool openWriters();
    void releaseWriters();
    void stopRecordingWithoutReading();
    void deleteRecordedFiles();
    void failLoading (const juce::String& title, const juce::String& text);
    /** Resamples sourceBuffer to the host rate when it is at another one: here for a short source,
        on rateThread for a longer one. */
    void followHostRate();
    /** `audio` held in files when it is longer than heldAudioSeconds, else in memory as it is. */
    std::shared_ptr<const juce::AudioBuffer<float>> holdWhenLong (juce::AudioBuffer<float>&& audio, double rate) const;
    /** Makes `audio` the host-rate copy; the swap happens under the audio callback lock. `sameAudio`
        when it is the same audio at another rate. */
    void replaceSourceBuffer (juce::AudioBuffer<float>&& audio, double rate, bool sameAudio = false);
    void replaceSourceBuffer (std::shared_ptr<const juce::AudioBuffer<float>> audio, double rate, bool sameAudio = false);

    TonescribeAudioProcessor& processor;

    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> sourceWriter;
    juce::TimeSliceThread sourceWriterThread { "Source Audio Writer Thread" };
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> downsampledWriter;
    juce::TimeSliceThread downsampledWriterThread { "Downsampled Source Audio Writer Thread" };
    juce::CriticalSection recordLock;

    Downsampler downsampler;

    int thumbnailResolution = 128;
    juce::AudioFormatManager formatManager;
    juce::AudioThumbnailCache thumbnailCache { 1 };
    juce::AudioThumbnail thumbnail { thumbnailResolution, formatManager, thumbnailCache };

    juce::File sourceFile, downsampledFile;
    /** Never null; shared with a copy at a new rate being made from it, and not changed once here. */
    std::shared_ptr<const juce::AudioBuffer<float>> sourceBuffer = std::make_shared<const juce::AudioBuffer<float>>();
    juce::AudioBuffer<float> downsampledBuffer;
    /** Written under sourceSwapLock and the callback lock. */
    std::atomic<double> sourceSampleRate { 44100.0 };
    juce::Array<juce::File> recordedFiles;
    /** One per pair in recordedFiles: tells other instances that the files are in use. */
    std::vector<std::unique_ptr<RecordingFileLock>> recordingLocks;
    /** Written by the set-up thread, read by a background load. */
    std::atomic<double> hostSampleRate { 44100.0 };
    std::atomic<double> backgroundLoadSeconds { 180.0 };
    std::atomic<double> backgroundRateSeconds { 4.0 };
    std::atomic<double> heldAudioSeconds { kDefaultHeldAudioSeconds };
    /** Copies at a new rate queued or being made on rateThread. */
    std::atomic<int> rateJobs { 0 };
    std::atomic<bool> closing { false };
    std::atomic<std::uint64_t> numDownsampledSamples { 0 };
    std::atomic<double> durationSeconds { 0.0 };
    juce::String fileName;
    juce::String sourcePath;
    /** Held while the host-rate copy is replaced, and by readers outside the audio callback. */
    juce::CriticalSection sourceSwapLock;
    std::atomic<std::uint64_t> sourceSerial { 0 };

    juce::AudioBuffer<float> monoBlock;
    juce::AudioBuffer<float> downsampledBlock;
    /** Two channels of the largest block, all zeros: what a bypassed block records. */
    juce::AudioBuffer<float> silentBlock;
    /** Under recordLock: no block of the running recording has been written yet. */
    bool awaitingFirstBlock = false;

    std::atomic<bool> recording { false };
    /** Set by a writer thread when a file could not be written (the disk is full). */
    std::atomic<bool> writeFailed { false };
    std::atomic<bool> readingBack { false };
    /** The host's rate and largest block at the last prepareToPlay. */
    int preparedBlockSize = 0;

    /** Makes the copies at a new host rate, started by the first one (set-up or message thread); last,
        so that it stops before anything it uses goes. */
    std::unique_ptr<juce::ThreadPool> rateThread;
    std::once_flag rateThreadStarted;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SourceAudioStore)
};
} // namespace tonescribe
