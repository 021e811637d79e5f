/*
 * Receives decoded audio in chunks and stores it as a plain copy, a mono mix or separate channels,
 * resampled where the rates differ. A sink is driven by begin(), then append() per chunk, then
 * finish() with the count of frames that are valid, or discard() to drop the result. Sizes given
 * to begin() are estimates: buffers grow in append() and are cut to length in finish().
 * ChannelsSink can pass its frames to a file writer and moves back to memory when that fails.
 */
#include "FrameSinks.h"

#include <cmath>
#include <new>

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
    // Doubling keeps the copying small over many chunks, and `limit` caps it: with 1000 frames
    // held, 1100 needed and a limit of 1500, the new size is 1500. The total must not pass
    // maxFrames, as the buffer stops growing there.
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

// Takes over a destination that already holds framesWritten frames, so it neither resizes nor
// clears; the next append() writes after them.
void BufferSink::resume (int numChannels, std::int64_t framesWritten, std::int64_t maxFrames)
{
    channels = numChannels;
    limit = maxFrames;
    written = framesWritten;
}

void BufferSink::finish (std::int64_t framesRead)
{
    destination.setSize (channels, static_cast<int> (framesRead), true, false, true);
}

void MonoSink::begin (int numChannels, double rate, std::int64_t expectedFrames, std::int64_t)
{
    channels = numChannels;
    written = 0;
    if (outputRate <= 0.0)
    {
        // Only mending, for the sink after this one.
        resampling = false;
        destination.setSize (0, 0);
        return;
    }
    resampling = rate != outputRate;
    if (resampling)
        converter.prepare (rate, chunkFrames, outputRate);
    mono.setSize (1, chunkFrames);
    const auto expectedOutput =
        resampling ? converter.outputSamplesAfterReset (static_cast<int> (expectedFrames)) : static_cast<int> (expectedFrames);
    // The extra chunk of room is there because append() asks for the upper bound, not the exact
    // count: at 48000 to 16000 Hz, 4096 frames reserve 1366 + 5 = 1371 samples.
    destination.setSize (1, expectedOutput + (resampling ? converter.maxOutputSamples (chunkFrames) : chunkFrames));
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
    // The test is written as <= because comparisons with NaN are false, which counts NaN along
    // with the infinities. A sample of exactly 8 counts 0, as mendSample() leaves it alone.
    for (int i = 0; i < count; ++i)
        damaged += std::abs (samples[i]) <= kMaxSampleMagnitude ? 0 : 1;
    return damaged;
}
} // namespace

// Mends the chunk in place, so a sink that is given the same chunk afterwards sees the mended
// samples. The mix goes straight into the pipeline's buffer when there is one, else into `mono`.
void MonoSink::append (juce::AudioBuffer<float>& chunk, int count)
{
    const bool mixing = outputRate > 0.0;
    float* mix = resampler != nullptr ? resampler->nextChunk() : mixing ? mono.getWritePointer (0) : nullptr;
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
        if (! mixing)
            continue;
        if (channel == 0)
            juce::FloatVectorOperations::copy (mix, samples, count);
        else
            juce::FloatVectorOperations::add (mix, samples, count);
    }
    if (! mixing)
        return;
    // The mix is the mean, which stays within the mended range: 0.5 and 0.3 give 0.8 * 0.5 = 0.4.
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
    // Taken after the resize, which may have moved the samples.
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
    one pass. `framesBefore` frames of the stream were taken out of `destination` before (`written`
    counts those after them). Returns the samples written in all, from framesBefore on.
