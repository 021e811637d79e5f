#include "tools/tonescribe_cli/CliArguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tonescribe::cli
{
namespace
{
TEST (CliArgumentsTest, DefaultsAreThePluginDefaults)
{
    const auto parsed = parseArguments ({ "transcribe", "a.wav", "b.flac" });
    ASSERT_TRUE (parsed.request) << parsed.error;
    const auto& request = *parsed.request;
    EXPECT_EQ (request.files, (std::vector<std::string> { "a.wav", "b.flac" }));
    EXPECT_EQ (request.noteSensibility, 0.7f);
    EXPECT_EQ (request.splitSensibility, 0.5f);
    EXPECT_EQ (request.minNoteDurationMs, 125.0f);
    EXPECT_EQ (request.pitchBendMode, 0);
    EXPECT_TRUE (request.outputDirectory.empty());
    EXPECT_FALSE (request.showHelp);
}

TEST (CliArgumentsTest, OptionsTakeSeparateOrJoinedValuesAnywhere)
{
    const auto parsed =
        parseArguments ({ "transcribe", "a.wav", "--out=out dir", "--note-sensibility", "0.95", "--split-sensibility=0.05",
                          "--min-note-ms", "35", "--pitch-bend", "single", "--", "-dash.wav" });
    ASSERT_TRUE (parsed.request) << parsed.error;
    const auto& request = *parsed.request;
    EXPECT_EQ (request.files, (std::vector<std::string> { "a.wav", "-dash.wav" }));
    EXPECT_EQ (request.outputDirectory, "out dir");
    EXPECT_EQ (request.noteSensibility, 0.95f);
    EXPECT_EQ (request.splitSensibility, 0.05f);
    EXPECT_EQ (request.minNoteDurationMs, 35.0f);
    EXPECT_EQ (request.pitchBendMode, 1);
}

TEST (CliArgumentsTest, HelpWinsWherever)
{
    for (const auto& arguments : std::vector<std::vector<std::string>> {
             { "--help" }, { "-h" }, { "help" }, { "transcribe", "--help" }, { "transcribe", "a.wav", "-h", "--bogus" } })
    {
        const auto parsed = parseArguments (arguments);
        ASSERT_TRUE (parsed.request);
        EXPECT_TRUE (parsed.request->showHelp);
    }
}

TEST (CliArgumentsTest, UnusableArgumentsSayWhy)
{
    struct Case
    {
        std::vector<std::string> arguments;
        const char* errorPart;
    };
    const Case cases[] = {
        { {}, "no command" },
        { { "convert", "a.wav" }, "unknown command 'convert'" },
        { { "transcribe" }, "no audio file" },
        { { "transcribe", "--out" }, "--out needs a folder" },
        { { "transcribe", "a.wav", "--out=" }, "--out needs a folder" },
        { { "transcribe", "a.wav", "--note-sensibility" }, "needs a value" },
        { { "transcribe", "a.wav", "--note-sensibility", "0.96" }, "0.05 to 0.95, not '0.96'" },
        { { "transcribe", "a.wav", "--split-sensibility=0.04" }, "0.05 to 0.95" },
        { { "transcribe", "a.wav", "--min-note-ms", "34.9" }, "35 to 580" },
        { { "transcribe", "a.wav", "--min-note-ms", "581" }, "35 to 580" },
        { { "transcribe", "a.wav", "--min-note-ms", "100ms" }, "not '100ms'" },
        { { "transcribe", "a.wav", "--min-note-ms", "nan" }, "not 'nan'" },
        { { "transcribe", "a.wav", "--pitch-bend", "double" }, "'none' or 'single'" },
        { { "transcribe", "a.wav", "--bogus" }, "unknown option '--bogus'" },
    };
    for (const auto& c : cases)
    {
        const auto parsed = parseArguments (c.arguments);
        EXPECT_FALSE (parsed.request);
        EXPECT_NE (parsed.error.find (c.errorPart), std::string::npos) << parsed.error;
        EXPECT_EQ (parsed.error.find ('\n'), std::string::npos);
    }
}
} // namespace
} // namespace tonescribe::cli
