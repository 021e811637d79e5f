#include "SourceAudioStore.h"

#include "AudioBufferReader.h"
#include "AudioFileIO.h"
#include "FrameSinks.h"
#include "RecordingFileStream.h"
#include "TonescribeAudioProcessor.h"

#include "transcription/ParallelRun.h"

#include <cmath>
#include <new>
#include <optional>
#include <utility>

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tonescribe
{
namespace
{
constexpr int kWriterStreamBufferBytes = 16384;
constexpr int kWriterQueueFrames = 32768;
constexpr int kWriterThreadStopTimeoutMs = 1000;

const juce::String kFormatHint = "Check your file format (Accepted formats: .wav, .aiff, .flac, .mp3, .ogg).";

/** The message text for a file that could not be read, or was read only in part. */
juce::String loadFailureText (const juce::String& path, const AudioReadResult& read)
{
    switch (read.status)
    {
        case AudioReadStatus::notAudio:
            return kFormatHint;
        case AudioReadStatus::truncated:
            return read.framesRead == 0 ? juce::String ("The file holds no audio data; it is cut off after its header.")
                                        : "The file ends early; only its first " +
                                              juce::String (juce::roundToInt (static_cast<double> (read.framesRead) /
                                                                              static_cast<double> (read.framesClaimed) * 100.0)) +
                                              " % are loaded.";
        default:
            return juce::File (path).getFileName() + ": " + read.describe() + ".";
    }
}

constexpr int kMaxRecordingIndex = 10000;

/** Creates `file`, empty, only if no file of that name exists: false when it does or creation fails. */
bool createNewFile (const juce::File& file)
{
#if JUCE_WINDOWS
    const auto handle = ::CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle (handle);
    return true;
#else
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return false;
    ::close (descriptor);
    return true;
#endif
}

/**
    Takes the first free pair of names, recorded_audio[_N].wav and recorded_audio_downsampled[_N].wav:
    its lock first, then both files created anew (exclusively), trying the next index whenever
    another instance holds the lock or a file of the pair exists. Null when no pair can be made.
*/
std::unique_ptr<RecordingFileLock> takeFreeRecordingPair (const juce::File& folder, juce::File& source, juce::File& downsampled)
{
    for (int index = 0; index < kMaxRecordingIndex; ++index)
    {
        const auto suffix = index == 0 ? juce::String() : "_" + juce::String (index);
        source = folder.getChildFile ("recorded_audio" + suffix + ".wav");
        downsampled = folder.getChildFile ("recorded_audio_downsampled" + suffix + ".wav");

        auto lock = std::make_unique<RecordingFileLock> (source);
        if (lock->getOutcome() == RecordingFileLock::Outcome::inUse)
            continue;
        if (! lock->isHeld())
            return nullptr;
        if (source.exists() || downsampled.exists())
            continue;
        if (! createNewFile (source))
        {
            if (source.exists())
                continue;
            return nullptr;
        }
        if (! createNewFile (downsampled))
        {
            source.deleteFile(); // ours: created just now, under the lock
            if (downsampled.exists())
                continue;
            return nullptr;
        }
        return lock;
    }
    return nullptr;
}

std::unique_ptr<juce::AudioFormatWriter> createWavWriter (const juce::File& file, double sampleRate, int numChannels,
                                                          std::function<void()> onWriteFailure)
{
    auto stream = std::make_unique<RecordingFileStream> (file, kWriterStreamBufferBytes, std::move (onWriteFailure));
    if (! stream->openedOk())
        return nullptr;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, juce::AudioChannelSet::canonicalChannelSet (numChannels), 16, {}, 0));
    if (writer != nullptr)
        stream.release(); // the writer owns it now
    return writer;
}
/** Bytes that one second of recording takes in both files, at the host's rate and channels. */
juce::int64 bytesPerRecordedSecond (double hostRate, int channels)
{
    return static_cast<juce::int64> (std::ceil (hostRate)) * channels * 2 + static_cast<juce::int64> (kModelSampleRate) * 2;
}

juce::String secondsText (double seconds)
{
    return juce::String (seconds, 1) + " s";
}
} // namespace

SourceAudioStore::SourceAudioStore (TonescribeAudioProcessor& owner) : processor (owner) {}

