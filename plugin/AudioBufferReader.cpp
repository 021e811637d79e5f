/*
 * Serves blocks of an in-memory buffer through JUCE's reader interface: the constructor fills in
 * the format fields, and readSamples() copies what the buffer holds and zeroes the rest of each
 * requested channel.
 */
#include "AudioBufferReader.h"

namespace tonescribe
{
AudioBufferReader::AudioBufferReader (const juce::AudioBuffer<float>& buffer, double rate)
    : juce::AudioFormatReader (nullptr, "AudioBuffer"), source (buffer)
{
    sampleRate = rate;
    bitsPerSample = 32;
    usesFloatingPointData = true;
    lengthInSamples = buffer.getNumSamples();
    numChannels = static_cast<unsigned int> (buffer.getNumChannels());
}

bool AudioBufferReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                     juce::int64 startSampleInFile, int numSamples)
{
    // With 1000 samples held, a read of 256 from 900 copies 100 and zeroes 156; a start past the
    // end clamps to 0 copied.
    const juce::int64 available = juce::jlimit<juce::int64> (0, numSamples, lengthInSamples - startSampleInFile);
    const int numToCopy = startSampleInFile < 0 ? 0 : static_cast<int> (available);

    for (int channel = 0; channel < numDestChannels; ++channel)
    {
        // The interface types channels as int, but with usesFloatingPointData set the same 32 bits
        // carry floats.
        auto* dest = reinterpret_cast<float*> (destChannels[channel]);
        if (dest == nullptr)
            continue;
        dest += startOffsetInDestBuffer;
        const int copied = channel < source.getNumChannels() ? numToCopy : 0;
        if (copied > 0)
            juce::FloatVectorOperations::copy (dest, source.getReadPointer (channel, static_cast<int> (startSampleInFile)), copied);
        if (copied < numSamples)
            juce::FloatVectorOperations::clear (dest + copied, numSamples - copied);
    }
    return true;
}
} // namespace tonescribe
