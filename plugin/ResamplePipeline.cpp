/*
 * Passes mono chunks through a ring of four buffers shared by three threads. The feeder fills the
 * slot from nextChunk() and hands it over with submit(); runFilter() low-passes it in place, and
 * runInterpolation() appends its output to the destination and frees the slot. One mutex guards
 * the ring's counters, while the samples are worked on outside it. A failure in interpolation
 * reaches the feeder at its next call.
 */
#include "ResamplePipeline.h"

namespace tonescribe
{
ResamplePipeline::ResamplePipeline (Downsampler& converterToUse, juce::AudioBuffer<float>& destinationToGrow, int& samplesWritten,
                                    int chunkFrames)
    : converter (converterToUse), destination (destinationToGrow), written (samplesWritten)
{
    for (auto& chunk : chunks)
        chunk.setSize (1, chunkFrames);
    filterThread = std::thread ([this] { runFilter(); });
    try
    {
        interpolateThread = std::thread ([this] { runInterpolation(); });
    }
    catch (...)
    {
        {
            // The destructor doesn't run for a constructor that throws, and destroying a joinable
            // std::thread ends the process, so the filter thread is stopped and joined here.
            const std::scoped_lock guard (lock);
            stopping = true;
        }
        changed.notify_all();
        filterThread.join();
        throw;
    }
}

ResamplePipeline::~ResamplePipeline()
{
    {
        const std::scoped_lock guard (lock);
        stopping = true;
    }
    changed.notify_all();
    filterThread.join();
    interpolateThread.join();
}

float* ResamplePipeline::nextChunk()
{
    std::unique_lock guard (lock);
    changed.wait (guard, [this] { return queued < kChunks || failure != nullptr; });
    rethrowFailure();
    // The slot after the queued ones: with first 3 and queued 2, (3 + 2) % 4 gives slot 1.
    return chunks[static_cast<std::size_t> ((first + queued) % kChunks)].getWritePointer (0);
}

void ResamplePipeline::submit (int count)
{
    {
        const std::scoped_lock guard (lock);
        rethrowFailure();
        counts[static_cast<std::size_t> ((first + queued) % kChunks)] = count;
        ++queued;
    }
    changed.notify_all();
}

void ResamplePipeline::drain()
{
    std::unique_lock guard (lock);
    changed.wait (guard, [this] { return queued == 0 || failure != nullptr; });
    rethrowFailure();
}

void ResamplePipeline::rethrowFailure()
{
    if (failure != nullptr)
        std::rethrow_exception (failure);
}

void ResamplePipeline::runFilter()
{
    for (;;)
    {
        int index = 0;
        {
            std::unique_lock guard (lock);
            changed.wait (guard, [this] { return filtered < queued || stopping; });
            if (stopping)
                return;
            index = (first + filtered) % kChunks;
        }
        float* samples = chunks[static_cast<std::size_t> (index)].getWritePointer (0);
        // Needs no lock: the slot is queued but not yet counted in `filtered`, so neither the
        // feeder nor the interpolation touches it.
        converter.filter (samples, samples, counts[static_cast<std::size_t> (index)]);
        {
            const std::scoped_lock guard (lock);
            ++filtered;
        }
        changed.notify_all();
    }
}

void ResamplePipeline::runInterpolation()
{
    for (;;)
    {
        int index = 0;
        {
            std::unique_lock guard (lock);
            changed.wait (guard, [this] { return filtered > 0 || stopping; });
            if (stopping)
                return;
            index = first;
        }
        const int count = counts[static_cast<std::size_t> (index)];
        try
        {
            const int room = converter.maxOutputSamples (count);
            // Doubling keeps reallocations rare: with 900 written, room 200 and a size of 1000,
            // the buffer grows to 2000, keeping its contents.
            if (written + room > destination.getNumSamples())
                destination.setSize (1, juce::jmax (written + room, 2 * destination.getNumSamples()), true, false, false);
            written += converter.interpolate (chunks[static_cast<std::size_t> (index)].getReadPointer (0),
                                              destination.getWritePointer (0) + written, count);
        }
        catch (...)
        {
            const std::scoped_lock guard (lock);
            // The chunk stays queued, so `queued` can't fall to 0 any more; waiting feeders wake
            // because they test `failure` too.
            failure = std::current_exception();
            changed.notify_all();
            return;
        }
        {
            const std::scoped_lock guard (lock);
            // The three change together so that first + filtered still names the filter's slot: 1
            // + 2 becomes 2 + 1.
            first = (first + 1) % kChunks;
            --queued;
            --filtered;
        }
        changed.notify_all();
    }
}
} // namespace tonescribe
