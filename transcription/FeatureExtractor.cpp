#include "FeatureExtractor.h"

#include "OnnxRuntimeSupport.h"

#include <BinaryData.h>

namespace tonescribe
{
FeatureExtractor::FeatureExtractor()
    : FeatureExtractor (BinaryData::features_model_ort, static_cast<std::size_t> (BinaryData::features_model_ortSize))
{
}

FeatureExtractor::FeatureExtractor (const void* modelData, std::size_t modelSize)
    : memoryInfo (makeCpuMemoryInfo()), sessionOptions (makeSingleThreadSessionOptions()),
      session (onnxRuntimeEnvironment(), modelData, modelSize, sessionOptions)
{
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

const float* FeatureExtractor::extract (const float* samples, int numSamples, std::size_t& numFrames)
{
    if (terminated.load())
        throw Ort::Exception ("the feature model's run was terminated", ORT_FAIL);
    inputShape = { 1, numSamples, 1 };
    inputValues.clear();
    // ONNX Runtime only reads an input tensor; the cast lets it wrap the caller's samples without a copy.
    inputValues.push_back (Ort::Value::CreateTensor<float> (
        memoryInfo, const_cast<float*> (samples), static_cast<std::size_t> (numSamples), inputShape.data(), inputShape.size()));

    auto outputs = session.Run (runOptions, &inputName, inputValues.data(), 1, &outputName, 1);
    outputValues = std::move (outputs);

    const auto shape = outputValues.front().GetTensorTypeAndShapeInfo().GetShape();
    numFrames = static_cast<std::size_t> (shape.at (1));
    inputValues.clear();
    return outputValues.front().GetTensorData<float>();
}
} // namespace tonescribe
