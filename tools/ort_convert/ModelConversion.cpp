#include "ModelConversion.h"

#include "transcription/OnnxRuntimeSupport.h"

#include <filesystem>
#include <stdexcept>

namespace tonescribe
{
void convertToOrtFormat (Ort::Env& env, const std::string& onnxPath, const std::string& ortPath)
{
    if (ortPath.size() < 4 || ortPath.substr (ortPath.size() - 4) != ".ort")
        throw std::invalid_argument ("the output file must end in .ort: " + ortPath);

    auto options = makeSingleThreadSessionOptions();
    // Extended, not all: level "all" adds layout rewrites chosen for this machine's
    // vector unit, and the saved file must run on any x86-64 host.
    options.SetGraphOptimizationLevel (GraphOptimizationLevel::ORT_ENABLE_EXTENDED);
    // std::filesystem::path gives ONNX Runtime's character type (wide on Windows).
    const std::filesystem::path ortFile (ortPath), onnxFile (onnxPath);
    options.SetOptimizedModelFilePath (ortFile.c_str());
    options.AddConfigEntry ("session.save_model_format", "ORT");

    // Creating the session optimises the graph and writes the file.
    Ort::Session session (env, onnxFile.c_str(), options);
}
} // namespace tonescribe
