/*
 * Averages channels into one and repairs bad samples in place; the two functions share no state.
 */
#include "MonoMix.h"

namespace tonescribe
{
juce::AudioBuffer<float> mixToMono (const juce::AudioBuffer<float>& source)
{
    const int channels = source.getNumChannels();
    const int length = source.getNumSamples();
    juce::AudioBuffer<float> mono (1, length);
    // The constructor leaves the samples uninitialised, and addFrom adds to what is already there.
    mono.clear();
    for (int channel = 0; channel < channels; ++channel)
        mono.addFrom (0, 0, source, channel, 0, length);
    // Stereo samples 0.5 and 0.25 sum to 0.75 and come out as 0.375; zero channels skip the
    // division and give silence.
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
} // namespace tonescribe
