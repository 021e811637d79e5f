#include "AudioFileIO.h"

#include "Downsampler.h"

#include <juce_audio_formats/juce_audio_formats.h>

#define MINIMP3_IMPLEMENTATION
#if defined(__GNUC__)
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wconversion"
 #pragma GCC diagnostic ignored "-Wsign-compare"
 #pragma GCC diagnostic ignored "-Wshadow"
 #pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <minimp3.h>
#if defined(__GNUC__)
 #pragma GCC diagnostic pop
#endif

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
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
    Decodes every frame into interleaved 16-bit samples; stops where the channel count or rate changes.
    A leading Xing/Info frame is not audio and is skipped; when it gives the encoder delay and padding,
    these and the decoder's own delay are cut off, so the samples line up with the encoded input.
*/
bool readMp3File (const juce::File& file, juce::AudioBuffer<float>& destination, double& sampleRate)
{
    juce::MemoryBlock data;
    if (! file.existsAsFile() || ! file.loadFileAsData (data))
        return false;

    const auto* bytes = static_cast<const uint8_t*> (data.getData());
    size_t remaining = data.getSize();
    const size_t tag = id3v2TagSize (bytes, remaining);
    bytes += tag;
    remaining -= tag;

    mp3dec_t decoder;
    mp3dec_init (&decoder);
    std::vector<mp3d_sample_t> interleaved;
    mp3d_sample_t frame[MINIMP3_MAX_SAMPLES_PER_FRAME];
    int channels = 0;
    int rate = 0;
    std::optional<Mp3InfoFrame> infoFrame;
    bool firstFrame = true;

    while (remaining > 0)
    {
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
        }
        else if (info.channels != channels || info.hz != rate)
        {
            break;
        }
        interleaved.insert (interleaved.end(), frame, frame + samples * channels);
    }

    if (channels <= 0 || rate <= 0 || interleaved.empty())
        return false;

    const auto decoded = static_cast<int> (interleaved.size() / static_cast<size_t> (channels));
    int first = 0;
    int frames = decoded;
    if (infoFrame && infoFrame->hasDelayAndPadding)
    {
        // The encoder's input starts after its priming samples and the decoder's latency, and is as
        // long as the decoded frames less priming and padding. A padding shorter than the decoder's
        // latency leaves the last few input samples in a frame never written: they read as silence.
        first = infoFrame->encoderDelay + kMp3DecoderDelay;
        frames = decoded - infoFrame->encoderDelay - infoFrame->encoderPadding;
        if (frames <= 0)
            return false;
    }

    destination.setSize (channels, frames);
    destination.clear();
    const int available = juce::jlimit (0, frames, decoded - first);
    for (int channel = 0; channel < channels; ++channel)
    {
        float* out = destination.getWritePointer (channel);
        const mp3d_sample_t* in = interleaved.data() + static_cast<size_t> (first) * static_cast<size_t> (channels) + channel;
        for (int i = 0; i < available; ++i)
            out[i] = static_cast<float> (in[static_cast<size_t> (i) * static_cast<size_t> (channels)]) * (1.0f / 32768.0f);
    }
    sampleRate = rate;
    return true;
}

bool readWithJuce (const juce::File& file, juce::AudioBuffer<float>& destination, double& sampleRate)
{
    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    formats.registerFormat (new juce::OggVorbisAudioFormat(), false);

    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->numChannels == 0 || reader->sampleRate <= 0.0 || reader->lengthInSamples < 0 ||
        reader->lengthInSamples > std::numeric_limits<int>::max())
        return false;

    const auto length = static_cast<int> (reader->lengthInSamples);
    destination.setSize (static_cast<int> (reader->numChannels), length);
    if (! reader->read (&destination, 0, length, 0, true, true))
        return false;
    sampleRate = reader->sampleRate;
    return true;
}
} // namespace

bool readAudioFile (const juce::String& path, juce::AudioBuffer<float>& destination, double& sampleRate)
{
    const juce::File file (path);
    const bool ok = extensionOfPath (path) == ".mp3" ? readMp3File (file, destination, sampleRate)
                                                     : readWithJuce (file, destination, sampleRate);
    if (! ok)
        destination.setSize (0, 0);
    return ok;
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
