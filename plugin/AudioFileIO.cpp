#include "AudioFileIO.h"

#include "Downsampler.h"
#include "FrameSinks.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <minimp3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace tonescribe
{
int lastPathSeparator (const juce::String& path)
{
#if JUCE_WINDOWS
    return juce::jmax (path.lastIndexOfChar ('\\'), path.lastIndexOfChar ('/'));
#else
    return path.lastIndexOfChar ('/');
#endif
}

juce::String baseNameOfPath (const juce::String& path)
{
    const int slash = lastPathSeparator (path);
    const int dot = path.lastIndexOfChar ('.');
    if (dot > slash + 1)
        return path.substring (slash + 1, dot);
    return path.substring (slash + 1);
}

namespace
{
juce::String extensionOfPath (const juce::String& path)
{
    const int dot = path.lastIndexOfChar ('.');
    if (dot >= 0 && dot > lastPathSeparator (path))
        return path.substring (dot);
    return {};
}

/** Bytes taken by an ID3v2 tag at the start of `data`, 0 when there is none. */
size_t id3v2TagSize (const uint8_t* data, size_t size)
{
    if (size < 10 || std::memcmp (data, "ID3", 3) != 0)
        return 0;
    const size_t body = (static_cast<size_t> (data[6] & 0x7f) << 21) | (static_cast<size_t> (data[7] & 0x7f) << 14) |
                        (static_cast<size_t> (data[8] & 0x7f) << 7) | static_cast<size_t> (data[9] & 0x7f);
    const size_t footer = (data[5] & 0x10) != 0 ? 10 : 0;
    return juce::jmin (size, 10 + body + footer);
}

/** Sample frames read per step: memory grows only with audio that was really decoded. A FLAC file
    cut short loses the step in which its decoder ran dry, so its steps are shorter. */
constexpr int kReadChunkFrames = 1 << 15;
constexpr int kFlacReadChunkFrames = 1 << 12;

/** Samples that an MP3 decoder puts before the first encoded sample (its filter bank's latency). */
constexpr int kMp3DecoderDelay = 528 + 1;

/** What the Xing or Info frame that an encoder such as LAME writes first says about the audio. */
struct Mp3InfoFrame
{
    /** Samples of the encoder's priming silence at the start, when the frame tells them. */
    int encoderDelay = 0;
    /** Samples of silence that the encoder added to fill the last frame. */
    int encoderPadding = 0;
    /** True when the encoder's extension (LAME, Lavc, ...) gave the delay and padding. */
    bool hasDelayAndPadding = false;
};

/**
    The Xing/Info frame at `frame`, when the frame is one: a Layer III frame whose audio part holds
    the tag "Xing" or "Info" right after the side information, then the flagged fields (frame count,
    byte count, seek table, quality) and the encoder's 36-byte extension, whose bytes 21 to 23 hold
    the delay and the padding as two 12-bit numbers.
*/
std::optional<Mp3InfoFrame> readMp3InfoFrame (const uint8_t* frame, size_t size)
{
    if (size < 4 || frame[0] != 0xff || (frame[1] & 0xe0) != 0xe0 || ((frame[1] >> 1) & 3) != 1)
        return std::nullopt; // no frame header, or not Layer III
    const bool mpeg1 = ((frame[1] >> 3) & 3) == 3;
    const bool mono = (frame[3] >> 6) == 3;
    const bool hasCrc = (frame[1] & 1) == 0;
    const size_t sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    size_t position = 4 + (hasCrc ? 2 : 0) + sideInfo;
    if (position + 8 > size || (std::memcmp (frame + position, "Xing", 4) != 0 && std::memcmp (frame + position, "Info", 4) != 0))
        return std::nullopt;

    const uint8_t flags = frame[position + 7];
    position += 8;
    for (const auto& [flag, bytes] : { std::pair { 1, 4 }, std::pair { 2, 4 }, std::pair { 4, 100 }, std::pair { 8, 4 } })
        if ((flags & flag) != 0)
            position += static_cast<size_t> (bytes);

    Mp3InfoFrame info;
    constexpr size_t kDelayField = 21;
    if (position + kDelayField + 3 <= size && std::isalpha (frame[position]) != 0)
    {
        const uint8_t* field = frame + position + kDelayField;
        info.encoderDelay = (field[0] << 4) | (field[1] >> 4);
        info.encoderPadding = ((field[1] & 0x0f) << 8) | field[2];
        info.hasDelayAndPadding = true;
    }
    return info;
}

/**
    Decodes every frame and hands the sample frames to `destination` chunk by chunk as they come;
    stops where the channel count or rate changes. A leading Xing/Info frame is not audio and is
    skipped; when it gives the encoder delay and padding, these and the decoder's own delay are cut
    off, so the samples line up with the encoded input.
*/
AudioReadResult readMp3File (const juce::File& file, FrameSink& destination, double& sampleRate, const ReadStopCheck& shouldStop)
{
    AudioReadResult result;
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
    {
        result.status = AudioReadStatus::cannotOpen;
        return result;
    }

    const auto* bytes = static_cast<const uint8_t*> (data.getData());
    size_t remaining = data.getSize();
    const size_t tag = id3v2TagSize (bytes, remaining);
    bytes += tag;
    remaining -= tag;

    mp3dec_t decoder;
    mp3dec_init (&decoder);
    mp3d_sample_t frame[MINIMP3_MAX_SAMPLES_PER_FRAME];
    int channels = 0;
    int rate = 0;
    std::optional<Mp3InfoFrame> infoFrame;
    bool firstFrame = true;

    // Decoded frames not yet handed on, interleaved from `pendingStart`; the first `skip` decoded
    // frames are not audio, and the last `holdBack` may turn out to be the encoder's padding.
    std::vector<mp3d_sample_t> pending;
    std::size_t pendingStart = 0;
    std::int64_t decoded = 0, skipped = 0, handedOn = 0;
    std::int64_t skip = 0, holdBack = 0;
    juce::AudioBuffer<float> chunk;
    const auto pendingFrames = [&]
    { return static_cast<int> ((pending.size() - pendingStart) / static_cast<size_t> (channels)); };
    const auto handOn = [&] (int count)
    {
        for (int channel = 0; channel < channels; ++channel)
        {
            float* out = chunk.getWritePointer (channel);
            const mp3d_sample_t* in = pending.data() + pendingStart + static_cast<size_t> (channel);
            for (int i = 0; i < count; ++i)
                out[i] = static_cast<float> (in[static_cast<size_t> (i) * static_cast<size_t> (channels)]) * (1.0f / 32768.0f);
        }
        destination.append (chunk, count);
        pendingStart += static_cast<size_t> (count) * static_cast<size_t> (channels);
        handedOn += count;
        if (pendingStart > pending.size() / 2)
        {
            pending.erase (pending.begin(), pending.begin() + static_cast<std::ptrdiff_t> (pendingStart));
            pendingStart = 0;
        }
    };

    for (int frames = 0; remaining > 0; ++frames)
    {
        if (shouldStop && frames % 1024 == 1023 && shouldStop())
        {
            destination.discard();
            result.status = AudioReadStatus::stopped;
            return result;
        }
        mp3dec_frame_info_t info {};
        const int samples =
            mp3dec_decode_frame (&decoder, bytes, static_cast<int> (juce::jmin<size_t> (remaining, 1 << 30)), frame, &info);
        if (info.frame_bytes <= 0)
            break; // no further frame in the data
        const auto* frameStart = bytes;
        bytes += info.frame_bytes;
        remaining -= static_cast<size_t> (info.frame_bytes);
        // The decoder may give an info frame no samples (an empty bit reservoir): look at it anyway.
        if (info.channels > 0 && std::exchange (firstFrame, false))
            if ((infoFrame = readMp3InfoFrame (frameStart, static_cast<size_t> (info.frame_bytes))))
                continue; // it holds no audio
        if (samples <= 0)
            continue; // skipped junk or a frame that only primes the decoder
        if (channels == 0)
        {
            channels = info.channels;
            rate = info.hz;
            if (infoFrame && infoFrame->hasDelayAndPadding)
            {
                skip = infoFrame->encoderDelay + kMp3DecoderDelay;
                holdBack = juce::jmax (0, infoFrame->encoderPadding - kMp3DecoderDelay);
            }
            // Frames of about this size fill the rest of the file; beyond a minute the buffers grow
            // only with what was really decoded.
            const auto expected = static_cast<std::int64_t> (remaining / static_cast<size_t> (info.frame_bytes) + 1) * samples;
            destination.begin (channels, rate, juce::jmin<std::int64_t> (expected, std::int64_t { 48000 * 60 }),
                               std::numeric_limits<int>::max());
            chunk.setSize (channels, kReadChunkFrames);
        }
        else if (info.channels != channels || info.hz != rate)
        {
            break;
        }
        if (decoded + samples > std::numeric_limits<int>::max())
        {
            destination.discard();
            result.status = AudioReadStatus::tooLong;
            return result;
        }
        decoded += samples;
        int fresh = samples;
        if (skipped < skip)
        {
            const auto dropped = static_cast<int> (juce::jmin<std::int64_t> (skip - skipped, fresh));
            skipped += dropped;
            fresh -= dropped;
        }
        const mp3d_sample_t* audio = frame + (samples - fresh) * channels;
        pending.insert (pending.end(), audio, audio + fresh * channels);
        while (pendingFrames() - holdBack >= kReadChunkFrames)
            handOn (kReadChunkFrames);
    }

    if (channels <= 0 || rate <= 0 || decoded == 0)
        return result;

    // The encoder's input is as long as the decoded frames less priming and padding. A padding
    // shorter than the decoder's latency leaves the last few input samples in a frame never
    // written: they read as silence.
    const std::int64_t frames =
        infoFrame && infoFrame->hasDelayAndPadding ? decoded - infoFrame->encoderDelay - infoFrame->encoderPadding : decoded;
    if (frames <= 0)
    {
        destination.discard();
        return result;
    }
    for (int left = static_cast<int> (juce::jmin<std::int64_t> (pendingFrames() - holdBack, frames - handedOn)); left > 0;)
    {
        const int count = juce::jmin (left, kReadChunkFrames);
        handOn (count);
        left -= count;
    }
    chunk.clear();
    for (std::int64_t silent = frames - handedOn; silent > 0;)
    {
        const int count = static_cast<int> (juce::jmin<std::int64_t> (silent, kReadChunkFrames));
        destination.append (chunk, count);
        handedOn += count;
        silent -= count;
    }
    destination.finish (frames);
    sampleRate = rate;
    result.status = AudioReadStatus::ok;
    result.framesClaimed = result.framesRead = frames;
    return result;
}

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

/** The formats JUCE reads for us (MP3 has its own reader). */
void registerFileFormats (juce::AudioFormatManager& formats)
{
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    formats.registerFormat (new juce::OggVorbisAudioFormat(), false);
}

std::uint32_t littleEndian32 (const std::uint8_t* bytes)
{
    return static_cast<std::uint32_t> (bytes[0]) | (static_cast<std::uint32_t> (bytes[1]) << 8) |
           (static_cast<std::uint32_t> (bytes[2]) << 16) | (static_cast<std::uint32_t> (bytes[3]) << 24);
}

std::uint32_t bigEndian32 (const std::uint8_t* bytes)
{
    return (static_cast<std::uint32_t> (bytes[0]) << 24) | (static_cast<std::uint32_t> (bytes[1]) << 16) |
           (static_cast<std::uint32_t> (bytes[2]) << 8) | static_cast<std::uint32_t> (bytes[3]);
}

/**
    Walks the chunks of a RIFF/WAVE or FORM/AIFF file before JUCE parses it: JUCE trusts the
    sizes and counts of metadata chunks (a "cue " chunk of a few bytes may claim millions of
    cue points, a "LIST" or "APPL" chunk gigabytes), and loops or allocates by them. Every chunk
    but the audio data must lie inside the file, and counted chunks must hold their counts.
    Returns what is wrong, or nothing. Other files are left to their readers. Moves the stream.
*/
juce::String checkChunkLayout (juce::InputStream& stream)
{
    const auto fileSize = stream.getTotalLength();
    std::uint8_t header[12] {};
    if (! stream.setPosition (0) || stream.read (header, 12) != 12)
        return {};
    const bool riff = std::memcmp (header, "RIFF", 4) == 0 || std::memcmp (header, "RF64", 4) == 0;
    const bool wave = riff && std::memcmp (header + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp (header, "FORM", 4) == 0 &&
                      (std::memcmp (header + 8, "AIFF", 4) == 0 || std::memcmp (header + 8, "AIFC", 4) == 0);
    if (! wave && ! aiff)
        return {};

    std::int64_t position = 12;
    for (int chunks = 0; position + 8 <= fileSize; ++chunks)
    {
        if (chunks > 10000)
            return "more than 10000 chunks";
        std::uint8_t chunkHeader[16] {};
        stream.setPosition (position);
        const int got = stream.read (chunkHeader, 16);
        if (got < 8)
            break;
        const std::string id (reinterpret_cast<const char*> (chunkHeader), 4);
        const std::int64_t size = wave ? littleEndian32 (chunkHeader + 4) : bigEndian32 (chunkHeader + 4);
        const auto body = position + 8;
        const bool audio = id == "data" || id == "SSND";
        if (audio)
        {
            // The audio may run past the end of a file cut short: what follows it is gone then.
            if (body + size > fileSize)
                break;
        }
        else if (body + size > fileSize && ! (wave && id == "ds64"))
        {
            return "its \"" + juce::String (id).trim() + "\" chunk claims " + juce::String (size) + " bytes where the file has " +
                   juce::String (juce::jmax<std::int64_t> (0, fileSize - body)) + " left";
        }
        else if (wave && (id == "cue " || id == "smpl") && got >= 12)
        {
            // "cue ": a count, then 24 bytes per cue point. "smpl": 36 bytes, a count at byte 28, 24 per loop.
            std::uint8_t count[4] {};
            stream.setPosition (body + (id == "cue " ? 0 : 28));
            if (stream.read (count, 4) == 4)
            {
                const auto entries = static_cast<std::int64_t> (littleEndian32 (count));
                const std::int64_t needed = (id == "cue " ? 4 : 36) + entries * 24;
                if (needed > size)
                    return "its \"" + juce::String (id).trim() + "\" chunk claims " + juce::String (entries) + " entries in " +
                           juce::String (size) + " bytes";
            }
        }
        else if (wave && id == "LIST")
        {
            // Sub-chunks: an id, a size, the text; each must lie inside the list.
            for (auto sub = body + 4; sub + 8 <= body + size;)
            {
                std::uint8_t subHeader[8] {};
                stream.setPosition (sub);
                if (stream.read (subHeader, 8) != 8)
                    break;
                const std::int64_t subSize = littleEndian32 (subHeader + 4);
                if (sub + 8 + subSize > body + size)
                    return "an entry of its \"LIST\" chunk claims " + juce::String (subSize) + " bytes beyond the list";
                sub += 8 + subSize + (subSize & 1);
            }
        }
        position = body + size + (size & 1);
    }
    stream.setPosition (0);
    return {};
}

AudioReadResult readWithJuce (const juce::File& file, FrameSink& destination, double& sampleRate, std::int64_t maxSamples,
                              const ReadStopCheck& shouldStop = nullptr)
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
} // namespace

juce::String AudioReadResult::describe() const
{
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
    if (extensionOfPath (path).equalsIgnoreCase (".mp3"))
        return static_cast<double> (file.getSize()) / (128000.0 / 8.0);

    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (! stream->openedOk() || checkChunkLayout (*stream).isNotEmpty())
        return std::nullopt;
    stream->setPosition (0);
    juce::AudioFormatManager formats;
    registerFileFormats (formats);
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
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
            result = readMp3File (file, sink, sampleRate, shouldStop);
        }
        else
        {
            BufferSink sink (destination);
            result = readWithJuce (file, sink, sampleRate, juce::jmax<std::int64_t> (1, maxSamples), shouldStop);
        }

        if (result.status == AudioReadStatus::cannotOpen && result.detail.isEmpty())
            result.detail = file.hasReadAccess() ? juce::String() : juce::String ("permission denied");
        if (result.usable())
            result.numMendedSamples = mendSamples (destination);
    }
    catch (const std::bad_alloc&)
    {
        result = {};
        result.status = AudioReadStatus::outOfMemory;
    }

    if (! result.usable())
        destination = juce::AudioBuffer<float>();
    return result;
}

