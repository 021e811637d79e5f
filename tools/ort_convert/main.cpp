// ort_convert convert <model.onnx> <model.ort>
//     Saves the optimised model in ORT format.
// ort_convert run <model.onnx|model.ort> <samples.f32> <features.f32>
//     Runs the feature model on raw float32 samples, writes the raw float32 output
//     and prints its shape on one line ("1 T 264 8").

#include "FeatureRun.h"
#include "ModelConversion.h"
#include "RawFloatFile.h"

#include "transcription/OnnxRuntimeSupport.h"

#include <cstdlib>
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
