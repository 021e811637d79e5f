#include "JuceAudioFileReader.h"

#include "AudioChunkLayout.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace tonescribe
{
namespace
{
/**
    A file stream that remembers reads which came back short, so that a file cut short can be
    told from one that is whole: JUCE's readers fill what is missing with silence and succeed.
*/
class WatchedFileStream final : public juce::InputStream
{
public:
    explicit WatchedFileStream (const juce::File& file) : stream (file) {}

    bool openedOk() const { return stream.openedOk(); }
    juce::String getErrorMessage() const { return stream.getStatus().getErrorMessage(); }

    /** Starts counting anew, before the sample data is read. */
    void resetWatch() noexcept
    {
        shortRead = false;
        readAtEnd = false;
        bytesMissing = 0;
    }

    /** A read delivered fewer bytes than asked for. */
    bool hadShortRead() const noexcept { return shortRead; }
    /** A read was asked for, or the end was asked about, with the stream at its end (a decoder wanting more). */
    bool hadReadAtEnd() const noexcept { return readAtEnd; }
    /** Bytes asked for and not delivered since resetWatch(). */
    std::int64_t getBytesMissing() const noexcept { return bytesMissing; }

    juce::int64 getTotalLength() override { return stream.getTotalLength(); }
    bool isExhausted() override
    {
        // libFLAC asks this before each read and ends the stream when it is true.
        const bool exhausted = stream.isExhausted();
        if (exhausted)
            readAtEnd = true;
        return exhausted;
    }
    juce::int64 getPosition() override { return stream.getPosition(); }
    bool setPosition (juce::int64 position) override { return stream.setPosition (position); }

    int read (void* destination, int maxBytes) override
    {
        if (maxBytes <= 0)
            return 0;
        const bool atEnd = stream.getPosition() >= stream.getTotalLength();
        const int got = stream.read (destination, maxBytes);
        if (got < maxBytes)
        {
            shortRead = true;
            bytesMissing += maxBytes - juce::jmax (0, got);
            if (atEnd)
                readAtEnd = true;
        }
        return got;
    }

private:
    juce::FileInputStream stream;
    bool shortRead = false;
    bool readAtEnd = false;
    std::int64_t bytesMissing = 0;
};
} // namespace

void registerFileFormats (juce::AudioFormatManager& formats)
{
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    formats.registerFormat (new juce::OggVorbisAudioFormat(), false);
}

AudioReadResult readWithJuce (const juce::File& file, FrameSink& destination, double& sampleRate, std::int64_t maxSamples,
                              const ReadStopCheck& shouldStop)
{
    AudioReadResult result;
    auto stream = std::make_unique<WatchedFileStream> (file);
    if (! stream->openedOk())
    {
        result.status = AudioReadStatus::cannotOpen;
        result.detail = stream->getErrorMessage();
        return result;
    }
    auto* watched = stream.get();
    const auto fileSize = watched->getTotalLength();
    const auto problem = checkChunkLayout (*watched);
    watched->setPosition (0);
    if (problem.isNotEmpty())
    {
        result.status = AudioReadStatus::damagedHeader;
        result.detail = problem;
        return result;
    }

    juce::AudioFormatManager formats;
    registerFileFormats (formats);

    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr)
        return result;

    // JUCE's WAV and AIFF readers sign-extend a 16-bit channel count: 0x8000 and above wrap round.
    const auto claimedChannels = static_cast<std::int64_t> (static_cast<int> (reader->numChannels));
    if (claimedChannels < 1 || claimedChannels > kMaxFileChannels)
    {
        result.status = AudioReadStatus::badChannelCount;
        // Say what the header holds, not the wrapped-round count.
        result.detail = juce::String (reader->numChannels > 0xFFFF ? reader->numChannels & 0xFFFF : reader->numChannels);
        return result;
    }
    if (! (reader->sampleRate >= kMinFileSampleRate && reader->sampleRate <= kMaxFileSampleRate))
    {
        result.status = AudioReadStatus::badSampleRate;
        result.detail = juce::String (reader->sampleRate);
        return result;
    }

    const int channels = static_cast<int> (claimedChannels);
    const double readerRate = reader->sampleRate;
    const auto format = reader->getFormatName();
    const bool uncompressed = format.startsWith ("WAV") || format.startsWith ("AIFF");
    // The WAV and AIFF readers step through the data in blocks of 5760 bytes: a frame larger than
    // that (an absurd sample size) would never be read, and they would loop for ever.
    const auto bits = static_cast<int> (reader->bitsPerSample);
    if (uncompressed && ! (bits == 8 || bits == 16 || bits == 24 || bits == 32 || (bits == 64 && reader->usesFloatingPointData)))
    {
        result.status = AudioReadStatus::damagedHeader;
        result.detail = "it claims " + juce::String (bits) + " bits per sample";
        return result;
    }
    const auto bytesPerFrame =
        static_cast<std::int64_t> (channels) * juce::jmax (1, static_cast<int> (reader->bitsPerSample) / 8);

    result.framesClaimed = reader->lengthInSamples;
    if (result.framesClaimed <= 0)
        return result;

    // The length the header gives is checked before anything is decoded: a file of hours would
    // otherwise be decoded whole (minutes, gigabytes) only to be refused at the end. An
    // uncompressed file holds no more than its size allows, whatever its header claims.
    const auto framesHeld =
        uncompressed ? juce::jmin<std::int64_t> (result.framesClaimed, fileSize / bytesPerFrame + 1) : result.framesClaimed;
    if (framesHeld > maxSamples / channels)
    {
        result.status = AudioReadStatus::tooLong;
        return result;
    }

    // What the file can hold caps what is allocated up front; compressed data grows as it decodes.
    std::int64_t expected = result.framesClaimed;
    if (uncompressed)
        expected = juce::jmin<std::int64_t> (expected, fileSize / bytesPerFrame + 1);
    else
        expected = juce::jmin<std::int64_t> (expected, std::int64_t { 48000 * 60 });
    expected = juce::jmin<std::int64_t> (expected, maxSamples / channels);
    // Beyond one buffer's length only a damaged header of an uncompressed file may be read, up to what it holds.
    if (expected > std::numeric_limits<int>::max() || (! uncompressed && result.framesClaimed > std::numeric_limits<int>::max()))
    {
        result.status = AudioReadStatus::tooLong;
        return result;
    }

    const bool flac = format.startsWith ("FLAC");
    const int chunkFrames = flac ? kFlacReadChunkFrames : kReadChunkFrames;
    destination.begin (channels, readerRate, expected,
                       std::min<std::int64_t> ({ result.framesClaimed, std::numeric_limits<int>::max(), maxSamples / channels }));
    juce::AudioBuffer<float> chunk (channels, chunkFrames);
    // libFLAC looks for the first frame right after the header: the end already reached means no frame.
    const bool endedInHeader = flac && watched->hadReadAtEnd();
    watched->resetWatch();

    std::int64_t framesRead = 0;
    bool cutShort = false;
    while (framesRead < result.framesClaimed)
    {
        if (shouldStop && shouldStop())
        {
            destination.discard();
            result.status = AudioReadStatus::stopped;
            return result;
        }
        const auto wanted = static_cast<int> (juce::jmin<std::int64_t> (chunkFrames, result.framesClaimed - framesRead));
        const auto missingBefore = watched->getBytesMissing();
        if (! reader->read (&chunk, 0, wanted, framesRead, true, true))
        {
            cutShort = true;
            break;
        }

        int valid = wanted;
        if (uncompressed && watched->hadShortRead())
        {
            // The WAV and AIFF readers read frames in order: the bytes that did not come are the last ones.
            const auto missingFrames = (watched->getBytesMissing() - missingBefore + bytesPerFrame - 1) / bytesPerFrame;
            valid = static_cast<int> (juce::jmax<std::int64_t> (0, wanted - missingFrames));
            cutShort = true;
        }
        else if (flac && (endedInHeader || watched->hadReadAtEnd()))
        {
            // The decoder ran out of data inside this step; keep only the steps before it.
            valid = 0;
            cutShort = true;
        }

        if (valid > 0)
        {
            if (framesRead + valid > std::numeric_limits<int>::max() || (framesRead + valid) * channels > maxSamples)
            {
                result.status = AudioReadStatus::tooLong;
                destination.discard();
                return result;
            }
            destination.append (chunk, valid);
            framesRead += valid;
        }
        if (cutShort)
            break;
    }

    // JUCE's FLAC reader takes any further STREAMINFO block it meets as the stream's format,
    // in the middle of the samples: a stream that changes its format is damaged.
    if (reader->sampleRate != readerRate || static_cast<int> (reader->numChannels) != channels)
    {
        destination.discard();
        result.status = AudioReadStatus::damagedHeader;
        result.detail = "the stream changes its format partway";
        return result;
    }

    result.framesRead = framesRead;
    if (framesRead == 0)
    {
        destination.discard();
        result.status = cutShort ? AudioReadStatus::truncated : AudioReadStatus::notAudio;
        return result;
    }
    destination.finish (framesRead);
    sampleRate = readerRate;
    result.status = cutShort ? AudioReadStatus::truncated : AudioReadStatus::ok;
    return result;
}
} // namespace tonescribe