AudioReadResult readAudioFileAsMono (const juce::String& path, double rate, juce::AudioBuffer<float>& destination,
                                     double& sourceRate, std::int64_t maxSamples)
{
    return readAudioFileAtTwoRates (path, rate, destination, 0.0, nullptr, sourceRate, maxSamples);
}

AudioReadResult readAudioFileAtTwoRates (const juce::String& path, double monoRate, juce::AudioBuffer<float>& mono,
                                         double channelsRate, juce::AudioBuffer<float>* channels, double& sourceRate,
                                         std::int64_t maxSamples, const ReadStopCheck& shouldStop)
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
            constexpr int chunkFrames = juce::jmax (kReadChunkFrames, kFlacReadChunkFrames);
            MonoSink monoSink (mono, monoRate, chunkFrames, mended);
            juce::AudioBuffer<float> unused;
            ChannelsSink channelsSink (channels != nullptr ? *channels : unused, channelsRate, chunkFrames);
            TwoRateSink both (monoSink, channelsSink);
            FrameSink& sink = channels != nullptr ? static_cast<FrameSink&> (both) : monoSink;
            if (extensionOfPath (path).equalsIgnoreCase (".mp3"))
                result = readMp3File (file, sink, sourceRate, shouldStop);
            else
                result = readWithJuce (file, sink, sourceRate, juce::jmax<std::int64_t> (1, maxSamples), shouldStop);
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
    if (! result.usable())
    {
        mono = juce::AudioBuffer<float>();
        if (channels != nullptr)
            *channels = juce::AudioBuffer<float>();
    }
    return result;
}