SourceAudioStore::~SourceAudioStore()
{
    // The writers go first: this flushes them and detaches the thumbnail as their receiver. A
    // write that fails now has nobody left to tell.
    writeFailed = true;
    recording = false;
    releaseWriters();
    sourceWriterThread.stopThread (kWriterThreadStopTimeoutMs);
    downsampledWriterThread.stopThread (kWriterThreadStopTimeoutMs);
    thumbnail.clear();
    deleteRecordedFiles();
    // A copy at a new rate being made is finished and dropped: it swaps nothing in any more.
    closing = true;
    if (rateThread != nullptr)
        rateThread->removeAllJobs (true, -1);
}

juce::File SourceAudioStore::getRecordingFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Tonescribe");
}

juce::File SourceAudioStore::getHeldAudioFolder()
{
    return getRecordingFolder().getChildFile ("Held audio");
}

std::shared_ptr<const juce::AudioBuffer<float>> SourceAudioStore::holdWhenLong (juce::AudioBuffer<float>&& audio,
                                                                                double rate) const
{
    if (audio.getNumSamples() > heldAudioSeconds.load() * rate)
        return holdAudio (std::move (audio), getHeldAudioFolder());
    return std::make_shared<const juce::AudioBuffer<float>> (std::move (audio));
}

void SourceAudioStore::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    if (recording)
    {
        // Hosts prepare again with the same figures (on reactivation, a transport start): the
        // recording goes on. Another rate or block size ends it, and the user is told.
        if (sampleRate == hostSampleRate.load() && maximumBlockSize == preparedBlockSize)
            return;
        endRecording (RecordingEnd::endedByHost);
    }

    hostSampleRate = sampleRate;
    preparedBlockSize = maximumBlockSize;

    if (monoBlock.getNumChannels() != 1 || monoBlock.getNumSamples() != maximumBlockSize)
        monoBlock.setSize (1, maximumBlockSize);
    if (silentBlock.getNumChannels() != 2 || silentBlock.getNumSamples() != maximumBlockSize)
    {
        silentBlock.setSize (2, maximumBlockSize);
        silentBlock.clear();
    }

    downsampler.prepare (sampleRate, maximumBlockSize, kModelSampleRate);

    const int downsampledSize = downsampler.maxOutputSamples (maximumBlockSize);
    if (downsampledBlock.getNumChannels() != 1 || downsampledBlock.getNumSamples() != downsampledSize)
        downsampledBlock.setSize (1, downsampledSize);

    // Whatever the state (a recording just stopped above, a job running, a transcription shown),
    // the player reads the source at the host rate.
    followHostRate();
}

void SourceAudioStore::followHostRate()
{
    const double hostRate = hostSampleRate.load();
    std::shared_ptr<const juce::AudioBuffer<float>> audio;
    double rate = 0.0;
    {
        // Every swap holds the callback lock too: that one is never held for long (a save's encoding
        // may hold the swap lock for seconds).
        const juce::ScopedLock lock (processor.getCallbackLock());
        audio = sourceBuffer;
        rate = sourceSampleRate;
    }
    if (audio->getNumSamples() == 0 || rate == hostRate)
        return;
    if (audio->getNumSamples() <= backgroundRateSeconds.load() * rate)
    {
        juce::AudioBuffer<float> resampled;
        resampleBuffer (*audio, resampled, rate, hostRate);
        replaceSourceBuffer (std::move (resampled), hostRate, true);
        return;
    }

    // The job takes the source and the host rate as they are when it runs, reads the samples it then
    // shares and changes nothing until its copy is whole: that is swapped in only while the source is
    // still the one it read and the host still runs at its rate (a later change queued a job of its own).
    ++rateJobs;
    std::call_once (rateThreadStarted, [this] { rateThread = std::make_unique<juce::ThreadPool> (1); });
    rateThread->addJob (
        [this]
        {
            try
            {
                // Resampling counts against the process's cores, as the pool's threads do.
                const WorkerPool::Slot slot (WorkerPool::shared());
                std::shared_ptr<const juce::AudioBuffer<float>> from;
                double fromRate = 0.0;
                {
                    const juce::ScopedLock swapLock (sourceSwapLock);
                    from = sourceBuffer;
                    fromRate = sourceSampleRate.load();
                }
                const double toRate = hostSampleRate.load();
                if (! closing.load() && from->getNumSamples() > 0 && fromRate != toRate)
                {
                    // A long copy is made chunk by chunk into files: it never needs its length in memory.
                    std::shared_ptr<const juce::AudioBuffer<float>> fresh;
                    if (from->getNumSamples() > heldAudioSeconds.load() * fromRate)
                        fresh = resampleIntoFiles (from, fromRate, toRate, getHeldAudioFolder(),
                                                   [this, toRate] { return closing.load() || hostSampleRate.load() != toRate; });
                    else
                    {
                        juce::AudioBuffer<float> resampled;
                        resampleBuffer (*from, resampled, fromRate, toRate);
                        fresh = std::make_shared<const juce::AudioBuffer<float>> (std::move (resampled));
                    }
                    if (fresh != nullptr)
                    {
                        const juce::ScopedLock swapLock (sourceSwapLock);
                        if (sourceBuffer == from && hostSampleRate.load() == toRate && ! closing.load())
                        {
                            const juce::ScopedLock lock (processor.getCallbackLock());
                            std::swap (sourceBuffer, fresh);
                            sourceSampleRate = toRate;
                        }
                    }
                    // `fresh` holds the old copy (or the stale new one): freed here, outside the locks.
                }
            }
            catch (const std::bad_alloc&)
            {
                // The copy stays at its rate, silent in playback, until the next rate change or source.
            }
            --rateJobs;
        });
}

