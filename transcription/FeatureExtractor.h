#pragma once

#include <onnxruntime_cxx_api.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tonescribe
{
/**
    Runs the feature model over a whole recording with ONNX Runtime: mono float samples at
    22050 Hz in, T = floor(N / 256) + 1 frames out. The model normalises over the whole input,
    so one run covers all of it. Its output is the mapped spectrum, kSpectrumBins floats per
    frame; stackFrame() turns one row into a feature frame of kFeatureFrameSize floats (264 bins
    x 8 harmonics, harmonic index fastest), so that the stacked frames, seven times larger, need
    not exist for the whole recording. Older models whose output is the stacked frames
    ("harmonic_stacking" [1, T, 264, 8]) run too: their rows are read back into the spectrum.
    Every ONNX Runtime failure throws Ort::Exception; nothing is caught here.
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
        during the call. Stores T in numFrames and returns T x kSpectrumBins floats, valid until the
        next call or destruction. Job thread.
    */
    const float* extractSpectrum (const float* samples, int numSamples, std::size_t& numFrames);

    /** extractSpectrum() with every row stacked: T x kFeatureFrameSize floats, valid until the next call. Job thread. */
    const float* extract (const float* samples, int numSamples, std::size_t& numFrames);

    /** Writes the feature frame of one spectrum row (kFeatureFrameSize floats, 0 where a harmonic
        lies outside the spectrum). Any thread; allocates nothing. */
    static void stackFrame (const float* spectrumRow, float* frame) noexcept;

    /** Any thread: makes a running extract() (and every later one) fail soon with Ort::Exception. */
    void terminate();

    /** The extracting thread, between runs: lets extract() run again after terminate(). */
    void allowRuns();

private:
    std::vector<Ort::Value> inputValues;
    /** Holds the last run's output, which owns the returned spectrum of a current model. */
    std::vector<Ort::Value> outputValues;
    std::array<std::int64_t, 3> inputShape { 1, 0, 1 };
    const char* inputName = "input_1";
    std::string outputName;
    Ort::MemoryInfo memoryInfo;
    Ort::SessionOptions sessionOptions;
    Ort::Session session;
    Ort::RunOptions runOptions;
    std::atomic<bool> terminated { false };
    /** True for an older model whose output is already stacked. */
    bool modelStacksFrames = false;
    /** The spectrum read back from an older model's output. */
    std::vector<float> spectrumCopy;
    /** extract()'s stacked frames; emptied by extractSpectrum(). */
    std::vector<float> stackedFrames;
};
} // namespace tonescribe
