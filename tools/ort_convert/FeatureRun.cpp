/*
 * Runs a model once over a whole sample buffer and returns its outputs as plain vectors. The
 * session lives only for the call, so each call loads the model again. The first output keeps its
 * shape, while the others are flattened into one list.
 */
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
    // The tensor borrows the caller's buffer instead of copying it, so samples must not be resized
    // before Run returns.
    auto input = Ort::Value::CreateTensor<float> (memory, samples.data(), samples.size(), inputShape.data(), inputShape.size());

    const char* inputNames[] = { "input_1" };
    // The first output holds the frames: "level_db" [1, T, 309], or "harmonic_stacking" [1, T, 264, 8]
    // in older models. Any further output is small ("feature_affine" [2]).
    Ort::AllocatorWithDefaultOptions allocator;
    // These own the name strings that outputNames points to, so they must live until Run is done.
    // Growing the vector moves the owners but not the strings.
    std::vector<Ort::AllocatedStringPtr> names;
    std::vector<const char*> outputNames;
    for (std::size_t i = 0; i < session.GetOutputCount(); ++i)
    {
        names.push_back (session.GetOutputNameAllocated (i, allocator));
        outputNames.push_back (names.back().get());
    }
    auto outputs = session.Run (Ort::RunOptions {}, inputNames, &input, 1, outputNames.data(), outputNames.size());

    const auto info = outputs.front().GetTensorTypeAndShapeInfo();
    FeatureRunResult result;
    result.shape = info.GetShape();
    const auto* data = outputs.front().GetTensorData<float>();
    // Copied, because the tensor's memory is freed with outputs on return.
    result.values.assign (data, data + info.GetElementCount());
    for (std::size_t i = 1; i < outputs.size(); ++i)
    {
        const auto* extra = outputs[i].GetTensorData<float>();
        result.extraValues.insert (result.extraValues.end(), extra,
                                   extra + outputs[i].GetTensorTypeAndShapeInfo().GetElementCount());
    }
    return result;
}
} // namespace tonescribe
