#include "FrameSinks.h"

#include <cmath>

namespace tonescribe
{
void BufferSink::begin (int numChannels, double, std::int64_t expectedFrames, std::int64_t maxFrames)
{
    channels = numChannels;
    limit = maxFrames;
    destination.setSize (channels, static_cast<int> (expectedFrames));
}

void BufferSink::append (juce::AudioBuffer<float>& chunk, int count)
{
    const auto needed = static_cast<int> (written + count);
    if (needed > destination.getNumSamples())
        destination.setSize (channels,
                             static_cast<int> (juce::jmin<std::int64_t> (
                                 juce::jmax<std::int64_t> (needed, std::int64_t { 2 } * destination.getNumSamples()), limit)),
                             true, false, false);
    for (int channel = 0; channel < channels; ++channel)
        destination.copyFrom (channel, static_cast<int> (written), chunk, channel, 0, count);
    written += count;
}

void BufferSink::finish (std::int64_t framesRead)
{
    destination.setSize (channels, static_cast<int> (framesRead), true, false, true);
}

void MonoSink::begin (int numChannels, double rate, std::int64_t expectedFrames, std::int64_t)
{
    channels = numChannels;
    resampling = rate != outputRate;
    if (resampling)
        converter.prepare (rate, chunkFrames, outputRate);
    mono.setSize (1, chunkFrames);
    const auto expectedOutput =
        resampling ? converter.outputSamplesAfterReset (static_cast<int> (expectedFrames)) : static_cast<int> (expectedFrames);
    destination.setSize (1, expectedOutput + (resampling ? converter.maxOutputSamples (chunkFrames) : chunkFrames));
    written = 0;
    resampler.reset();
    if (resampling)
        resampler = std::make_unique<ResamplePipeline> (converter, destination, written, chunkFrames);
}

namespace
{
/** The samples that mendSample() changes (NaN, infinities, beyond kMaxSampleMagnitude), counted
    in a loop without branches that the compiler runs on vectors: most chunks have none. */
int countSamplesToMend (const float* samples, int count) noexcept
{
    int damaged = 0;
    for (int i = 0; i < count; ++i)
        damaged += std::abs (samples[i]) <= kMaxSampleMagnitude ? 0 : 1;
    return damaged;
}
} // namespace

void MonoSink::append (juce::AudioBuffer<float>& chunk, int count)
{
    float* mix = resampler != nullptr ? resampler->nextChunk() : mono.getWritePointer (0);
    for (int channel = 0; channel < channels; ++channel)
    {
        // mendSamples() on this chunk's part of the channel, then, as mixToMono() sums, the first
        // channel copied and the others added.
        float* samples = chunk.getWritePointer (channel);
        if (countSamplesToMend (samples, count) > 0)
            for (int i = 0; i < count; ++i)
            {
                const float fixed = mendSample (samples[i]);
                if (fixed != samples[i]) // true for NaN too
                {
                    samples[i] = fixed;
                    ++mended;
                }
            }
        if (channel == 0)
            juce::FloatVectorOperations::copy (mix, samples, count);
        else
            juce::FloatVectorOperations::add (mix, samples, count);
    }
    if (channels > 1)
        juce::FloatVectorOperations::multiply (mix, 1.0f / static_cast<float> (channels), count);
    if (resampler != nullptr)
    {
        resampler->submit (count);
        return;
    }

    const int room = resampling ? converter.maxOutputSamples (count) : count;
    if (written + room > destination.getNumSamples())
        destination.setSize (1, juce::jmax (written + room, 2 * destination.getNumSamples()), true, false, false);
    float* out = destination.getWritePointer (0) + written;
    if (resampling)
        written += converter.process (mix, out, count);
    else
    {
        juce::FloatVectorOperations::copy (out, mix, count);
        written += count;
    }
}

namespace
{
/**
    Block by block the interpolator may end a sample short of one pass over all the input, or give
    one more: a last call without input writes what is still due, and the length is cut to that of
    one pass. Returns the samples written in all.
*/
int endResampledStream (Downsampler& converter, juce::AudioBuffer<float>& destination, int channel, int written,
                        std::int64_t framesRead)
{
    const int expected = converter.outputSamplesAfterReset (static_cast<int> (framesRead));
    if (written < expected)
    {
        if (written + converter.maxOutputSamples (0) > destination.getNumSamples())
            destination.setSize (destination.getNumChannels(), written + converter.maxOutputSamples (0), true, false, false);
        const float none = 0.0f;
        written += converter.process (&none, destination.getWritePointer (channel) + written, 0);
    }
    return juce::jmin (written, expected);
}
} // namespace

void MonoSink::finish (std::int64_t framesRead)
{
    if (resampler != nullptr)
    {
        resampler->drain();
        resampler.reset();
    }
    if (resampling)
        written = endResampledStream (converter, destination, 0, written, framesRead);
    destination.setSize (1, written, true, false, true);
}

void MonoSink::discard()
{
    resampler.reset();
    destination.setSize (0, 0);
    written = 0;
}

void ChannelsSink::begin (int numChannels, double rate, std::int64_t expectedFrames, std::int64_t maxFrames)
{
    channels = numChannels;
    resampling = rate != outputRate;
    if (! resampling)
    {
        copier.begin (numChannels, rate, expectedFrames, maxFrames);
        return;
    }
    converters.clear();
    for (int channel = 0; channel < channels; ++channel)
    {
        converters.push_back (std::make_unique<Downsampler>());
        converters.back()->prepare (rate, chunkFrames, outputRate);
    }
    destination.setSize (channels, converters.front()->outputSamplesAfterReset (static_cast<int> (expectedFrames)) +
                                       converters.front()->maxOutputSamples (chunkFrames));
}

void ChannelsSink::append (juce::AudioBuffer<float>& chunk, int count)
{
    if (! resampling)
    {
        copier.append (chunk, count);
        return;
    }
    const int room = converters.front()->maxOutputSamples (count);
    if (written + room > destination.getNumSamples())
        destination.setSize (channels, juce::jmax (written + room, 2 * destination.getNumSamples()), true, false, false);
    int produced = 0;
    for (int channel = 0; channel < channels; ++channel)
        produced = converters[static_cast<std::size_t> (channel)]->process (
            chunk.getReadPointer (channel), destination.getWritePointer (channel) + written, count);
    written += produced;
}

void ChannelsSink::finish (std::int64_t framesRead)
{
    if (! resampling)
    {
        copier.finish (framesRead);
        return;
    }
    int ended = written;
    for (int channel = 0; channel < channels; ++channel)
        ended = endResampledStream (*converters[static_cast<std::size_t> (channel)], destination, channel, written, framesRead);
    written = ended;
    destination.setSize (channels, written, true, false, true);
}

void ChannelsSink::discard()
{
    destination.setSize (0, 0);
    written = 0;
}

void TwoRateSink::begin (int channels, double rate, std::int64_t expectedFrames, std::int64_t maxFrames)
{
    mono.begin (channels, rate, expectedFrames, maxFrames);
    all.begin (channels, rate, expectedFrames, maxFrames);
}

void TwoRateSink::append (juce::AudioBuffer<float>& chunk, int count)
{
    mono.append (chunk, count);
    all.append (chunk, count);
}

void TwoRateSink::finish (std::int64_t framesRead)
{
    mono.finish (framesRead);
    all.finish (framesRead);
}

void TwoRateSink::discard()
{
    mono.discard();
    all.discard();
}
} // namespace tonescribe
