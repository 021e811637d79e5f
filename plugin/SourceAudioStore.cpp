#include "SourceAudioStore.h"

#include "AudioBufferReader.h"
#include "AudioFileIO.h"
#include "TonescribeAudioProcessor.h"

#include <cmath>
#include <new>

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

/** First pair of free names: recorded_audio[_N].wav and recorded_audio_downsampled[_N].wav. */
void chooseRecordingFiles (const juce::File& folder, juce::File& source, juce::File& downsampled)
{
    source = folder.getChildFile ("recorded_audio.wav");
    downsampled = folder.getChildFile ("recorded_audio_downsampled.wav");
    for (int index = 1; source.exists() || downsampled.exists(); ++index)
    {
        source = folder.getChildFile ("recorded_audio_" + juce::String (index) + ".wav");
        downsampled = folder.getChildFile ("recorded_audio_downsampled_" + juce::String (index) + ".wav");
    }
}

std::unique_ptr<juce::AudioFormatWriter> createWavWriter (const juce::File& file, double sampleRate, int numChannels)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file, kWriterStreamBufferBytes);
    if (! stream->openedOk())
        return nullptr;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, juce::AudioChannelSet::canonicalChannelSet (numChannels), 16, {}, 0));
    if (writer != nullptr)
        stream.release(); // the writer owns it now
    return writer;
}
} // namespace

SourceAudioStore::SourceAudioStore (TonescribeAudioProcessor& owner) : processor (owner) {}

SourceAudioStore::~SourceAudioStore()
{
    // The writers go first: this flushes them and detaches the thumbnail as their receiver.
    recording = false;
    releaseWriters();
    sourceWriterThread.stopThread (kWriterThreadStopTimeoutMs);
    downsampledWriterThread.stopThread (kWriterThreadStopTimeoutMs);
    thumbnail.clear();
    deleteRecordedFiles();
}

juce::File SourceAudioStore::getRecordingFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Tonescribe");
}

void SourceAudioStore::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    if (recording)
        stopRecording();

    hostSampleRate = sampleRate;

    if (monoBlock.getNumChannels() != 1 || monoBlock.getNumSamples() != maximumBlockSize)
        monoBlock.setSize (1, maximumBlockSize);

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
    if (sourceBuffer.getNumSamples() == 0 || sourceSampleRate == hostRate)
        return;
    juce::AudioBuffer<float> resampled;
    resampleBuffer (sourceBuffer, resampled, sourceSampleRate, hostRate);
    replaceSourceBuffer (std::move (resampled), hostRate, true);
}

void SourceAudioStore::replaceSourceBuffer (juce::AudioBuffer<float>&& audio, double rate, bool sameAudio)
{
    {
        const juce::ScopedLock swapLock (sourceSwapLock);
        // The player reads sourceBuffer inside the audio callback, which holds this lock.
        const juce::ScopedLock lock (processor.getCallbackLock());
        std::swap (sourceBuffer, audio);
        sourceSampleRate = rate;
        if (! sameAudio)
            ++sourceSerial;
    }
    // `audio` now holds the old samples; they are freed here, outside the lock.
}

