// ort_convert convert <model.onnx> <model.ort>
//     Saves the optimised model in ORT format.
// ort_convert run <model.onnx|model.ort> <samples.f32> <features.f32>
//     Runs the feature model on raw float32 samples, writes its first output as raw float32,
//     prints that output's shape on one line ("1 T 309") and the values of any other outputs on
//     a second line.

#include "FeatureRun.h"
#include "ModelConversion.h"
#include "RawFloatFile.h"

#include "transcription/OnnxRuntimeSupport.h"
#include "transcription/ProgramTelemetry.h"

#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <string>

namespace
{
int usage()
{
    std::cerr << "usage: ort_convert convert <model.onnx> <model.ort>\n"
                 "       ort_convert run <model> <samples.f32> <features.f32>\n";
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    // No thread runs yet.
    tonescribe::switchRuntimeTelemetryOffAtProgramStart();
    if (argc < 2)
        return usage();

    const std::string mode = argv[1];
    try
    {
        auto& env = tonescribe::onnxRuntimeEnvironment();
        if (mode == "convert" && argc == 4)
        {
            tonescribe::convertToOrtFormat (env, argv[2], argv[3]);
            return 0;
        }
        if (mode == "run" && argc == 5)
        {
            auto samples = tonescribe::readRawFloats (argv[3]);
            const auto result = tonescribe::runFeatureModel (env, argv[2], samples);
            tonescribe::writeRawFloats (argv[4], result.values.data(), result.values.size());
            for (size_t i = 0; i < result.shape.size(); ++i)
                std::cout << (i == 0 ? "" : " ") << result.shape[i];
            std::cout << "\n";
            // A second line: the values of the other outputs, when the model has any.
            for (size_t i = 0; i < result.extraValues.size(); ++i)
                std::cout << (i == 0 ? "" : " ") << std::setprecision (9) << result.extraValues[i]
                          << (i + 1 == result.extraValues.size() ? "\n" : "");
            return 0;
        }
    }
    catch (const Ort::Exception& e)
    {
        std::cerr << "ort_convert: ONNX Runtime error " << e.GetOrtErrorCode() << ": " << e.what() << "\n";
        return 1;
    }
    catch (const std::exception& e)
    {
        std::cerr << "ort_convert: " << e.what() << "\n";
        return 1;
    }
    return usage();
}
