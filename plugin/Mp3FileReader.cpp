#include "Mp3FileReader.h"

#include <minimp3.h>

#include <cctype>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace tonescribe
{
namespace
{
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

/**
    Bytes of tags after the last frame of `data`: an ID3v1 tag (128 bytes from "TAG"), an APE tag
    (a 32-byte footer from "APETAGEX" that gives its size, with or without its 32-byte header),
    in any order and number. They are not frames: left in, the decoder takes the last frame before
    them for damage (no frame header follows it) and drops it.
*/
size_t trailingTagsSize (const uint8_t* data, size_t size)
{
    size_t end = size;
    for (bool found = true; found;)
    {
        found = false;
        if (end >= 128 && std::memcmp (data + end - 128, "TAG", 3) == 0)
        {
            end -= 128;
            found = true;
        }
        if (end >= 32 && std::memcmp (data + end - 32, "APETAGEX", 8) == 0)
        {
            const uint8_t* footer = data + end - 32;
            const auto field = [footer] (int offset)
            {
                return static_cast<size_t> (footer[offset]) | (static_cast<size_t> (footer[offset + 1]) << 8) |
                       (static_cast<size_t> (footer[offset + 2]) << 16) | (static_cast<size_t> (footer[offset + 3]) << 24);
            };
            // The size counts the items and the footer; the header, when there is one, comes on top.
            const size_t tag = field (12) + ((field (20) & 0x80000000u) != 0 ? 32 : 0);
            if (tag >= 32 && tag <= end)
            {
                end -= tag;
                found = true;
            }
        }
    }
    return size - end;
}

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
    /** The number of audio frames that follow, when the frame tells it; -1 otherwise. */
    std::int64_t frameCount = -1;
    /** Samples per channel in each frame: 1152 for MPEG-1, 576 for MPEG-2 and 2.5. */
    int samplesPerFrame = 1152;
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

    Mp3InfoFrame info;
    info.samplesPerFrame = mpeg1 ? 1152 : 576;
    const uint8_t flags = frame[position + 7];
    position += 8;
    if ((flags & 1) != 0 && position + 4 <= size)
        info.frameCount = (static_cast<std::int64_t> (frame[position]) << 24) | (frame[position + 1] << 16) |
                          (frame[position + 2] << 8) | frame[position + 3];
    for (const auto& [flag, bytes] : { std::pair { 1, 4 }, std::pair { 2, 4 }, std::pair { 4, 100 }, std::pair { 8, 4 } })
        if ((flags & flag) != 0)
            position += static_cast<size_t> (bytes);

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
} // namespace

AudioReadResult readMp3File (const juce::File& file, FrameSink& destination, double& sampleRate, std::int64_t maxSamples,
                             const ReadStopCheck& shouldStop)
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
    remaining -= trailingTagsSize (bytes, remaining);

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
            {
                // The length it gives is checked before anything is decoded.
                if (infoFrame->frameCount > 0 &&
                    infoFrame->frameCount * infoFrame->samplesPerFrame > maxSamples / juce::jmax (1, info.channels))
                {
                    result.status = AudioReadStatus::tooLong;
                    result.framesClaimed = infoFrame->frameCount * infoFrame->samplesPerFrame;
                    return result;
                }
                continue; // it holds no audio
            }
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
        if (decoded + samples > std::numeric_limits<int>::max() || (decoded + samples) * channels > maxSamples)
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
} // namespace tonescribe
