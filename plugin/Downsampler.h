#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>

namespace tonescribe
{
/** Louder than any real recording (+18 dBFS); larger values are damage and are clamped. */
constexpr float kMaxSampleMagnitude = 8.0f;

/** A sample fit for analysis: 0 for NaN and infinities, others clamped to +-kMaxSampleMagnitude. */
inline float mendSample (float sample) noexcept
{
    if (! std::isfinite (sample))
        return 0.0f;
    return sample > kMaxSampleMagnitude ? kMaxSampleMagnitude : (sample < -kMaxSampleMagnitude ? -kMaxSampleMagnitude : sample);
}

/**
    Block-by-block sample-rate conversion: 5-point Lagrange interpolation, with a
    fourth-order Butterworth low-pass (two biquads at the output's Nyquist
    frequency) ahead of it when the output rate is lower than the input rate.

    Two zero samples lead every stream, so the output lags the input by two input
    samples. Input samples pass mendSample() first, so one NaN cannot poison the
    filter state for the rest of a stream. Sized in prepare(); process() does not allocate.
*/
class Downsampler
{
public:
    /** Set-up thread: sizes the pending buffer for blocks of up to maxBlockSize, designs the filters, resets. */
    void prepare (double inputRate, int maxBlockSize, double outputRate);

    /** Clears all state between independent streams. */
    void reset();

    /** Appends numInputSamples and writes the output samples that are now due; returns how many. */
    int process (const float* input, float* output, int numInputSamples);

    /** process() in two halves, which two threads may run at once on successive blocks (the
        halves share no state): filter() mends and low-passes a block into `filtered` (which may
        be `input`), interpolate() then takes the filtered block as process() would have taken
        the input. The output is that of process(), sample for sample. */
    void filter (const float* input, float* filtered, int numInputSamples) noexcept;
    /** See filter(). */
    int interpolate (const float* filtered, float* output, int numInputSamples);

    /** Most input samples a call of process() can leave unread for the next one; `pending` holds
        these plus the largest block. */
    int maxUnreadSamples() const noexcept;

    /** Input samples kept for the next call of process() (the lead samples count among them). */
    int getNumPending() const noexcept { return numPending; }

    /** Room of the pending buffer, set by prepare(). */
    int getPendingCapacity() const noexcept { return pending.getNumSamples(); }

    /** Number of output samples a call of process() may write for a block of numInputSamples. */
    int maxOutputSamples (int numInputSamples) const noexcept;

    /** Exactly what one call of process() with numInputSamples writes right after a reset. */
    int outputSamplesAfterReset (int numInputSamples) const noexcept;

    double getRatio() const noexcept { return ratio; }
    int getNumFilterSections() const noexcept { return numSections; }

    /** One second-order section of the low-pass: juce::dsp::IIR::Filter's coefficients and its
        transposed direct form II, each product and sum rounded in the same order, so that the
        samples are the same to the bit; here the compiler keeps it all in registers. */
    struct LowPassSection
    {
        float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float s0 = 0.0f, s1 = 0.0f;

        float process (float sample) noexcept
        {
            const float output = (b0 * sample) + s0;
            s0 = (b1 * sample) - (a1 * output) + s1;
            s1 = (b2 * sample) - (a2 * output);
            return output;
        }
    };

private:
    /** Interpolates the numNewSamples filtered samples just appended to `pending`. */
    int interpolatePending (float* output, int numNewSamples);

    juce::LagrangeInterpolator interpolator;
    juce::AudioBuffer<float> pending;
    int leadSamples = 2;
    int numPending = 2;
    double ratio = 1.0;
    double inputRate = 44100.0;
    double outputRate = 22050.0;
    /** The Butterworth sections in use: 2 when the rate goes down, else 0. */
    std::array<LowPassSection, 2> sections {};
    int numSections = 0;
};
} // namespace tonescribe
