#pragma once

#include "Downsampler.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace tonescribe
{
/**
    Runs a Downsampler over mono chunks on a thread of its own, in the order they come, appending
    its output to a buffer that it grows as needed: the thread that decodes and mixes a file hands
    a chunk over and goes on with the next while this one is resampled. The samples are those of
    the same calls on one thread. The converter, the destination and the count of samples written
    are this object's until drain() returns or it is destroyed.
*/
class ResampleThread
{
public:
    /** Starts the thread. Chunks hold up to chunkFrames samples. Throws std::bad_alloc or std::system_error. */
    ResampleThread (Downsampler& converter, juce::AudioBuffer<float>& destination, int& written, int chunkFrames);

    /** Stops the thread after the chunk it is at; chunks not yet resampled are dropped. */
    ~ResampleThread();

    ResampleThread (const ResampleThread&) = delete;
    ResampleThread& operator= (const ResampleThread&) = delete;

    /** Room for the next chunk's samples; waits while every chunk is still queued. Feeding thread. */
    float* nextChunk();

    /** Queues the first `count` samples of the chunk from nextChunk(). Rethrows what stopped the
        thread (std::bad_alloc when the destination could not grow). Feeding thread. */
    void submit (int count);

    /** Waits until every queued chunk is resampled, then rethrows what stopped the thread, if
        anything did. Feeding thread. */
    void drain();

private:
    static constexpr int kChunks = 3;

    Downsampler& converter;
    juce::AudioBuffer<float>& destination;
    int& written;
    std::array<juce::AudioBuffer<float>, kChunks> chunks;
    std::array<int, kChunks> counts {};
    /** Chunks [first, first + queued) modulo kChunks wait to be resampled, the first one maybe now. */
    int first = 0;
    int queued = 0;
    bool stopping = false;
    std::exception_ptr failure;
    std::mutex lock;
    std::condition_variable changed;
    std::thread worker;

    void run();
    void rethrowFailure();
};
} // namespace tonescribe
