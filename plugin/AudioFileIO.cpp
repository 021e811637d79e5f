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

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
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
    const size_t body = (static_cast<size_t> (data[6] & 0x7f) << 21) | (static_cast<size_t> (data[7] & 0x7f) << 14)
                        | (static_cast<size_t> (data[8] & 0x7f) << 7) | static_cast<size_t> (data[9] & 0x7f);
    const size_t footer = (data[5] & 0x10) != 0 ? 10 : 0;
    return juce::jmin (size, 10 + body + footer);
}

/** Decodes every frame into interleaved 16-bit samples; stops where the channel count or rate changes. */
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

    while (remaining > 0)
    {
        mp3dec_frame_info_t info {};
        const int samples = mp3dec_decode_frame (&decoder, bytes, static_cast<int> (juce::jmin<size_t> (remaining, 1 << 30)), frame, &info);
        if (info.frame_bytes <= 0)
            break; // no further frame in the data
        bytes += info.frame_bytes;
        remaining -= static_cast<size_t> (info.frame_bytes);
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

    const auto frames = static_cast<int> (interleaved.size() / static_cast<size_t> (channels));
    destination.setSize (channels, frames);
    for (int channel = 0; channel < channels; ++channel)
    {
        float* out = destination.getWritePointer (channel);
        const mp3d_sample_t* in = interleaved.data() + channel;
        for (int i = 0; i < frames; ++i)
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
    if (reader == nullptr || reader->numChannels == 0 || reader->sampleRate <= 0.0
        || reader->lengthInSamples < 0 || reader->lengthInSamples > std::numeric_limits<int>::max())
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

void resampleBuffer (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination,
                     double sourceRate, double destinationRate)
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
