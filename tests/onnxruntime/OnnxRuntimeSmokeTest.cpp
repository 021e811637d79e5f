#include "transcription/OnnxRuntimeSupport.h"
#include "transcription/ProgramTelemetry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#if ! defined(_WIN32)
extern char** environ;
#endif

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

#if ! defined(_WIN32)
// A host's other threads may read the process environment at any time: creating the runtime's
// environment must not write to it, not even a variable that already holds the same value.
// The array and every entry are compared by address, as a reader on another thread sees them.
TEST (OnnxRuntime, EnvironmentLeavesTheProcessEnvironmentAlone)
{
    const auto home = makeTemporaryHome(); // the runtime's telemetry may write here
    setHome (home);
    char** const arrayBefore = environ;
    std::vector<char*> entriesBefore;
    for (char** entry = environ; *entry != nullptr; ++entry)
        entriesBefore.push_back (*entry);

    auto& environment = tonescribe::onnxRuntimeEnvironment();
    EXPECT_NE (static_cast<OrtEnv*> (environment), nullptr);
    EXPECT_EQ (&environment, &tonescribe::onnxRuntimeEnvironment());

    EXPECT_EQ (environ, arrayBefore);
    std::size_t count = 0;
    for (char** entry = environ; *entry != nullptr; ++entry, ++count)
        if (count >= entriesBefore.size() || *entry != entriesBefore[count])
            ADD_FAILURE() << "entry " << count << " was written: " << *entry;
    EXPECT_EQ (count, entriesBefore.size());
    fs::remove_all (home);
}
#endif

// What our own programs do first thing in main(): then the runtime writes nothing under home.
TEST (OnnxRuntime, ProgramsOfOurOwnKeepTheRuntimeOutOfHome)
{
    tonescribe::switchRuntimeTelemetryOffAtProgramStart();
    const auto home = makeTemporaryHome();
    setHome (home);

    auto& environment = tonescribe::onnxRuntimeEnvironment();
    EXPECT_NE (static_cast<OrtEnv*> (environment), nullptr);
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