void SourceAudioStore::replaceSourceBuffer (juce::AudioBuffer<float>&& audio, double rate, bool sameAudio)
{
    replaceSourceBuffer (std::make_shared<const juce::AudioBuffer<float>> (std::move (audio)), rate, sameAudio);
}

void SourceAudioStore::replaceSourceBuffer (std::shared_ptr<const juce::AudioBuffer<float>> audio, double rate, bool sameAudio)
{
    if (audio == nullptr)
        audio = std::make_shared<const juce::AudioBuffer<float>>();
    {
        const juce::ScopedLock swapLock (sourceSwapLock);
        // The player reads sourceBuffer inside the audio callback, which holds this lock.
        const juce::ScopedLock lock (processor.getCallbackLock());
        std::swap (sourceBuffer, audio);
        sourceSampleRate = rate;
        if (! sameAudio)
            ++sourceSerial;
    }
    // `audio` now holds the old samples; they are freed here, outside the lock (or by a copy at a
    // new rate still made from them, which then finds its source gone).
}

void SourceAudioStore::readSourceAudio (
    const std::function<void (const juce::AudioBuffer<float>&, double, std::uint64_t)>& use) const
{
    const juce::ScopedLock swapLock (sourceSwapLock);
    use (*sourceBuffer, sourceSampleRate, sourceSerial.load());
}

bool SourceAudioStore::isSourceHeldInFiles() const
{
    const juce::ScopedLock swapLock (sourceSwapLock);
    return isHeldInFiles (sourceBuffer);
}

void SourceAudioStore::releaseReadSource (const juce::AudioBuffer<float>& audio, int start, int count) const
{
    // readSourceAudio() holds the swap lock: the copy is the one `use` was given.
    if (&audio == sourceBuffer.get())
        releaseReadFrames (sourceBuffer, start, count);
}

bool SourceAudioStore::restoreSource (juce::AudioBuffer<float>&& audio, double rate, const juce::String& name,
                                      const juce::String& path, double seconds)
{
    thumbnail.clear();
    thumbnailCache.clear();
    fileName = name;
    sourcePath = path;
    if (audio.getNumSamples() == 0)
    {
        downsampledBuffer = juce::AudioBuffer<float>();
        replaceSourceBuffer (nullptr, hostSampleRate.load());
        numDownsampledSamples = 0;
        durationSeconds = seconds;
        return true;
    }
    try
    {
        // The 22050 Hz copy is made as a loaded file's is: all channels averaged, then resampled.
        juce::AudioBuffer<float> downsampled;
        resampleBuffer (mixToMono (audio), downsampled, rate, kModelSampleRate);
        // As long as the copy that was saved, which the take's duration counts.
        const auto savedLength = static_cast<int> (std::llround (seconds * kModelSampleRate));
        if (std::abs (savedLength - downsampled.getNumSamples()) <= 8)
            downsampled.setSize (1, savedLength, true, true);
        downsampledBuffer = std::move (downsampled);
        replaceSourceBuffer (holdWhenLong (std::move (audio), rate), rate);
        followHostRate();
    }
    catch (const std::bad_alloc&)
    {
        downsampledBuffer = juce::AudioBuffer<float>();
        replaceSourceBuffer (nullptr, sourceSampleRate.load());
        return false;
    }
    numDownsampledSamples = static_cast<std::uint64_t> (downsampledBuffer.getNumSamples());
    durationSeconds = static_cast<double> (downsampledBuffer.getNumSamples()) / kModelSampleRate;
    thumbnail.setReader (new AudioBufferReader (downsampledBuffer, kModelSampleRate), 0);
    return true;
}

