#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace tonescribe::testing
{
/** A sine per channel (440 Hz times the channel number plus one) at the given level. */
inline juce::AudioBuffer<float> makeTone (int numChannels, int numSamples, double sampleRate, float level = 0.5f)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (channel, i,
                              level * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 440.0 * (channel + 1) *
                                                                    i / sampleRate)));
    return buffer;
}

/** Whether two buffers hold the same channels, lengths and samples, bit for bit. */
inline bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        if (std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel),
                         sizeof (float) * static_cast<std::size_t> (a.getNumSamples())) != 0)
            return false;
    return true;
}

/** A file read whole onto two channels (a mono file on both), as a host feeds a stereo track. */
inline juce::AudioBuffer<float> readStereo (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    juce::AudioBuffer<float> stereo (2, static_cast<int> (reader->lengthInSamples));
    reader->read (&stereo, 0, stereo.getNumSamples(), 0, true, true);
    if (reader->numChannels == 1)
        stereo.copyFrom (1, 0, stereo, 0, 0, stereo.getNumSamples());
    return stereo;
}

/** Writes `buffer` with the named format ("wav", "aiff", "flac", "ogg"); false when the format refuses the settings. */
inline bool writeAudioFile (const juce::File& file, const juce::String& format, const juce::AudioBuffer<float>& buffer,
                            double sampleRate, int bitsPerSample = 16)
{
    std::unique_ptr<juce::AudioFormat> audioFormat;
    if (format == "wav")
        audioFormat = std::make_unique<juce::WavAudioFormat>();
    else if (format == "aiff")
        audioFormat = std::make_unique<juce::AiffAudioFormat>();
    else if (format == "flac")
        audioFormat = std::make_unique<juce::FlacAudioFormat>();
    else if (format == "ogg")
        audioFormat = std::make_unique<juce::OggVorbisAudioFormat>();
    else
        return false;

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;
    const int quality = format == "ogg" ? 5 : 0;
    std::unique_ptr<juce::AudioFormatWriter> writer (audioFormat->createWriterFor (
        stream.get(), sampleRate, static_cast<unsigned int> (buffer.getNumChannels()), bitsPerSample, {}, quality));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

/** Reads a file with JUCE's own readers, for checking what the store wrote. */
struct ReadBack
{
    bool ok = false;
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 length = 0;
    int bitsPerSample = 0;
    juce::AudioBuffer<float> samples;
};

inline ReadBack readBack (const juce::File& file)
{
    ReadBack result;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return result;
    result.ok = true;
    result.sampleRate = reader->sampleRate;
    result.numChannels = static_cast<int> (reader->numChannels);
    result.length = reader->lengthInSamples;
    result.bitsPerSample = static_cast<int> (reader->bitsPerSample);
    result.samples.setSize (result.numChannels, static_cast<int> (result.length));
    reader->read (&result.samples, 0, static_cast<int> (result.length), 0, true, true);
    return result;
}
} // namespace tonescribe::testing

namespace tonescribe::testing
{
/**
    Checks the two files of a recording of `length` samples at `rate` with `channels`
    channels: 16-bit WAV at the host rate with the input's channels, and 16-bit mono at
    22050 Hz within a sample or two of the same duration (two lead samples delay it).
    Returns the 22050 Hz file's length, or -1 when a file could not be read.
*/
inline juce::int64 expectRecordingFiles (const juce::File& sourceFile, const juce::File& downsampledFile, double rate,
                                         int channels, int length)
{
    const auto source = readBack (sourceFile);
    const auto downsampled = readBack (downsampledFile);
    EXPECT_TRUE (source.ok) << sourceFile.getFullPathName();
    EXPECT_TRUE (downsampled.ok) << downsampledFile.getFullPathName();
    if (! source.ok || ! downsampled.ok)
        return -1;

    EXPECT_EQ (source.sampleRate, rate);
    EXPECT_EQ (source.numChannels, channels);
    EXPECT_EQ (source.bitsPerSample, 16);
    EXPECT_EQ (source.length, length);

    EXPECT_EQ (downsampled.sampleRate, 22050.0);
    EXPECT_EQ (downsampled.numChannels, 1);
    EXPECT_EQ (downsampled.bitsPerSample, 16);
    EXPECT_NEAR (static_cast<double> (downsampled.length), length / rate * 22050.0, 1.0 + 2.0 * 22050.0 / rate);
    return downsampled.length;
}
} // namespace tonescribe::testing
