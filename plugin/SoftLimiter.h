#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace tonescribe
{
/**
    A limiter for the preview's sum that never lets a sample past its ceiling: below the knee it
    passes the signal untouched; above, the peak of each sample frame is bent smoothly towards the
    ceiling (a tanh knee), with an instant attack and a release of about 80 ms. No look-ahead and no
    allocation: one gain of state. Audio thread (prepare on the set-up thread).
*/
class SoftLimiter
{
public:
    static constexpr float kKnee = 0.8f, kCeiling = 0.98f;

    /** Set-up thread. */
    void prepare (double sampleRate) noexcept
    {
        release = static_cast<float> (1.0 - std::exp (-1.0 / (0.08 * std::max (1.0, sampleRate))));
        reset();
    }

    /** Forgets the gain reduction (the next sample passes at unity gain until it needs less). */
    void reset() noexcept { gain = 1.0f; }

    /** The frame peak `level` (linear, above 0) bent onto the knee: what it may come out as. */
    static float limitedLevel (float level) noexcept
    {
        if (level <= kKnee)
            return level;
        return kKnee + (kCeiling - kKnee) * std::tanh ((level - kKnee) / (kCeiling - kKnee));
    }

    /** Limits the first `numChannels` channels of `buffer` in place, `numSamples` from sample 0. */
    void process (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
    {
        numChannels = std::min (numChannels, buffer.getNumChannels());
        auto* const* channels = buffer.getArrayOfWritePointers();
        for (int i = 0; i < numSamples; ++i)
        {
            float level = 0.0f;
            for (int c = 0; c < numChannels; ++c)
                level = std::max (level, std::abs (channels[c][i]));
            const float wanted = level > kKnee ? limitedLevel (level) / level : 1.0f;
            gain = wanted < gain ? wanted : gain + (wanted - gain) * release;
            // The clamp only removes the rounding of level x (limited / level), never more.
            if (gain < 1.0f)
                for (int c = 0; c < numChannels; ++c)
                    channels[c][i] = std::clamp (channels[c][i] * gain, -kCeiling, kCeiling);
        }
    }

    float getGain() const noexcept { return gain; }

private:
    float gain = 1.0f;
    float release = 0.0003f;
};
} // namespace tonescribe