void SourceAudioStore::keepRecordingFiles()
{
    if (sourceFile == juce::File() || ! recordedFiles.contains (sourceFile))
        return;
    RecordingFileLock::markKept (sourceFile);
    recordedFiles.removeFirstMatchingValue (sourceFile);
    recordedFiles.removeFirstMatchingValue (downsampledFile);
}

bool SourceAudioStore::processSilence (int numSamples)
{
    if (! recording.load())
        return false;
    // Zeros that nothing writes to: the buffer is only read from here on.
    const juce::AudioBuffer<float> silence (silentBlock.getArrayOfWritePointers(), silentBlock.getNumChannels(),
                                            juce::jmin (numSamples, silentBlock.getNumSamples()));
    return processBlock (silence);
}

bool SourceAudioStore::processBlock (const juce::AudioBuffer<float>& buffer)
{
    if (! recording.load())
        return false;

    const juce::ScopedLock lock (recordLock);
    if (! recording.load() || sourceWriter == nullptr || downsampledWriter == nullptr)
        return false;

    const int numSamples = juce::jmin (buffer.getNumSamples(), monoBlock.getNumSamples());
    const int numInputs = juce::jlimit (0, buffer.getNumChannels(), processor.getTotalNumInputChannels());

    // A full queue refuses the block; it is then missing from that file.
    sourceWriter->write (buffer.getArrayOfReadPointers(), numSamples);

    const auto recorded = numDownsampledSamples.load();

    float* mono = monoBlock.getWritePointer (0);
    juce::FloatVectorOperations::clear (mono, numSamples);
    if (! buffer.hasBeenCleared())
    {
        for (int channel = 0; channel < numInputs; ++channel)
            juce::FloatVectorOperations::add (mono, buffer.getReadPointer (channel), numSamples);
        if (numInputs > 0)
            juce::FloatVectorOperations::multiply (mono, 1.0f / static_cast<float> (numInputs), numSamples);
    }

    float* downsampled = downsampledBlock.getWritePointer (0);
    const int numOutput = downsampler.process (mono, downsampled, numSamples);
    const float* const channels[] = { downsampled };
    downsampledWriter->write (channels, numOutput);

    numDownsampledSamples = recorded + static_cast<std::uint64_t> (numOutput);
    // Counted with this block, so that a recording's duration is never one block short.
    durationSeconds = static_cast<double> (recorded + static_cast<std::uint64_t> (numOutput)) / kModelSampleRate;

    return std::exchange (awaitingFirstBlock, false);
}

