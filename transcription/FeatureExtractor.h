#pragma once

#include <onnxruntime_cxx_api.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tonescribe
{
/**
    Runs the feature model over a recording with ONNX Runtime: mono float samples at 22050 Hz in,
    T = floor(N / 256) + 1 frames out. The model gives each frame's levels in dB (kSpectrumBins
    floats) and its learned scale and offset; a frame's levels depend only on the samples within
    a few seconds of it, so a long recording is run in overlapping parts, on several threads at
    once, and the frames are joined. The extractor then normalises the levels by their minimum
    and maximum over the whole recording and applies the scale and offset: the mapped spectrum.
    stackFrame() turns one of its rows into a feature frame of kFeatureFrameSize floats (264 bins
    x 8 harmonics, harmonic index fastest), so that the stacked frames, seven times larger, need
    not exist for the whole recording. Older models whose one output is the stacked frames
    ("harmonic_stacking" [1, T, 264, 8]) run too, in one run over the whole recording.
    Every ONNX Runtime failure throws Ort::Exception; nothing is caught here.
    One caller thread at a time (the transcription job); the parts' threads are its own.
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
        during the call, on up to numThreads threads (the calling one among them). Stores T in
        numFrames and returns T x kSpectrumBins floats of the mapped spectrum, valid until the next
        call, release() or destruction. The result does not depend on numThreads. Job thread.
    */
    const float* extractSpectrum (const float* samples, int numSamples, std::size_t& numFrames, int numThreads = 1);

    /** Frees the last result. Job thread. */
    void release();

    /** Receives rows [firstFrame, firstFrame + numRows) of the mapped spectrum of a recording of
        numFrames frames: numRows x kSpectrumBins floats, valid during the call. */
    using SpectrumRowsConsumer =
        std::function<void (std::size_t firstFrame, std::size_t numRows, std::size_t numFrames, const float* rows)>;

    /**
        The rows of extractSpectrum(), handed to `consume` block by block in order on the calling
        thread. A recording of one run, or of at most maxHeldFrames frames, is one block after its runs
        (extractSpectrum()); a longer one is never held whole: it is run twice, first for the range of
        its levels (which every row's normalisation needs), then up to numThreads parts at a time, each
        group one block. Every block after the first begins with the last `overlapRows` rows of the one
        before. The rows are those of extractSpectrum(), bit for bit. An exception from `consume` ends
        the call. Job thread.
    */
    void streamSpectrum (const float* samples, int numSamples, int numThreads, std::size_t overlapRows, std::size_t maxHeldFrames,
                         const SpectrumRowsConsumer& consume);

    /** Samples of the recording whose frames one run of the model yields at most, when the recording
        is longer than a run; a multiple of kPartAlignment. */
    static constexpr int kPartSamples = 1 << 21;
    /** The shortest part that more threads split a recording into (about 24 s), so that the context
        each part reads costs less than a third of its own samples; a multiple of kPartAlignment. */
    static constexpr int kMinPartSamples = 1 << 19;
    /** Samples that the parts running at once hold together at most, beyond the shortest parts: more
        threads run shorter parts in about the working memory of fewer threads. */
    static constexpr int kSamplesInFlight = 4 * kPartSamples;
    /** Samples before and after a part that its run reads as well, so that every frame of the part
        has all the samples it depends on (about 2.7 s either side); a multiple of kPartAlignment. */
    static constexpr int kPartContextSamples = 5 * 16384;
    /** Parts start on multiples of this, so that every halving of the rate and every block of the
        model's matrix products falls on the samples it falls on in a run over the whole recording. */
    static constexpr int kPartAlignment = 16384;
    /** At most this many parts run at once, each with its own working memory. */
    static constexpr int kMaxPartThreads = 16;

    /** Samples of each part (the last one aside) when numThreads threads run a recording of numSamples:
        enough parts for every thread, within kMinPartSamples .. kPartSamples and kSamplesInFlight. */
    static int partSamplesFor (int numSamples, int numThreads) noexcept;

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
    /** Holds an older model's output, read back into spectrumRows. */
    std::vector<Ort::Value> outputValues;
    std::array<std::int64_t, 3> inputShape { 1, 0, 1 };
    const char* inputName = "input_1";
    std::vector<std::string> outputNames;
    /** The strings of outputNames, as Session::Run takes them. */
    std::vector<const char*> outputNamePointers;
    Ort::MemoryInfo memoryInfo;
    /** Shared with every other extractor of the process over the same model bytes. */
    std::shared_ptr<Ort::Session> sharedSession;
    Ort::Session& session;
    Ort::RunOptions runOptions;
    /** runOptions that also give the library's memory back at the end of the run. */
    Ort::RunOptions lastPartRunOptions;
    std::atomic<bool> terminated { false };
    /** True for an older model whose output is already stacked. */
    bool modelStacksFrames = false;
    /** The mapped spectrum of the last run, T x kSpectrumBins. */
    std::unique_ptr<float[]> spectrumRows;
    std::size_t numSpectrumValues = 0;
    /** extract()'s stacked frames; emptied by extractSpectrum(). */
    std::vector<float> stackedFrames;

    /** Makes spectrumRows hold numFrames rows, whatever their values. */
    void allocateSpectrumRows (std::size_t numFrames);
    void runStackingModel (const float* samples, int numSamples, std::size_t numFrames);
    void runLevelModel (const float* samples, int numSamples, std::size_t numFrames, int numThreads);
};
} // namespace tonescribe
