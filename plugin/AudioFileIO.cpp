/*
 * Reads audio files into memory, either whole at their own rate or streamed through sinks that mix
 * and resample while decoding. Both ways pick the decoder by the file's extension, hand it a sink,
 * and collect the outcome in an AudioReadResult, whose describe() turns it into words for the
 * user. Failures, running out of memory included, come back as a status, and the output buffers
 * are then emptied so that no half-read audio is left. The simpler readers are thin wrappers
 * around these two.
 */
#include "AudioFileIO.h"

#include "AudioChunkLayout.h"
#include "FrameSinks.h"
#include "JuceAudioFileReader.h"
#include "Mp3FileReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace tonescribe
{
juce::String AudioReadResult::describe() const
{
    // The texts for a bad channel count, a bad sample rate and a damaged header are built around
    // `detail`, so whoever sets one of these statuses must fill it in.
    switch (status)
    {
        case AudioReadStatus::ok:
            return {};
        case AudioReadStatus::truncated:
            if (framesRead == 0)
                return "the file holds no audio data (it is cut off after its header)";
            return "the file ends early: " + juce::String (framesRead) + " of " + juce::String (framesClaimed) +
                   " sample frames are there";
        case AudioReadStatus::missing:
            return detail.isEmpty() ? juce::String ("no such file") : detail;
        case AudioReadStatus::cannotOpen:
            return "cannot be read" + (detail.isEmpty() ? juce::String() : " (" + detail + ")");
        case AudioReadStatus::notAudio:
            return "not a readable audio file (WAV, AIFF, FLAC, MP3 or Ogg Vorbis)";
        case AudioReadStatus::badChannelCount:
            return "damaged header: it claims " + detail + " channels (at most " + juce::String (kMaxFileChannels) +
                   " are accepted)";
        case AudioReadStatus::badSampleRate:
            return "damaged header: it claims a sample rate of " + detail + " Hz";
        case AudioReadStatus::damagedHeader:
            return "damaged header: " + detail;
        case AudioReadStatus::tooLong:
            return "too long to be read into memory";
        case AudioReadStatus::outOfMemory:
            return "not enough memory to read it";
        case AudioReadStatus::stopped:
            return "reading was stopped";
    }
    return {};
}

std::optional<double> claimedDurationSeconds (const juce::String& path)
{
    const juce::File file (path);
    if (path.isEmpty() || ! file.existsAsFile())
        return std::nullopt;
    // 128 kbit/s is 16000 bytes per second, so a file of 1,600,000 bytes counts as 100 s. This is
    // an estimate: a file at 256 kbit/s really lasts half as long.
    if (extensionOfPath (path).equalsIgnoreCase (".mp3"))
        return static_cast<double> (file.getSize()) / (128000.0 / 8.0);

    auto stream = std::make_unique<juce::FileInputStream> (file);
    // This must come before createReaderFor(), which parses the chunks and takes over the stream.
    // The check moves the stream, hence the rewind after it.
    if (! stream->openedOk() || checkChunkLayout (*stream).isNotEmpty())
        return std::nullopt;
    stream->setPosition (0);
    juce::AudioFormatManager formats;
    registerFileFormats (formats);
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    // Written as a negated range test so that a NaN rate is refused too; it would pass a test for
    // being too low or too high.
    if (reader == nullptr || ! (reader->sampleRate >= kMinFileSampleRate && reader->sampleRate <= kMaxFileSampleRate))
        return std::nullopt;
    return static_cast<double> (reader->lengthInSamples) / reader->sampleRate;
}

AudioReadResult readAudioFileChecked (const juce::String& path, juce::AudioBuffer<float>& destination, double& sampleRate,
                                      std::int64_t maxSamples, const ReadStopCheck& shouldStop)
{
    const juce::File file (path);
    AudioReadResult result;
    try
    {
        // A folder and a dangling link also fail existsAsFile(), so they are told apart here to
        // give the user a more exact reason than "no such file".
        if (path.isEmpty() || ! file.existsAsFile())
        {
            result.status = AudioReadStatus::missing;
            if (path.isEmpty())
                result.detail = "no file name given";
            else if (file.isDirectory())
                result.detail = "is a folder, not an audio file";
            else if (file.isSymbolicLink())
                result.detail = "is a link to a file that does not exist";
        }
        else if (extensionOfPath (path).equalsIgnoreCase (".mp3"))
        {
            BufferSink sink (destination);
            // The limit is raised to at least 1, so a zero or negative maxSamples never reaches
            // the decoder.
            result = readMp3File (file, sink, sampleRate, juce::jmax<std::int64_t> (1, maxSamples), shouldStop);
        }
        else
        {
            BufferSink sink (destination);
            result = readWithJuce (file, sink, sampleRate, juce::jmax<std::int64_t> (1, maxSamples), shouldStop);
        }

        // A reason already given by the reader is kept; only an unexplained failure to open is put
        // down to missing access rights.
        if (result.status == AudioReadStatus::cannotOpen && result.detail.isEmpty())
            result.detail = file.hasReadAccess() ? juce::String() : juce::String ("permission denied");
        // Mending needs the complete buffer here, unlike in readAudioFileAtTwoRates(), where it
        // happens while the chunks pass through.
        if (result.usable())
            result.numMendedSamples = mendSamples (destination);
    }
    catch (const std::bad_alloc&)
    {
        // Starting from a fresh result drops any counts from the read that was broken off.
        result = {};
        result.status = AudioReadStatus::outOfMemory;
    }

    // Done after the try block, so it covers an allocation failure as well as a status returned by
    // the reader.
    if (! result.usable())
        destination = juce::AudioBuffer<float>();
    return result;
}

AudioReadResult readAudioFileAsMono (const juce::String& path, double rate, juce::AudioBuffer<float>& destination,
                                     double& sourceRate, std::int64_t maxSamples)
{
    // Without a channels buffer only the mono sink is fed, so the channels rate of 0 has no
    // effect.
    return readAudioFileAtTwoRates (path, rate, destination, 0.0, nullptr, sourceRate, maxSamples);
}

AudioReadResult readAudioFileAtTwoRates (const juce::String& path, double monoRate, juce::AudioBuffer<float>& mono,
                                         double channelsRate, juce::AudioBuffer<float>* channels, double& sourceRate,
                                         std::int64_t maxSamples, const ReadStopCheck& shouldStop,
                                         HeldAudioWriter* channelsHeld)
{
    const juce::File file (path);
    AudioReadResult result;
    try
    {
        if (path.isEmpty() || ! file.existsAsFile())
        {
            // Nothing to decode: the checked read says why.
            juce::AudioBuffer<float> source;
            result = readAudioFileChecked (path, source, sourceRate, maxSamples, shouldStop);
            mono = juce::AudioBuffer<float>();
            // Reached only if the file appeared between the test above and the one in
            // readAudioFileChecked(). It is then held whole and converted afterwards.
            if (result.usable())
            {
                resampleBuffer (mixToMono (source), mono, sourceRate, monoRate);
                if (channels != nullptr)
                    resampleBuffer (source, *channels, sourceRate, channelsRate);
            }
        }
        else
        {
            std::int64_t mended = 0;
            // The sinks are built before the decoder is chosen, so they are sized for the larger
            // of the two chunk lengths.
            constexpr int chunkFrames = juce::jmax (kReadChunkFrames, kFlacReadChunkFrames);
            MonoSink monoSink (mono, monoRate, chunkFrames, mended);
            // ChannelsSink needs a buffer to refer to even when the caller wants no channels; this
            // one then stands in and gets no data.
            juce::AudioBuffer<float> unused;
            ChannelsSink channelsSink (channels != nullptr ? *channels : unused, channelsRate, chunkFrames);
            if (channels != nullptr)
                channelsSink.holdIn (channelsHeld);
            TwoRateSink both (monoSink, channelsSink);
            // The cast gives both arms the common base type, so the reference binds to one of the
            // sinks above and does not copy it.
            FrameSink& sink = channels != nullptr ? static_cast<FrameSink&> (both) : monoSink;
            if (extensionOfPath (path).equalsIgnoreCase (".mp3"))
                result = readMp3File (file, sink, sourceRate, juce::jmax<std::int64_t> (1, maxSamples), shouldStop);
            else
                result = readWithJuce (file, sink, sourceRate, juce::jmax<std::int64_t> (1, maxSamples), shouldStop);
            // `mended` is handed to the mono sink when that is built and is complete only once the
            // read has returned.
            if (result.usable())
                result.numMendedSamples = mended;
            if (result.status == AudioReadStatus::cannotOpen && result.detail.isEmpty())
                result.detail = file.hasReadAccess() ? juce::String() : juce::String ("permission denied");
        }
    }
    catch (const std::bad_alloc&)
    {
        result = {};
        result.status = AudioReadStatus::outOfMemory;
    }
    // The sinks went out of scope with the try block, so nothing refers to the buffers any more
    // when they are replaced. Held channel files are given up along with them.
    if (! result.usable())
    {
        mono = juce::AudioBuffer<float>();
        if (channels != nullptr)
            *channels = juce::AudioBuffer<float>();
        if (channelsHeld != nullptr)
            channelsHeld->abandon();
    }
    return result;
}

bool readAudioFile (const juce::String& path, juce::AudioBuffer<float>& destination, double& sampleRate)
{
    // The status is dropped here; a caller that must tell the user why a read failed needs
    // readAudioFileChecked().
    return readAudioFileChecked (path, destination, sampleRate).usable();
}
} // namespace tonescribe