void SourceAudioStore::startRecording()
{
    // The window offers recording only with nothing loaded or a transcription shown; during a
    // job its source must stay as it is.
    const auto state = processor.getState();
    if (recording || (state != ProcessorState::Empty && state != ProcessorState::Transcribed))
        return;

    const auto folder = getRecordingFolder();
    if (! folder.isDirectory())
        folder.createDirectory();

    // A take shorter than a second is not transcribed: without room for one, refuse at once.
    const int channels = juce::jlimit (1, 2, processor.getTotalNumInputChannels());
    const auto needed = bytesPerRecordedSecond (hostSampleRate.load(), channels) + 2 * kWriterStreamBufferBytes;
    if (folder.isDirectory())
    {
        const auto free = folder.getBytesFreeOnVolume();
        if (free < needed)
        {
            processor.showUserMessage (
                "Not enough disk space to record.",
                "The disk holding " + folder.getFullPathName() + " has " + juce::File::descriptionOfSizeInBytes (free) +
                    " free; a recording needs " +
                    juce::File::descriptionOfSizeInBytes (bytesPerRecordedSecond (hostSampleRate.load(), channels)) +
                    " for each second.");
            return;
        }
    }

    fileName = {};
    // Files of a host that crashed while recording would otherwise stay for ever.
    RecordingFileLock::deleteStaleRecordings (folder);
    auto pairLock = takeFreeRecordingPair (folder, sourceFile, downsampledFile);
    if (pairLock == nullptr)
    {
        processor.resetToEmpty();
        processor.showUserMessage ("Error", "File creation for recording failed.");
        return;
    }

    recordedFiles.add (sourceFile);
    recordedFiles.add (downsampledFile);
    sourcePath = sourceFile.getFullPathName();
    recordingLocks.push_back (std::move (pairLock));

    if (! openWriters())
    {
        releaseWriters();
        processor.resetToEmpty();
        processor.showUserMessage ("Error", "File creation for recording failed.");
        return;
    }

    downsampler.reset();
    // The thumbnail may still read a loaded file's 22050 Hz copy: detach it before the writer feeds it.
    thumbnail.clear();
    downsampledWriter->setDataReceiver (&thumbnail);

    processor.prepareForRecording();
    writeFailed = false;
    numDownsampledSamples = 0;
    durationSeconds = 0.0;
    {
        const juce::ScopedLock lock (recordLock);
        awaitingFirstBlock = true;
        recording = true;
    }
    processor.setState (ProcessorState::Recording);
}

bool SourceAudioStore::openWriters()
{
    const int channels = juce::jlimit (1, 2, processor.getTotalNumInputChannels());

    auto sourceFileWriter = createWavWriter (sourceFile, hostSampleRate.load(), channels, [this] { noteWriteFailure(); });
    if (sourceFileWriter == nullptr)
        return false;
    sourceWriterThread.startThread();
    sourceWriter = std::make_unique<juce::AudioFormatWriter::ThreadedWriter> (sourceFileWriter.release(), sourceWriterThread,
                                                                              kWriterQueueFrames);

    auto downsampledFileWriter = createWavWriter (downsampledFile, kModelSampleRate, 1, [this] { noteWriteFailure(); });
    if (downsampledFileWriter == nullptr)
        return false;
    downsampledWriterThread.startThread();
    downsampledWriter = std::make_unique<juce::AudioFormatWriter::ThreadedWriter> (downsampledFileWriter.release(),
                                                                                   downsampledWriterThread, kWriterQueueFrames);
    return true;
}

void SourceAudioStore::releaseWriters()
{
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> oldSource, oldDownsampled;
    {
        const juce::ScopedLock lock (recordLock);
        oldSource = std::move (sourceWriter);
        oldDownsampled = std::move (downsampledWriter);
    }
    // Deleting a threaded writer flushes its queue and closes its file.
    oldSource.reset();
    oldDownsampled.reset();
}

void SourceAudioStore::stopRecordingWithoutReading()
{
    processor.stopCapturingRecordingStart();
    {
        const juce::ScopedLock lock (recordLock);
        recording = false;
    }
    releaseWriters();
    sourceWriterThread.stopThread (kWriterThreadStopTimeoutMs);
    downsampledWriterThread.stopThread (kWriterThreadStopTimeoutMs);
}

void SourceAudioStore::stopRecording()
{
    if (recording)
        endRecording (RecordingEnd::stoppedByUser);
}

void SourceAudioStore::noteWriteFailure()
{
    // The first failure ends the recording on the message thread; later ones change nothing.
    if (writeFailed.exchange (true))
        return;
    const int generation = processor.getSourceGeneration();
    juce::WeakReference<TonescribeAudioProcessor> self (&processor);
    juce::MessageManager::callAsync (
        [self, generation]
        {
            auto* owner = self.get();
            if (owner == nullptr || ! owner->isCurrentSource (generation))
                return;
            auto& store = owner->getSourceAudio();
            if (store.isRecording())
                store.endRecording (RecordingEnd::diskFull);
        });
}

