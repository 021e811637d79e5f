#pragma once

#include <onnxruntime_cxx_api.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tonescribe
{
/**
    Runs the feature model over a whole recording with ONNX Runtime: mono float samples at
    22050 Hz in, T = floor(N / 256) + 1 frames of kFeatureFrameSize floats out (264 bins x 8
    harmonics, harmonic index fastest). The model normalises over the whole input, so one run
    covers all of it. Every ONNX Runtime failure throws Ort::Exception; nothing is caught here.
    One thread at a time (the transcription job); the run itself starts no threads.
*/
class FeatureExtractor
{
public:
    /** Session from the embedded feature model. Thread that builds the engine. */
    FeatureExtractor();

    /** Session from the given model bytes (ORT or ONNX format), which need to live only during the call. */
    FeatureExtractor (const void* modelData, std::size_t modelSize);

    /**
        Runs the model over numSamples samples, which are wrapped, not copied, and must stay valid
        during the call. Stores T in numFrames and returns T x kFeatureFrameSize floats, valid until
        the next call or destruction. Job thread.
    */
    const float* extract (const float* samples, int numSamples, std::size_t& numFrames);

    /** Any thread: makes a running extract() (and every later one) fail soon with Ort::Exception. */
    void terminate();

    /** The extracting thread, between runs: lets extract() run again after terminate(). */
    void allowRuns();

private:
    std::vector<Ort::Value> inputValues;
    /** Holds the last run's output, which owns the returned features. */
    std::vector<Ort::Value> outputValues;
    std::array<std::int64_t, 3> inputShape { 1, 0, 1 };
    const char* inputName = "input_1";
    const char* outputName = "harmonic_stacking";
    Ort::MemoryInfo memoryInfo;
    Ort::SessionOptions sessionOptions;
    Ort::Session session;
    Ort::RunOptions runOptions;
    std::atomic<bool> terminated { false };
};
} // namespace tonescribe