void SourceAudioStore::readSourceAudio (
    const std::function<void (const juce::AudioBuffer<float>&, double, std::uint64_t)>& use) const
{
    const juce::ScopedLock swapLock (sourceSwapLock);
    use (sourceBuffer, sourceSampleRate, sourceSerial.load());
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
        replaceSourceBuffer ({}, hostSampleRate.load());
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
        replaceSourceBuffer (std::move (audio), rate);
        followHostRate();
    }
    catch (const std::bad_alloc&)
    {
        downsampledBuffer = juce::AudioBuffer<float>();
        replaceSourceBuffer ({}, sourceSampleRate);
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

void SourceAudioStore::processBlock (const juce::AudioBuffer<float>& buffer)
{
    if (! recording.load())
        return;

    const juce::ScopedLock lock (recordLock);
    if (! recording.load() || sourceWriter == nullptr || downsampledWriter == nullptr)
        return;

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

    fileName = {};
    // Files of a host that crashed while recording would otherwise stay for ever.
    RecordingFileLock::deleteStaleRecordings (folder);
    chooseRecordingFiles (folder, sourceFile, downsampledFile);
    auto pairLock = std::make_unique<RecordingFileLock> (sourceFile);

    const bool sourceCreated = sourceFile.create().wasOk() && sourceFile.existsAsFile();
    const bool downsampledCreated = sourceCreated && downsampledFile.create().wasOk() && downsampledFile.existsAsFile();
    if (! sourceCreated || ! downsampledCreated)
    {
        // Never leave the half of a pair behind.
        if (sourceCreated)
            sourceFile.deleteFile();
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
    numDownsampledSamples = 0;
    durationSeconds = 0.0;
    recording = true;
    processor.setState (ProcessorState::Recording);
}

bool SourceAudioStore::openWriters()
{
    const int channels = juce::jlimit (1, 2, processor.getTotalNumInputChannels());

    auto sourceFileWriter = createWavWriter (sourceFile, hostSampleRate.load(), channels);
    if (sourceFileWriter == nullptr)
        return false;
    sourceWriterThread.startThread();
    sourceWriter = std::make_unique<juce::AudioFormatWriter::ThreadedWriter> (sourceFileWriter.release(), sourceWriterThread,
                                                                              kWriterQueueFrames);

    auto downsampledFileWriter = createWavWriter (downsampledFile, kModelSampleRate, 1);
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
    if (! recording)
        return;

    stopRecordingWithoutReading();

    juce::AudioBuffer<float> source, downsampled;
    double rate = 0.0, downsampledRate = 0.0;
    if (! readAudioFile (sourceFile.getFullPathName(), source, rate) || rate <= 0.0 ||
        ! readAudioFile (downsampledFile.getFullPathName(), downsampled, downsampledRate))
    {
        failLoading ("Could not load the recorded audio sample.", {});
        return;
    }

    // No job runs while Recording, and the thumbnail took its data from the writer: the
    // 22050 Hz copy can be replaced directly; the host-rate copy is swapped under the lock.
    downsampledBuffer = std::move (downsampled);
    replaceSourceBuffer (std::move (source), rate);
    followHostRate();

    processor.setState (ProcessorState::Transcribing);
    processor.startTranscriptionJob();
}

SourceAudioStore::DecodedFile SourceAudioStore::decodeFile (const juce::String& path, double hostRate,
                                                            const ReadStopCheck& shouldStop)
{
    // All channels are averaged for the transcription, as a recording's input is; both copies are
    // resampled as the file decodes, so that its own samples are never held whole.
    DecodedFile decoded;
    double fileRate = 0.0;
    decoded.read = readAudioFileAtTwoRates (path, kModelSampleRate, decoded.downsampled, hostRate, &decoded.source, fileRate,
                                            kMaxDecodedSamples, shouldStop);
    decoded.sourceRate = hostRate;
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
    if (! claimed || *claimed <= backgroundLoadSeconds.load())
        return installDecodedFile (path, decodeFile (path, hostSampleRate.load(), nullptr));

    // A long file is decoded and resampled on the job thread, the window showing Transcribing
    // meanwhile; the message thread then takes the buffers over and starts the transcription.
    processor.setState (ProcessorState::Transcribing);
    const int generation = processor.getSourceGeneration();
    const double hostRate = hostSampleRate.load();
    processor.runOnJobThread (
        [this, path, generation, hostRate]
        {
            auto decoded = std::make_shared<DecodedFile> (
                decodeFile (path, hostRate, [this, generation] { return ! processor.isCurrentSource (generation); }));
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

    // Nothing may read the buffers through the thumbnail once they are released.
    thumbnail.clear();

    replaceSourceBuffer ({}, sourceSampleRate);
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
    take.sourceRate = sourceSampleRate;
    {
        const juce::ScopedLock lock (processor.getCallbackLock());
        std::swap (sourceBuffer, take.source);
    }
    take.downsampled = std::move (downsampledBuffer);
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
    downsampledBuffer = std::move (take.downsampled);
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
