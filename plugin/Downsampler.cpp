#include "Downsampler.h"

#include <algorithm>
#include <cmath>

namespace tonescribe
{
void Downsampler::prepare (double newInputRate, int maxBlockSize, double newOutputRate)
{
    ratio = newInputRate / newOutputRate;
    inputRate = newInputRate;
    outputRate = newOutputRate;

    const int pendingSize = maxBlockSize + maxUnreadSamples();
    if (pending.getNumChannels() != 1 || pending.getNumSamples() != pendingSize)
        pending.setSize (1, pendingSize);

    numSections = 0;
    if (outputRate < inputRate)
    {
        // Butterworth poles of order 4: Q = 1 / (2 cos((2k + 1) pi / 8)), k = 0, 1. The library
        // designs each section and normalises it by a0, as its filter would run it.
        const auto cutoff = static_cast<float> (outputRate * 0.5);
        for (int k = 0; k < 2; ++k)
        {
            const auto q = static_cast<float> (1.0 / (2.0 * std::cos ((2 * k + 1) * juce::MathConstants<double>::pi / 8.0)));
            const auto design = juce::dsp::IIR::Coefficients<float>::makeLowPass (inputRate, cutoff, q);
            const float* c = design->getRawCoefficients();
            sections[static_cast<std::size_t> (k)] = LowPassSection { c[0], c[1], c[2], c[3], c[4] };
        }
        numSections = 2;
    }

    reset();
}

void Downsampler::reset()
{
    pending.clear();
    numPending = leadSamples;
    interpolator.reset();
    for (auto& section : sections)
        section.s0 = section.s1 = 0.0f;
}

int Downsampler::maxUnreadSamples() const noexcept
{
    // The interpolator reads an input sample before each output and steps `ratio` after it, so
    // after a call it has read floor(1 + (K - 1) ratio) of the stream's samples for K outputs in
    // all, while a call asks for floor(pending / ratio) outputs. What stays unread is below
    // ratio + 1 once output has begun, and below 2 ratio right after a reset (the first call
    // reads one sample for its first output, not ratio). The three more cover rounding.
    return static_cast<int> (std::ceil (2.0 * ratio)) + 3;
}

int Downsampler::maxOutputSamples (int numInputSamples) const noexcept
{
    return static_cast<int> (std::ceil (numInputSamples / ratio)) + 5;
}

int Downsampler::outputSamplesAfterReset (int numInputSamples) const noexcept
{
    // For 512 samples from 44100 to 22050 Hz the ratio is 2, so this gives (512 + 2) / 2 = 257.
    return static_cast<int> (std::floor ((numInputSamples + leadSamples) / ratio));
}

int Downsampler::process (const float* input, float* output, int numInputSamples)
{
    jassert (numPending + numInputSamples <= pending.getNumSamples());
    filter (input, pending.getWritePointer (0) + numPending, numInputSamples);
    return interpolatePending (output, numInputSamples);
}

void Downsampler::filter (const float* input, float* filtered, int numInputSamples) noexcept
{
    // One pass: mend, then low-pass when the rate goes down, the sections' state in locals.
    if (numSections == 2)
    {
        auto first = sections[0];
        auto second = sections[1];
        for (int i = 0; i < numInputSamples; ++i)
            filtered[i] = second.process (first.process (mendSample (input[i])));
        sections[0] = first;
        sections[1] = second;
    }
    else
    {
        for (int i = 0; i < numInputSamples; ++i)
            filtered[i] = mendSample (input[i]);
    }
}

int Downsampler::interpolate (const float* filtered, float* output, int numInputSamples)
{
    jassert (numPending + numInputSamples <= pending.getNumSamples());
    std::copy_n (filtered, numInputSamples, pending.getWritePointer (0) + numPending);
    return interpolatePending (output, numInputSamples);
}

int Downsampler::interpolatePending (float* output, int numNewSamples)
{
    float* data = pending.getWritePointer (0);
    numPending += numNewSamples;
    const auto numOutput = static_cast<int> (std::floor (numPending / ratio));
    const int used = interpolator.process (ratio, data, output, numOutput);

    numPending -= used;
    if (numPending > 0)
        std::memmove (data, data + used, static_cast<size_t> (numPending) * sizeof (float));

    return numOutput;
}
} // namespace tonescribe
