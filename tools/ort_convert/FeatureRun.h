#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tonescribe
{
/** The output of one feature-model run: the tensor's shape and its values, row-major. */
struct FeatureRunResult
{
    std::vector<int64_t> shape;
    std::vector<float> values;
    /** The values of the model's other outputs, one after the other. */
    std::vector<float> extraValues;
};

/**
    Runs a model with input "input_1" [1, N, 1] and output "level_db" (or, in older models, "harmonic_stacking") on the
    given samples, in one call, on one intra-op and one inter-op thread. The model file
    may be .onnx or .ort. Throws Ort::Exception on any runtime failure.
*/
FeatureRunResult runFeatureModel (Ort::Env& env, const std::string& modelPath, std::vector<float>& samples);
} // namespace tonescribe
