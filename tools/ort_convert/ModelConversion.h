#pragma once

#include <onnxruntime_cxx_api.h>

#include <string>

namespace tonescribe
{
/**
    Loads an .onnx model, lets ONNX Runtime optimise its graph and saves the result in
    ORT format at ortPath (which must end in ".ort"). Throws Ort::Exception on any
    runtime failure and std::invalid_argument on a wrong output name.
*/
void convertToOrtFormat (Ort::Env& env, const std::string& onnxPath, const std::string& ortPath);
} // namespace tonescribe
