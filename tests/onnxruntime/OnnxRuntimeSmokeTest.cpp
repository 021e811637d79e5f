/*
 * Checks that ONNX Runtime links, starts and reports errors as exceptions, through the shared
 * environment and the session options the program itself uses. The first test points the home
 * directory at an empty folder before it asks for the environment, so that files written at
 * start-up would be noticed there.
 */
#include "transcription/OnnxRuntimeSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace
{
fs::path makeTemporaryHome()
{
    // The clock count keeps a folder left by an earlier run from being taken for an empty home.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    auto home = fs::temp_directory_path() / ("tonescribe-ort-home-" + std::to_string (stamp));
    fs::create_directories (home);
    return home;
}

void setHome (const fs::path& home)
{
#if defined(_WIN32)
    _putenv_s ("USERPROFILE", home.string().c_str());
#else
    setenv ("HOME", home.c_str(), 1);
#endif
}
} // namespace

TEST (OnnxRuntime, EnvironmentAndSessionOptionsWithoutFilesInHome)
{
    const auto home = makeTemporaryHome();
    setHome (home);

    auto& environment = tonescribe::onnxRuntimeEnvironment();
    EXPECT_NE (static_cast<OrtEnv*> (environment), nullptr);
    // Two calls must return the same object, not an equal one.
    EXPECT_EQ (&environment, &tonescribe::onnxRuntimeEnvironment());

    auto options = tonescribe::makeSingleThreadSessionOptions();
    EXPECT_NE (static_cast<OrtSessionOptions*> (options), nullptr);

    const auto version = Ort::GetVersionString();
    EXPECT_EQ (version, "1.29.0");

    // The runtime's telemetry would create folders under the home directory.
    EXPECT_TRUE (fs::is_empty (home)) << "ONNX Runtime wrote into " << home;
    fs::remove_all (home);
}

TEST (OnnxRuntime, MalformedModelBytesThrow)
{
    const char garbage[] = "definitely not a model";
    auto options = tonescribe::makeSingleThreadSessionOptions();
    // sizeof counts the terminating zero too, so 23 bytes are passed.
    EXPECT_THROW (Ort::Session (tonescribe::onnxRuntimeEnvironment(), garbage, sizeof (garbage), options), Ort::Exception);
}
