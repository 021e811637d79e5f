#include "FeatureRun.h"

#include "transcription/OnnxRuntimeSupport.h"

#include <array>
#include <filesystem>

namespace tonescribe
{
FeatureRunResult runFeatureModel (Ort::Env& env, const std::string& modelPath, std::vector<float>& samples)
{
    auto options = makeSingleThreadSessionOptions();
    const std::filesystem::path modelFile (modelPath);
    Ort::Session session (env, modelFile.c_str(), options);

    const auto memory = makeCpuMemoryInfo();
    const std::array<int64_t, 3> inputShape { 1, static_cast<int64_t> (samples.size()), 1 };
    auto input = Ort::Value::CreateTensor<float> (memory, samples.data(), samples.size(), inputShape.data(), inputShape.size());

    const char* inputNames[] = { "input_1" };
    // The model's one output: "feature_levels" [1, T, 309], or "harmonic_stacking" [1, T, 264, 8] in older models.
    Ort::AllocatorWithDefaultOptions allocator;
    const auto outputName = session.GetOutputNameAllocated (0, allocator);
    const char* outputNames[] = { outputName.get() };
    auto outputs = session.Run (Ort::RunOptions {}, inputNames, &input, 1, outputNames, 1);

    const auto info = outputs.front().GetTensorTypeAndShapeInfo();
    FeatureRunResult result;
    result.shape = info.GetShape();
    const auto* data = outputs.front().GetTensorData<float>();
    result.values.assign (data, data + info.GetElementCount());
    return result;
}
} // namespace tonescribe
