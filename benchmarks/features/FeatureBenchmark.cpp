// features_benchmark_ort <model.ort> <samples.f32> <runs> [profile-prefix]
// Times one feature-model run over the whole input with one intra-op and one
// inter-op thread, as the plug-in configures it; prints the median in milliseconds.
// The session is created, and run once, before timing starts. With a profile prefix,
// ONNX Runtime writes its own per-node profile to <prefix>_<date>.json.

#include "transcription/OnnxRuntimeSupport.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace
{
std::vector<float> readSamples (const std::string& path)
{
    std::ifstream in (path, std::ios::binary | std::ios::ate);
    std::vector<float> samples (static_cast<size_t> (in.tellg()) / sizeof (float));
    in.seekg (0);
    in.read (reinterpret_cast<char*> (samples.data()), static_cast<std::streamsize> (samples.size() * sizeof (float)));
    return samples;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4 && argc != 5)
    {
        std::cerr << "usage: features_benchmark_ort <model.ort> <samples.f32> <runs> [profile-prefix]\n";
        return 2;
    }

    auto samples = readSamples (argv[2]);
    const int runs = std::max (1, std::atoi (argv[3]));

    auto& env = tonescribe::onnxRuntimeEnvironment();
    auto options = tonescribe::makeSingleThreadSessionOptions();
    // TONESCRIBE_ORT_THREADS=n: n intra-op threads instead of one, to see what a thread pool gains.
    if (const char* threads = std::getenv ("TONESCRIBE_ORT_THREADS"))
    {
        options.SetIntraOpNumThreads (std::max (1, std::atoi (threads)));
        options.AddConfigEntry ("session.intra_op.allow_spinning", "0");
    }
    const std::filesystem::path profilePrefix (argc == 5 ? argv[4] : "");
    if (argc == 5)
        options.EnableProfiling (profilePrefix.c_str());
    const std::filesystem::path modelFile (argv[1]);
    Ort::Session session (env, modelFile.c_str(), options);

    const auto memory = tonescribe::makeCpuMemoryInfo();
    const std::array<int64_t, 3> shape { 1, static_cast<int64_t> (samples.size()), 1 };
    const char* inputNames[] = { "input_1" };
    // The frames: "level_db" [1, T, 309], or "harmonic_stacking" [1, T, 264, 8] in older models; only they are timed.
    Ort::AllocatorWithDefaultOptions allocator;
    const auto outputName = session.GetOutputNameAllocated (0, allocator);
    const char* outputNames[] = { outputName.get() };

    auto runOnce = [&]
    {
        auto input = Ort::Value::CreateTensor<float> (memory, samples.data(), samples.size(), shape.data(), shape.size());
        return session.Run (Ort::RunOptions {}, inputNames, &input, 1, outputNames, 1);
    };

    runOnce();
    std::vector<double> milliseconds;
    for (int i = 0; i < runs; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        auto outputs = runOnce();
        const auto stop = std::chrono::steady_clock::now();
        milliseconds.push_back (std::chrono::duration<double, std::milli> (stop - start).count());
    }
    std::nth_element (milliseconds.begin(), milliseconds.begin() + runs / 2, milliseconds.end());
    std::cout << milliseconds[static_cast<size_t> (runs / 2)] << "\n";
    return 0;
}
