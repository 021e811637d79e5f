/*
 * Hands mono chunks from a feeding thread to one worker through a ring of three buffers. The
 * feeder repeats nextChunk() and submit(), then calls drain(); run() converts the oldest chunk,
 * appends the result to the destination and frees the slot. The mutex covers the ring's state but
 * not the conversion, so filling and resampling overlap.
 */
#include "ResampleThread.h"

namespace tonescribe
{
ResampleThread::ResampleThread (Downsampler& converterToUse, juce::AudioBuffer<float>& destinationToGrow, int& samplesWritten,
                                int chunkFrames)
    : converter (converterToUse), destination (destinationToGrow), written (samplesWritten)
{
    for (auto& chunk : chunks)
        chunk.setSize (1, chunkFrames);
    // Started after the chunks are allocated, so an allocation that throws leaves no thread to
    // join.
    worker = std::thread ([this] { run(); });
}

ResampleThread::~ResampleThread()
{
    {
        // Set under the lock, so the worker can't miss the notification between testing its
        // condition and going to sleep.
        const std::scoped_lock guard (lock);
        stopping = true;
    }
    changed.notify_all();
    worker.join();
}

float* ResampleThread::nextChunk()
{
    std::unique_lock guard (lock);
    changed.wait (guard, [this] { return queued < kChunks || failure != nullptr; });
    rethrowFailure();
    return chunks[static_cast<std::size_t> ((first + queued) % kChunks)].getWritePointer (0);
}

void ResampleThread::submit (int count)
{
    {
        const std::scoped_lock guard (lock);
        rethrowFailure();
        counts[static_cast<std::size_t> ((first + queued) % kChunks)] = count;
        ++queued;
    }
    changed.notify_all();
}

void ResampleThread::drain()
{
    std::unique_lock guard (lock);
    changed.wait (guard, [this] { return queued == 0 || failure != nullptr; });
    rethrowFailure();
}

void ResampleThread::rethrowFailure()
{
    if (failure != nullptr)
        std::rethrow_exception (failure);
}

void ResampleThread::run()
{
    for (;;)
    {
        int index = 0;
        {
            std::unique_lock guard (lock);
            changed.wait (guard, [this] { return queued > 0 || stopping; });
            if (stopping)
                return;
            index = first;
        }
        // Read without the lock: the slot isn't offered to the feeder again until `queued` drops
        // below.
        const int count = counts[static_cast<std::size_t> (index)];
        try
        {
            const int room = converter.maxOutputSamples (count);
            // With 500 written, room 700 and a size of 550, doubling gives only 1100, so the
            // needed 1200 wins.
            if (written + room > destination.getNumSamples())
                destination.setSize (1, juce::jmax (written + room, 2 * destination.getNumSamples()), true, false, false);
            written += converter.process (chunks[static_cast<std::size_t> (index)].getReadPointer (0),
                                          destination.getWritePointer (0) + written, count);
        }
        catch (...)
        {
            const std::scoped_lock guard (lock);
            // Kept for the feeder to rethrow; an exception leaving the thread function would end
            // the process.
            failure = std::current_exception();
            changed.notify_all();
            return;
        }
        {
            const std::scoped_lock guard (lock);
            first = (first + 1) % kChunks;
            --queued;
        }
        changed.notify_all();
    }
}
} // namespace tonescribe
