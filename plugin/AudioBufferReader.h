#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace tonescribe
{
/**
    An audio-format reader over a buffer in memory: 32-bit float samples, zeros past
    the end. The buffer must outlive the reader and keep its size.
*/
class AudioBufferReader final : public juce::AudioFormatReader
{
public:
    AudioBufferReader (const juce::AudioBuffer<float>& buffer, double sampleRate);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    const juce::AudioBuffer<float>& source;
};
} // namespace tonescribe
