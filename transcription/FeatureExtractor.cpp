#include "FeatureExtractor.h"

#include "OnnxRuntimeSupport.h"
#include "TranscriptionConstants.h"

#include <BinaryData.h>

namespace tonescribe
{
namespace
{
std::string firstOutputName (Ort::Session& session)
{
    Ort::AllocatorWithDefaultOptions allocator;
    return session.GetOutputNameAllocated (0, allocator).get();
}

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
} // namespace

FeatureExtractor::FeatureExtractor()
    : FeatureExtractor (BinaryData::features_model_ort, static_cast<std::size_t> (BinaryData::features_model_ortSize))
{
}

FeatureExtractor::FeatureExtractor (const void* modelData, std::size_t modelSize)
    : memoryInfo (makeCpuMemoryInfo()), sessionOptions (makeSingleThreadSessionOptions()),
      session (onnxRuntimeEnvironment(), modelData, modelSize, sessionOptions)
{
    outputName = firstOutputName (session);
    modelStacksFrames = outputIsStacked (session);
}

void FeatureExtractor::terminate()
{
    terminated = true;
    // ONNX Runtime reads this flag between the nodes of a run.
    runOptions.SetTerminate();
}

void FeatureExtractor::allowRuns()
{
    terminated = false;
    runOptions.UnsetTerminate();
}

void FeatureExtractor::stackFrame (const float* spectrumRow, float* frame) noexcept
{
    for (int bin = 0; bin < kContourBins; ++bin)
        for (int harmonic = 0; harmonic < kHarmonics; ++harmonic)
        {
            const int source = bin + kHarmonicShifts[harmonic];
            frame[bin * kHarmonics + harmonic] = source >= 0 && source < kSpectrumBins ? spectrumRow[source] : 0.0f;
        }
}

const float* FeatureExtractor::extractSpectrum (const float* samples, int numSamples, std::size_t& numFrames)
{
    if (terminated.load())
        throw Ort::Exception ("the feature model's run was terminated", ORT_FAIL);
    stackedFrames = {};
    inputShape = { 1, numSamples, 1 };
    inputValues.clear();
    // ONNX Runtime only reads an input tensor; the cast lets it wrap the caller's samples without a copy.
    inputValues.push_back (Ort::Value::CreateTensor<float> (
        memoryInfo, const_cast<float*> (samples), static_cast<std::size_t> (numSamples), inputShape.data(), inputShape.size()));

    const char* outputNames[] = { outputName.c_str() };
    auto outputs = session.Run (runOptions, &inputName, inputValues.data(), 1, outputNames, 1);
    outputValues = std::move (outputs);
    inputValues.clear();

    const auto shape = outputValues.front().GetTensorTypeAndShapeInfo().GetShape();
    numFrames = static_cast<std::size_t> (shape.at (1));
    if (! modelStacksFrames)
    {
        spectrumCopy = {};
        return outputValues.front().GetTensorData<float>();
    }

    const float* frames = outputValues.front().GetTensorData<float>();
    spectrumCopy.resize (numFrames * kSpectrumBins);
    for (std::size_t t = 0; t < numFrames; ++t)
        unstackFrame (frames + t * kFeatureFrameSize, spectrumCopy.data() + t * kSpectrumBins);
    outputValues.clear();
    return spectrumCopy.data();
}

const float* FeatureExtractor::extract (const float* samples, int numSamples, std::size_t& numFrames)
{
    const float* spectrum = extractSpectrum (samples, numSamples, numFrames);
    stackedFrames.resize (numFrames * kFeatureFrameSize);
    for (std::size_t t = 0; t < numFrames; ++t)
        stackFrame (spectrum + t * kSpectrumBins, stackedFrames.data() + t * kFeatureFrameSize);
    return stackedFrames.data();
}
} // namespace tonescribe
