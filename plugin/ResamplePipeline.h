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
    Runs a Downsampler over mono chunks, in the order they come, on two threads of its own: one
    low-passes a chunk (Downsampler::filter()) while the other interpolates the one before
    (Downsampler::interpolate()) into a buffer that it grows as needed, and the thread that
    decodes and mixes the file meanwhile goes on with the next. The samples are those of
    Downsampler::process() on one thread. The converter, the destination and the count of
    samples written are this object's until drain() returns or it is destroyed.
*/
class ResamplePipeline
{
public:
    /** Starts the threads. Chunks hold up to chunkFrames samples. Throws std::bad_alloc or std::system_error. */
    ResamplePipeline (Downsampler& converter, juce::AudioBuffer<float>& destination, int& written, int chunkFrames);

    /** Stops the threads after the chunks they are at; chunks not yet resampled are dropped. */
    ~ResamplePipeline();

    ResamplePipeline (const ResamplePipeline&) = delete;
    ResamplePipeline& operator= (const ResamplePipeline&) = delete;

    /** Room for the next chunk's samples; waits while every chunk is in the pipeline. Feeding thread. */
    float* nextChunk();

    /** Queues the first `count` samples of the chunk from nextChunk(). Rethrows what stopped the
        pipeline (std::bad_alloc when the destination could not grow). Feeding thread. */
    void submit (int count);

    /** Waits until every queued chunk is resampled, then rethrows what stopped the pipeline, if
        anything did. Feeding thread. */
    void drain();

private:
    static constexpr int kChunks = 4;

    Downsampler& converter;
    juce::AudioBuffer<float>& destination;
    int& written;
    std::array<juce::AudioBuffer<float>, kChunks> chunks;
    std::array<int, kChunks> counts {};
    /** Chunks [first, first + queued) modulo kChunks are in the pipeline, the first `filtered` of
        them low-passed. */
    int first = 0;
    int queued = 0;
    int filtered = 0;
    bool stopping = false;
    std::exception_ptr failure;
    std::mutex lock;
    std::condition_variable changed;
    std::thread filterThread;
    std::thread interpolateThread;

    void runFilter();
    void runInterpolation();
    void rethrowFailure();
};
} // namespace tonescribe