void SourceAudioStore::endRecording (RecordingEnd why)
{
    // Closing the files writes what the writers still hold: a failure there counts as well.
    stopRecordingWithoutReading();
    if (writeFailed.load())
        why = RecordingEnd::diskFull;

    // The window shows Transcribing while the job thread reads the take back.
    readingBack = true;
    processor.setState (ProcessorState::Transcribing);
    const int generation = processor.getSourceGeneration();
    const auto source = sourceFile.getFullPathName();
    const auto downsampled = downsampledFile.getFullPathName();
    processor.runOnJobThread (
        [this, generation, source, downsampled, why]
        {
            auto take = std::make_shared<RecordedTake>();
            double downsampledRate = 0.0;
            const auto claimed = claimedDurationSeconds (source);
            if (claimed && *claimed > heldAudioSeconds.load() && why != RecordingEnd::diskFull)
            {
                // A long take goes chunk by chunk into files, never whole in memory (only mended:
                // the other file holds the 22050 Hz copy made while recording). Not when the disk
                // that would hold them is full.
                HeldAudioWriter writer (getHeldAudioFolder());
                juce::AudioBuffer<float> noMono;
                take->sourceRead = readAudioFileAtTwoRates (source, 0.0, noMono, 0.0, &take->source, take->sourceRate,
                                                            kMaxDecodedSamples, nullptr, &writer);
                if (take->sourceRead.usable() && writer.isWriting())
                {
                    take->held = writer.finish();
                    if (take->held == nullptr)
                        take->sourceRead.status = AudioReadStatus::outOfMemory;
                }
            }
            else
                take->sourceRead = readAudioFileChecked (source, take->source, take->sourceRate);
            take->downsampledRead = readAudioFileChecked (downsampled, take->downsampled, downsampledRate);
            juce::WeakReference<TonescribeAudioProcessor> self (&processor);
            juce::MessageManager::callAsync (
                [self, generation, take, why]
                {
                    auto* owner = self.get();
                    if (owner == nullptr)
                        return;
                    auto& store = owner->getSourceAudio();
                    // A reset or a newer source took over meanwhile: this take is gone.
                    if (! owner->isCurrentSource (generation) || owner->getState() != ProcessorState::Transcribing)
                    {
                        store.readingBack = false;
                        return;
                    }
                    store.installRecordedTake (std::move (*take), why);
                });
        });
}

void SourceAudioStore::installRecordedTake (RecordedTake&& take, RecordingEnd why)
{
    readingBack = false;
    // A file cut short (the disk filled up) still gives what it holds.
    if (! take.sourceRead.usable() || take.sourceRate <= 0.0 || ! take.downsampledRead.usable())
    {
        if (why == RecordingEnd::stoppedByUser)
            failLoading ("Could not load the recorded audio sample.", {});
        else
        {
            processor.resetToEmpty();
            tellHowTheRecordingEnded (why, false, 0.0);
        }
        return;
    }

    if (why == RecordingEnd::diskFull)
    {
        // The two files filled the disk at different moments: both end where the shorter one does.
        const double seconds = juce::jmin (take.source.getNumSamples() / take.sourceRate,
                                           static_cast<double> (take.downsampled.getNumSamples()) / kModelSampleRate);
        const int sourceLength = juce::jmin (take.source.getNumSamples(), juce::roundToInt (seconds * take.sourceRate));
        const int downsampledLength =
            juce::jmin (take.downsampled.getNumSamples(), juce::roundToInt (seconds * kModelSampleRate));
        take.source.setSize (take.source.getNumChannels(), sourceLength, true, false, true);
        take.downsampled.setSize (take.downsampled.getNumChannels(), downsampledLength, true, false, true);
    }

    // No job runs while Transcribing waits for this, and the thumbnail took its data from the
    // writer: the 22050 Hz copy can be replaced directly; the host-rate copy is swapped under the lock.
    downsampledBuffer = std::move (take.downsampled);
    if (take.held != nullptr)
        replaceSourceBuffer (std::move (take.held), take.sourceRate);
    else
        replaceSourceBuffer (std::move (take.source), take.sourceRate);
    followHostRate();

    // What the files hold: after a failed write that is less than the blocks counted.
    const int kept = downsampledBuffer.getNumSamples();
    const double keptSeconds = static_cast<double> (kept) / kModelSampleRate;
    numDownsampledSamples = static_cast<std::uint64_t> (kept);
    durationSeconds = keptSeconds;

    tellHowTheRecordingEnded (why, kept >= static_cast<int> (kModelSampleRate), keptSeconds);
    processor.startTranscriptionJob();
}

