#include "FeatureExtractor.h"

#include "OnnxRuntimeSupport.h"
#include "ParallelRun.h"
#include "TranscriptionConstants.h"

#include <BinaryData.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

namespace tonescribe
{
namespace
{
bool outputIsStacked (Ort::Session& session)
{
    return session.GetOutputTypeInfo (0).GetTensorTypeAndShapeInfo().GetDimensionsCount() == 4;
}

/** Every spectrum bin of a stacked frame: bins 0 .. 263 in harmonic 1 (shift 0), the rest above them in harmonic 2 or 3. */
void unstackFrame (const float* frame, float* spectrumRow) noexcept
{
    for (int bin = 0; bin < kSpectrumBins; ++bin)
    {
        int harmonic = 1;
        while (bin - kHarmonicShifts[harmonic] >= kContourBins)
            ++harmonic;
        spectrumRow[bin] = frame[(bin - kHarmonicShifts[harmonic]) * kHarmonics + harmonic];
    }
}

/** Levels that span less than this many dB are a constant level (silence) and map to 0. */
constexpr float kSilentRangeDb = 1e-3f;

/** A slice of the levels gets at least this many values, so that a short recording stays on one thread. */
constexpr std::size_t kMinValuesPerThread = 1 << 18;

/**
    The feature model's normalisation and affine step, in place on [begin, end), for levels whose
    range over the whole recording is [minimum, highest]: (level - min) / max (peak, 1e-3), 0 when
    the peak is below 1e-3, then times scale plus offset, each operation rounded on its own as the
    inference library rounds it (this code is built without contraction of multiply and add: no
    target here has fused multiply-add enabled for it).
*/
void mapLevels (float* begin, float* end, float minimum, float highest, float scale, float offset) noexcept
{
    // Subtracting the minimum is monotonic, so the largest difference is that of the largest level.
    const float peak = highest - minimum;
    const bool silent = peak < kSilentRangeDb;
    const float divisor = std::max (peak, kSilentRangeDb);
    for (auto* value = begin; value != end; ++value)
    {
        const float shifted = *value - minimum;
        const float normalised = silent ? 0.0f : shifted / divisor;
        const float scaled = normalised * scale;
        *value = scaled + offset;
    }
}

/** The least and the largest of the slices' least and largest values. */
std::pair<float, float> combinedRange (const std::vector<std::pair<float, float>>& ranges) noexcept
{
    auto [minimum, maximum] = ranges.front();
    for (const auto& [lowest, highest] : ranges)
    {
        minimum = std::min (minimum, lowest);
        maximum = std::max (maximum, highest);
    }
    return { minimum, maximum };
}

/** mapLevels() over the levels of the whole recording, on up to numThreads threads, each over a
    slice of its own; the result is the same for any number. */
void normaliseAndMap (float* levels, std::size_t numValues, float scale, float offset, int numThreads)
{
    if (numValues == 0)
        return;
    const std::size_t slices =
        std::clamp<std::size_t> (numValues / kMinValuesPerThread, 1, static_cast<std::size_t> (std::max (numThreads, 1)));
    const auto slice = [&] (std::size_t index) {
        return std::pair { levels + numValues * index / slices, levels + numValues * (index + 1) / slices };
    };

    std::vector<std::pair<float, float>> ranges (slices);
    runInParallel (slices,
                   [&] (std::size_t index)
                   {
                       const auto [begin, end] = slice (index);
                       const auto [lowest, highest] = std::minmax_element (begin, end);
                       ranges[index] = { *lowest, *highest };
                   });
    const auto range = combinedRange (ranges);
    runInParallel (slices,
                   [&] (std::size_t index)
                   {
                       const auto [begin, end] = slice (index);
                       mapLevels (begin, end, range.first, range.second, scale, offset);
                   });
}

static_assert (FeatureExtractor::kPartSamples % FeatureExtractor::kPartAlignment == 0 &&
               FeatureExtractor::kMinPartSamples % FeatureExtractor::kPartAlignment == 0 &&
               FeatureExtractor::kMinPartSamples <= FeatureExtractor::kPartSamples);

/** One run of the model: samples [inputBegin, inputEnd) of the recording, frames [firstFrame, endFrame) of it kept. */
struct Part
{
    int inputBegin = 0, inputEnd = 0;
    std::size_t firstFrame = 0, endFrame = 0;
};

std::vector<Part> partsOf (int numSamples, std::size_t numFrames, int length)
{
    constexpr int context = FeatureExtractor::kPartContextSamples;
    if (numSamples <= length + 2 * context)
        return { Part { 0, numSamples, 0, numFrames } };

    std::vector<Part> parts;
    for (int begin = 0; begin < numSamples; begin += length)
    {
        Part part;
        const int end = std::min (numSamples, begin + length);
        part.inputEnd = std::min (numSamples, end + context);
        // The last part reads back far enough to be as long as the others, so that the library runs
        // every part with the same kind of matrix products.
        const int earliest = std::min (begin - context, part.inputEnd - length - context);
        part.inputBegin = std::max (0, earliest / FeatureExtractor::kPartAlignment * FeatureExtractor::kPartAlignment);
        part.firstFrame = static_cast<std::size_t> (begin / kHopSize);
        part.endFrame = end == numSamples ? numFrames : static_cast<std::size_t> (end / kHopSize);
        parts.push_back (part);
    }
    return parts;
}

/** What a run of the level model needs of the extractor. */
struct LevelRunner
{
    Ort::Session& session;
    const Ort::MemoryInfo& memoryInfo;
    const char* inputName;
    const std::vector<const char*>& outputNames;
    Ort::RunOptions& runOptions;
    /** runOptions that also give the library's memory back at the end of the run. */
    Ort::RunOptions& releasingRunOptions;
};

/** Parts that run at once: at most FeatureExtractor::kMaxPartThreads, and no more than there are. */
std::size_t workersFor (std::size_t numParts, int numThreads)
{
    return std::min<std::size_t> (numParts,
                                  static_cast<std::size_t> (std::clamp (numThreads, 1, FeatureExtractor::kMaxPartThreads)));
}

/**
    Runs the model over parts [first, end), up to numWorkers at once (Session::Run may be called from
    several threads), and calls take (part index, the run's levels from the part's first frame on,
    the scale and offset for the part at the recording's start or else nullptr) on the runs' threads.
    With releaseAtEnd the run of the recording's last part gives the library's memory back.
    Rethrows the first failure, after the other runs have stopped.
*/
template <typename Take>
void runParts (const LevelRunner& runner, const float* samples, const std::vector<Part>& parts, std::size_t first,
               std::size_t end, std::size_t numWorkers, bool releaseAtEnd, Take&& take)
{
    std::atomic<std::size_t> nextPart { first };
    std::mutex failureLock;
    std::exception_ptr failure;
    const auto runAll = [&]
    {
        for (std::size_t index; (index = nextPart++) < end;)
        {
            const auto& part = parts[index];
            try
            {
                const std::array<std::int64_t, 3> shape { 1, part.inputEnd - part.inputBegin, 1 };
                // ONNX Runtime only reads an input tensor; the cast lets it wrap the caller's samples.
                auto input = Ort::Value::CreateTensor<float> (runner.memoryInfo, const_cast<float*> (samples + part.inputBegin),
                                                              static_cast<std::size_t> (shape[1]), shape.data(), shape.size());
                const bool release = releaseAtEnd && index + 1 == parts.size();
                auto outputs = runner.session.Run (release ? runner.releasingRunOptions : runner.runOptions, &runner.inputName,
                                                   &input, 1, runner.outputNames.data(), runner.outputNames.size());
                const float* levels = outputs[0].GetTensorData<float>();
                const auto firstRunFrame = static_cast<std::size_t> (part.inputBegin / kHopSize);
                take (index, levels + (part.firstFrame - firstRunFrame) * kSpectrumBins,
                      index == 0 ? outputs[1].GetTensorData<float>() : nullptr);
            }
            catch (...)
            {
                const std::scoped_lock lock (failureLock);
                if (! failure)
                    failure = std::current_exception();
                nextPart = end;
            }
        }
    };
    runInParallel (std::min (numWorkers, end - first), [&runAll] (std::size_t) { runAll(); });
    if (failure)
        std::rethrow_exception (failure);
}
} // namespace

FeatureExtractor::FeatureExtractor()
    : FeatureExtractor (BinaryData::features_model_ort, static_cast<std::size_t> (BinaryData::features_model_ortSize))
{
}

FeatureExtractor::FeatureExtractor (const void* modelData, std::size_t modelSize)
    : memoryInfo (makeCpuMemoryInfo()), sharedSession (sharedSingleThreadSession (modelData, modelSize)), session (*sharedSession)
{
    Ort::AllocatorWithDefaultOptions allocator;
    for (std::size_t i = 0; i < session.GetOutputCount(); ++i)
        outputNames.emplace_back (session.GetOutputNameAllocated (i, allocator).get());
    for (const auto& name : outputNames)
        outputNamePointers.push_back (name.c_str());
    modelStacksFrames = outputIsStacked (session);
    // The session has no memory arena (see makeSingleThreadSessionOptions): what a run allocates goes
    // back at its end, so no run's working memory stays with the instance.
}

int FeatureExtractor::partSamplesFor (int numSamples, int numThreads) noexcept
{
    const auto threads = static_cast<std::int64_t> (std::clamp (numThreads, 1, kMaxPartThreads));
    const auto samples = static_cast<std::int64_t> (std::max (numSamples, 1));
    const std::int64_t share = (samples + threads - 1) / threads;
    const std::int64_t sharePart = (share + kPartAlignment - 1) / kPartAlignment * kPartAlignment;
    const std::int64_t budgetPart = kSamplesInFlight / threads / kPartAlignment * kPartAlignment;
    return static_cast<int> (std::clamp<std::int64_t> (std::min (sharePart, budgetPart), kMinPartSamples, kPartSamples));
}

void FeatureExtractor::terminate()
{
    terminated = true;
    // ONNX Runtime reads this flag between the nodes of a run.
    runOptions.SetTerminate();
    lastPartRunOptions.SetTerminate();
}

void FeatureExtractor::allowRuns()
{
    terminated = false;
    runOptions.UnsetTerminate();
    lastPartRunOptions.UnsetTerminate();
}

void FeatureExtractor::stackFrame (const float* spectrumRow, float* frame) noexcept
{
    // The row between zeros, as far as the lowest and highest shifts reach past it: then every
    // value is a plain copy, without a test per value.
    constexpr int below = -kHarmonicShifts[0];
    constexpr int above = kContourBins + kHarmonicShifts[kHarmonics - 1] - kSpectrumBins;
    static_assert (below >= 0 && above >= 0);
    std::array<float, below + kSpectrumBins + above> padded {};
    std::copy_n (spectrumRow, kSpectrumBins, padded.begin() + below);
    for (int bin = 0; bin < kContourBins; ++bin)
    {
        const float* source = padded.data() + below + bin;
        float* stacked = frame + bin * kHarmonics;
        for (int harmonic = 0; harmonic < kHarmonics; ++harmonic)
            stacked[harmonic] = source[kHarmonicShifts[harmonic]];
    }
}

const float* FeatureExtractor::extractSpectrum (const float* samples, int numSamples, std::size_t& numFrames, int numThreads)
{
    if (terminated.load())
        throw Ort::Exception ("the feature model's run was terminated", ORT_FAIL);
    stackedFrames = std::vector<float>();
    if (numSamples <= 0)
        throw Ort::Exception ("the feature model needs at least one sample", ORT_INVALID_ARGUMENT);
    const auto frames = static_cast<std::size_t> (numSamples / kHopSize) + 1;
    if (modelStacksFrames)
        runStackingModel (samples, numSamples, frames);
    else
        runLevelModel (samples, numSamples, frames, numThreads);
    numFrames = frames;
    return spectrumRows.get();
}

void FeatureExtractor::release()
{
    spectrumRows.reset();
    numSpectrumValues = 0;
    // Assigned a new vector, not {}: that would keep the capacity (tens of MB for a long recording).
    stackedFrames = std::vector<float>();
    outputValues.clear();
}

void FeatureExtractor::allocateSpectrumRows (std::size_t numFrames)
{
    const auto values = numFrames * kSpectrumBins;
    if (values == numSpectrumValues)
        return;
    spectrumRows.reset();
    numSpectrumValues = 0;
    // Not filled: the runs write every value, each part its own rows on its own thread, where the
    // memory's pages are first touched too, rather than all of them here on one.
    spectrumRows.reset (new float[values]);
    numSpectrumValues = values;
}

void FeatureExtractor::runStackingModel (const float* samples, int numSamples, std::size_t numFrames)
{
    inputShape = { 1, numSamples, 1 };
    inputValues.clear();
    // ONNX Runtime only reads an input tensor; the cast lets it wrap the caller's samples without a copy.
    inputValues.push_back (Ort::Value::CreateTensor<float> (
        memoryInfo, const_cast<float*> (samples), static_cast<std::size_t> (numSamples), inputShape.data(), inputShape.size()));
    const char* names[] = { outputNames.front().c_str() };
    auto outputs = session.Run (runOptions, &inputName, inputValues.data(), 1, names, 1);
    outputValues = std::move (outputs);
    inputValues.clear();

    const float* frames = outputValues.front().GetTensorData<float>();
    allocateSpectrumRows (numFrames);
    for (std::size_t t = 0; t < numFrames; ++t)
        unstackFrame (frames + t * kFeatureFrameSize, spectrumRows.get() + t * kSpectrumBins);
    outputValues.clear();
}

void FeatureExtractor::runLevelModel (const float* samples, int numSamples, std::size_t numFrames, int numThreads)
{
    const auto parts = partsOf (numSamples, numFrames, partSamplesFor (numSamples, numThreads));
    allocateSpectrumRows (numFrames);
    std::array<float, 2> affine {};

    // Each part writes its own rows.
    const LevelRunner runner { session, memoryInfo, inputName, outputNamePointers, runOptions, lastPartRunOptions };
    runParts (runner, samples, parts, 0, parts.size(), workersFor (parts.size(), numThreads), parts.size() > 1,
              [&] (std::size_t index, const float* kept, const float* runAffine)
              {
                  const auto& part = parts[index];
                  std::copy (kept, kept + (part.endFrame - part.firstFrame) * kSpectrumBins,
                             spectrumRows.get() + part.firstFrame * kSpectrumBins);
                  if (runAffine != nullptr)
                      std::copy_n (runAffine, 2, affine.begin());
              });

    normaliseAndMap (spectrumRows.get(), numSpectrumValues, affine[0], affine[1], numThreads);
}

const float* FeatureExtractor::extract (const float* samples, int numSamples, std::size_t& numFrames)
{
    const float* spectrum = extractSpectrum (samples, numSamples, numFrames);
    stackedFrames.resize (numFrames * kFeatureFrameSize);
    for (std::size_t t = 0; t < numFrames; ++t)
        stackFrame (spectrum + t * kSpectrumBins, stackedFrames.data() + t * kFeatureFrameSize);
    return stackedFrames.data();
}

void FeatureExtractor::streamSpectrum (const float* samples, int numSamples, int numThreads, std::size_t overlapRows,
                                       std::size_t maxHeldFrames, const SpectrumRowsConsumer& consume)
{
    if (terminated.load())
        throw Ort::Exception ("the feature model's run was terminated", ORT_FAIL);
    if (numSamples <= 0)
        throw Ort::Exception ("the feature model needs at least one sample", ORT_INVALID_ARGUMENT);
    const auto numFrames = static_cast<std::size_t> (numSamples / kHopSize) + 1;
    const auto parts = partsOf (numSamples, numFrames, partSamplesFor (numSamples, numThreads));
    if (modelStacksFrames || parts.size() == 1 || numFrames <= maxHeldFrames)
    {
        std::size_t frames = 0;
        const float* rows = extractSpectrum (samples, numSamples, frames, numThreads);
        consume (0, frames, frames, rows);
        return;
    }

    release();
    const auto numWorkers = workersFor (parts.size(), numThreads);
    const LevelRunner runner { session, memoryInfo, inputName, outputNamePointers, runOptions, lastPartRunOptions };

    // First run: the range of the levels over the whole recording, and the model's scale and offset.
    std::vector<std::pair<float, float>> ranges (parts.size());
    std::array<float, 2> affine {};
    runParts (runner, samples, parts, 0, parts.size(), numWorkers, false,
              [&] (std::size_t index, const float* kept, const float* runAffine)
              {
                  const auto [lowest, highest] =
                      std::minmax_element (kept, kept + (parts[index].endFrame - parts[index].firstFrame) * kSpectrumBins);
                  ranges[index] = { *lowest, *highest };
                  if (runAffine != nullptr)
                      std::copy_n (runAffine, 2, affine.begin());
              });
    const auto [minimum, highest] = combinedRange (ranges);

    // Second run, one group of parts at a time: the same runs give the same levels, now mapped.
    // The block holds the overlap rows of the block before (already mapped), then the group's rows.
    std::vector<float> block;
    std::size_t overlap = 0;
    for (std::size_t first = 0; first < parts.size(); first += numWorkers)
    {
        const auto end = std::min (parts.size(), first + numWorkers);
        const auto groupFirstFrame = parts[first].firstFrame;
        const auto blockRows = overlap + parts[end - 1].endFrame - groupFirstFrame;
        if (overlap > 0)
            std::copy (block.end() - static_cast<std::ptrdiff_t> (overlap * kSpectrumBins), block.end(), block.begin());
        block.resize (blockRows * kSpectrumBins);
        float* groupRows = block.data() + overlap * kSpectrumBins;
        runParts (runner, samples, parts, first, end, numWorkers, true,
                  [&] (std::size_t index, const float* kept, const float*)
                  {
                      const auto& part = parts[index];
                      std::copy (kept, kept + (part.endFrame - part.firstFrame) * kSpectrumBins,
                                 groupRows + (part.firstFrame - groupFirstFrame) * kSpectrumBins);
                  });
        mapLevels (groupRows, block.data() + block.size(), minimum, highest, affine[0], affine[1]);
        consume (groupFirstFrame - overlap, blockRows, numFrames, block.data());
        overlap = std::min (overlapRows, blockRows);
    }
}
} // namespace tonescribe