*/
int endResampledStream (Downsampler& converter, juce::AudioBuffer<float>& destination, int channel, int written,
                        std::int64_t framesRead, std::int64_t framesBefore = 0)
{
    // With a ratio of 2, 1001 frames give floor(1003 / 2) = 501 samples in all; if 400 were taken
    // out before, 101 are expected here.
    const int expected = converter.outputSamplesAfterReset (static_cast<int> (framesRead)) - static_cast<int> (framesBefore);
    if (written < expected)
    {
        // Even without input the converter may write up to maxOutputSamples(0) = 5 samples.
        // Growing keeps the contents, since other channels in this buffer may already be finished.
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
        // The pipeline was given `converter`, `destination` and `written`, so it has to be drained
        // and gone before they are used below.
        resampler->drain();
        resampler.reset();
    }
    if (outputRate <= 0.0)
        return;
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

void ChannelsSink::begin (int numChannels, double rate, std::int64_t expectedFrames, std::int64_t maxFramesToRead)
{
    channels = numChannels;
    if (outputRate <= 0.0)
        outputRate = rate;
    resampling = rate != outputRate;
    written = 0;
    heldFrames = 0;
    maxFrames = maxFramesToRead;
    if (resampling)
    {
        converters.clear();
        for (int channel = 0; channel < channels; ++channel)
        {
            // Chunks alternate between channels, so each needs its own filter state and unread
            // samples; resampleBuffer() can share one converter only because it finishes a channel
            // before the next.
            converters.push_back (std::make_unique<Downsampler>());
            converters.back()->prepare (rate, chunkFrames, outputRate);
        }
        expectedOutput = converters.front()->outputSamplesAfterReset (static_cast<int> (expectedFrames));
    }
    else
        expectedOutput = static_cast<int> (expectedFrames);
    // The size is in bytes: 2 channels of 48000 floats are 384000. If the files cannot be opened,
    // the sink carries on in memory.
    if (held != nullptr &&
        ! held->open (channels, static_cast<std::int64_t> (channels) * expectedOutput * static_cast<std::int64_t> (sizeof (float))))
        held = nullptr;
    if (held != nullptr)
    {
        // Only a chunk's frames are in memory at a time, on their way to the files.
        destination.setSize (channels, resampling ? converters.front()->maxOutputSamples (chunkFrames) : 0);
        return;
    }
    if (! resampling)
    {
        copier.begin (numChannels, rate, expectedFrames, maxFramesToRead);
        return;
    }
    destination.setSize (channels, expectedOutput + converters.front()->maxOutputSamples (chunkFrames));
}

void ChannelsSink::holdFrames (const juce::AudioBuffer<float>& frames, int count)
{
    if (held->append (frames, 0, count))
    {
        heldFrames += count;
        return;
    }
    // The files could not take them (a full disk): what they hold comes back into memory, and
    // the rest of the file follows there.
    juce::AudioBuffer<float> pending (channels, count);
    for (int channel = 0; channel < channels; ++channel)
        pending.copyFrom (channel, 0, frames, channel, 0, count);
    // Leaves room for the frames still expected, or at least this chunk, plus one more chunk.
    const int room = juce::jmax (expectedOutput - static_cast<int> (heldFrames), count) +
                     (resampling ? converters.front()->maxOutputSamples (chunkFrames) : chunkFrames);
    if (! held->readBack (destination, room))
        throw std::bad_alloc();
    held->abandon();
    held = nullptr;
    // heldFrames does not include the refused chunk, which therefore goes right after the frames
    // read back.
    written = static_cast<int> (heldFrames);
    for (int channel = 0; channel < channels; ++channel)
        destination.copyFrom (channel, written, pending, channel, 0, count);
    written += count;
    if (! resampling)
        copier.resume (channels, written, maxFrames);
}

void ChannelsSink::append (juce::AudioBuffer<float>& chunk, int count)
{
    if (! resampling)
    {
        if (held != nullptr)
            holdFrames (chunk, count);
        else
            copier.append (chunk, count);
        return;
    }
    const int room = converters.front()->maxOutputSamples (count);
    if (written + room > destination.getNumSamples())
        destination.setSize (channels, juce::jmax (written + room, 2 * destination.getNumSamples()), true, false, false);
    int produced = 0;
    // All converters have the same rates and get the same counts, so they produce equally many
    // samples and the last value stands for all channels.
    for (int channel = 0; channel < channels; ++channel)
        produced = converters[static_cast<std::size_t> (channel)]->process (
            chunk.getReadPointer (channel), destination.getWritePointer (channel) + written, count);
    // `written` stays 0 while the files take the frames, so each chunk reuses the start of
    // `destination`. If holdFrames() falls back to memory it advances `written` itself; adding
    // here too would count the chunk twice.
    if (held != nullptr)
        holdFrames (destination, produced);
    else
        written += produced;
}

void ChannelsSink::finish (std::int64_t framesRead)
{
    if (! resampling)
    {
        if (held == nullptr)
            copier.finish (framesRead);
        else if (heldFrames > framesRead)
            held->keepFirst (heldFrames = framesRead);
        return;
    }
    if (held != nullptr)
    {
        // The tail goes to the files as the chunks did, counted after the frames already there.
        const std::int64_t total = converters.front()->outputSamplesAfterReset (static_cast<int> (framesRead));
        if (heldFrames >= total)
            held->keepFirst (heldFrames = total);
        else
        {
            int ended = 0;
            for (int channel = 0; channel < channels; ++channel)
                ended = endResampledStream (*converters[static_cast<std::size_t> (channel)], destination, channel, 0,
                                            framesRead, heldFrames);
            if (ended > 0)
                holdFrames (destination, ended);
        }
        // Asked again because writing the tail may itself have moved everything back into memory.
        if (held != nullptr)
        {
            destination.setSize (0, 0);
            return;
        }
        // Back in memory: `written` counts every frame there.
    }
    else
    {
        // Each channel's tail must start at the same `written`, so the new length is kept apart
        // until the loop is done.
        int ended = written;
        for (int channel = 0; channel < channels; ++channel)
            ended = endResampledStream (*converters[static_cast<std::size_t> (channel)], destination, channel, written, framesRead);
        written = ended;
    }
    destination.setSize (channels, written, true, false, true);
}

void ChannelsSink::discard()
{
    destination.setSize (0, 0);
    written = 0;
    if (held != nullptr)
        held->abandon();
}

void TwoRateSink::begin (int channels, double rate, std::int64_t expectedFrames, std::int64_t maxFrames)
{
    mono.begin (channels, rate, expectedFrames, maxFrames);
    all.begin (channels, rate, expectedFrames, maxFrames);
}

void TwoRateSink::append (juce::AudioBuffer<float>& chunk, int count)
{
    // The mono sink goes first because it mends the chunk in place; at equal rates the other one
    // copies samples as they are.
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

namespace tonescribe
{
// Feeds a buffer in memory through a ChannelsSink and returns the writer's result, or a buffer in
// memory if the files failed. Returns null when shouldStop, asked before each chunk, says true.
std::shared_ptr<const juce::AudioBuffer<float>> resampleIntoFiles (const std::shared_ptr<const juce::AudioBuffer<float>>& source,
                                                                   double fromRate, double toRate, const juce::File& folder,
                                                                   const std::function<bool()>& shouldStop)
{
    const auto& audio = *source;
    constexpr int chunkFrames = 1 << 16;
    const int channels = audio.getNumChannels();
    const int total = audio.getNumSamples();
    HeldAudioWriter writer (folder);
    juce::AudioBuffer<float> inMemory;
    ChannelsSink sink (inMemory, toRate, chunkFrames);
    sink.holdIn (&writer);
    sink.begin (channels, fromRate, total, total);
    juce::AudioBuffer<float> chunk (channels, chunkFrames);
    for (int start = 0; start < total; start += chunkFrames)
    {
        if (shouldStop != nullptr && shouldStop())
            return nullptr;
        // The last chunk may be short: 150000 frames go as 65536, 65536 and 18928.
        const int count = juce::jmin (chunkFrames, total - start);
        for (int channel = 0; channel < channels; ++channel)
            chunk.copyFrom (channel, 0, audio, channel, start, count);
        // Comes after the copy, since from here on only `chunk` is read for these frames.
        releaseReadFrames (source, start, count);
        sink.append (chunk, count);
    }
    sink.finish (total);
    // Files that could not be written left every frame in memory.
    if (writer.isWriting())
        return writer.finish();
    return std::make_shared<const juce::AudioBuffer<float>> (std::move (inMemory));
}
} // namespace tonescribe