void SourceAudioStore::tellHowTheRecordingEnded (RecordingEnd why, bool kept, double seconds)
{
    const auto what = kept ? "the " + secondsText (seconds) + " recorded until then are kept and transcribed."
                           : juce::String ("what was recorded until then is too short to transcribe.");
    if (why == RecordingEnd::endedByHost)
        processor.showUserMessage ("The host ended the recording.",
                                   "The host changed its sample rate or block size while recording; " + what);
    else if (why == RecordingEnd::diskFull)
        processor.showUserMessage ("The disk is full.", "The recording stopped when the disk holding " +
                                                            getRecordingFolder().getFullPathName() + " ran out of space; " +
                                                            what);
}

SourceAudioStore::DecodedFile SourceAudioStore::decodeFile (const juce::String& path, double hostRate,
                                                            const ReadStopCheck& shouldStop, bool holdInFiles)
{
    // All channels are averaged for the transcription, as a recording's input is; both copies are
    // resampled as the file decodes, so that its own samples are never held whole.
    DecodedFile decoded;
    double fileRate = 0.0;
    std::optional<HeldAudioWriter> writer;
    if (holdInFiles)
        writer.emplace (getHeldAudioFolder());
    juce::AudioBuffer<float> inMemory;
    decoded.read = readAudioFileAtTwoRates (path, kModelSampleRate, decoded.downsampled, hostRate, &inMemory, fileRate,
                                            kMaxDecodedSamples, shouldStop, writer ? &*writer : nullptr);
    decoded.sourceRate = hostRate;
    try
    {
        decoded.source = heldOrInMemory (writer ? &*writer : nullptr, std::move (inMemory));
    }
    catch (const std::bad_alloc&)
    {
        // No copy to play: told below as memory running out.
    }
    if (decoded.source == nullptr && decoded.read.usable())
        decoded.read.status = AudioReadStatus::outOfMemory;
    return decoded;
}

bool SourceAudioStore::loadAudioFile (const juce::String& path)
{
    const auto state = processor.getState();
    if (state != ProcessorState::Empty && state != ProcessorState::Transcribed)
        return true;

    processor.resetToEmpty();
    processor.beginNewSource();

    // The thumbnail may read downsampledBuffer through its reader: detach it before the buffer changes.
    thumbnail.clear();
    thumbnailCache.clear();

    const auto claimed = claimedDurationSeconds (path);
    const bool holdInFiles = claimed && *claimed > heldAudioSeconds.load();
    if (! claimed || *claimed <= backgroundLoadSeconds.load())
        return installDecodedFile (path, decodeFile (path, hostSampleRate.load(), nullptr, holdInFiles));

    // A long file is decoded and resampled on the job thread, the window showing Transcribing
    // meanwhile; the message thread then takes the buffers over and starts the transcription.
    processor.setState (ProcessorState::Transcribing);
    const int generation = processor.getSourceGeneration();
    const double hostRate = hostSampleRate.load();
    processor.runOnJobThread (
        [this, path, generation, hostRate, holdInFiles]
        {
            auto decoded = std::make_shared<DecodedFile> (decodeFile (
                path, hostRate, [this, generation] { return ! processor.isCurrentSource (generation); }, holdInFiles));
            if (! processor.isCurrentSource (generation))
                return;
            juce::WeakReference<TonescribeAudioProcessor> self (&processor);
            juce::MessageManager::callAsync (
                [self, generation, path, decoded]
                {
                    auto* owner = self.get();
                    if (owner == nullptr || ! owner->isCurrentSource (generation) ||
                        owner->getState() != ProcessorState::Transcribing)
                        return;
                    owner->getSourceAudio().installDecodedFile (path, std::move (*decoded));
                });
        });
    return true;
}