bool readAudioFile (const juce::String& path, juce::AudioBuffer<float>& destination, double& sampleRate)
{
    return readAudioFileChecked (path, destination, sampleRate).usable();
}

juce::AudioBuffer<float> mixToMono (const juce::AudioBuffer<float>& source)
{
    const int channels = source.getNumChannels();
    const int length = source.getNumSamples();
    juce::AudioBuffer<float> mono (1, length);
    mono.clear();
    for (int channel = 0; channel < channels; ++channel)
        mono.addFrom (0, 0, source, channel, 0, length);
    if (channels > 1)
        mono.applyGain (1.0f / static_cast<float> (channels));
    return mono;
}

std::int64_t mendSamples (juce::AudioBuffer<float>& buffer)
{
    std::int64_t mended = 0;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        float* samples = buffer.getWritePointer (channel);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float fixed = mendSample (samples[i]);
            if (fixed != samples[i]) // true for NaN too
            {
                samples[i] = fixed;
                ++mended;
            }
        }
    }
    return mended;
}

void resampleBuffer (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination, double sourceRate,
                     double destinationRate)
{
    if (sourceRate == destinationRate)
    {
        destination.makeCopyOf (source);
        return;
    }

    const int length = source.getNumSamples();
    Downsampler converter;
    converter.prepare (sourceRate, length, destinationRate);
    destination.setSize (source.getNumChannels(), converter.outputSamplesAfterReset (length));

    for (int channel = 0; channel < source.getNumChannels(); ++channel)
    {
        converter.reset();
        converter.process (source.getReadPointer (channel), destination.getWritePointer (channel), length);
    }
}
} // namespace tonescribe