bool SourceAudioStore::installDecodedFile (const juce::String& path, DecodedFile&& decoded)
{
    const auto& read = decoded.read;
    if (read.status == AudioReadStatus::outOfMemory)
    {
        failLoading ("Could not load the audio file.", "There is not enough memory for this file.");
        return false;
    }
    if (! read.usable())
    {
        failLoading ("Could not load the audio file.", loadFailureText (path, read));
        return false;
    }

    try
    {
        downsampledBuffer = std::move (decoded.downsampled);
        replaceSourceBuffer (std::move (decoded.source), decoded.sourceRate);
        // The host's rate may have changed since the file was decoded.
        followHostRate();
    }
    catch (const std::bad_alloc&)
    {
        failLoading ("Could not load the audio file.", "There is not enough memory for this file.");
        return false;
    }

    if (downsampledBuffer.getNumSamples() < static_cast<int> (kModelSampleRate))
    {
        // Read, but too short to transcribe: say so rather than fall back to Empty without a word.
        failLoading ("The audio file is too short.", "It holds less than one second of audio.");
        return true;
    }

    numDownsampledSamples = static_cast<std::uint64_t> (downsampledBuffer.getNumSamples());
    durationSeconds = static_cast<double> (downsampledBuffer.getNumSamples()) / kModelSampleRate;
    fileName = baseNameOfPath (path);
    sourcePath = path;

    processor.clearHostRhythm();

    // The thumbnail and its cache were cleared before the buffer changed.
    thumbnail.setReader (new AudioBufferReader (downsampledBuffer, kModelSampleRate), 0);

    processor.setState (ProcessorState::Transcribing);
    processor.startTranscriptionJob();
    if (read.status == AudioReadStatus::truncated)
        processor.showUserMessage ("The audio file is incomplete.", loadFailureText (path, read));
    return true;
}

void SourceAudioStore::clear()
{
    // Clearing during a recording ends it without starting a transcription.
    if (recording)
        stopRecordingWithoutReading();

    // A take still being read back is dropped with everything else.
    readingBack = false;

    // Nothing may read the buffers through the thumbnail once they are released.
    thumbnail.clear();

    replaceSourceBuffer (nullptr, sourceSampleRate.load());
    downsampledBuffer = juce::AudioBuffer<float>();
    numDownsampledSamples = 0;
    durationSeconds = 0.0;
    deleteRecordedFiles();
    fileName = {};
    sourcePath = {};
}

SourceAudioStore::Take SourceAudioStore::takeAway()
{
    Take take;
    thumbnail.clear();
    take.source = std::make_shared<const juce::AudioBuffer<float>>();
    {
        const juce::ScopedLock swapLock (sourceSwapLock);
        take.sourceRate = sourceSampleRate;
        const juce::ScopedLock lock (processor.getCallbackLock());
        std::swap (sourceBuffer, take.source);
    }
    // What waits for an undo goes to files: kept in memory only when they cannot be written.
    const auto folder = getHeldAudioFolder();
    if (! isHeldInFiles (take.source) && take.source->getNumSamples() > 0)
        if (auto held = holdCopy (*take.source, folder))
            take.source = std::move (held);
    releaseReadFrames (take.source, 0, take.source->getNumSamples());
    take.downsampled = holdAudio (std::move (downsampledBuffer), folder);
    downsampledBuffer = juce::AudioBuffer<float>();
    numDownsampledSamples = 0;
    durationSeconds = 0.0;
    take.fileName = fileName;
    fileName = {};
    return take;
}

void SourceAudioStore::restore (Take&& take)
{
    thumbnail.clear();
    downsampledBuffer.makeCopyOf (*take.downsampled);
    take.downsampled.reset();
    replaceSourceBuffer (std::move (take.source), take.sourceRate);
    followHostRate();
    numDownsampledSamples = static_cast<std::uint64_t> (downsampledBuffer.getNumSamples());
    durationSeconds = static_cast<double> (downsampledBuffer.getNumSamples()) / kModelSampleRate;
    fileName = take.fileName;
    thumbnail.setReader (new AudioBufferReader (downsampledBuffer, kModelSampleRate), 0);
}

void SourceAudioStore::deleteRecordedFiles()
{
    for (const auto& file : recordedFiles)
        file.deleteFile();
    recordedFiles.clearQuick();
    recordingLocks.clear();
}

void SourceAudioStore::failLoading (const juce::String& title, const juce::String& text)
{
    processor.resetToEmpty();
    processor.showUserMessage (title, text);
}
} // namespace tonescribe
