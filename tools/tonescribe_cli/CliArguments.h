#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tonescribe::cli
{
/** What one invocation of the tool asks for. */
struct CliRequest
{
    /** Print the usage text and stop. */
    bool showHelp = false;
    /** Audio files to transcribe, in the order given. */
    std::vector<std::string> files;
    /** Folder for the note files; empty: next to each input. */
    std::string outputDirectory;
    /** The transcription settings, with the plug-in's defaults and ranges. */
    float noteSensibility = 0.7f;
    float splitSensibility = 0.5f;
    float minNoteDurationMs = 125.0f;
    /** 0 "No Pitch Bend", 1 "Single Pitch Bend": whether bends are written. */
    int pitchBendMode = 0;
};

/** The request, or a one-line reason why the arguments are not usable. */
struct ParseResult
{
    std::optional<CliRequest> request;
    std::string error;
};

/** Parses the arguments after the program name: `transcribe [options] FILE...`, or `--help`. */
ParseResult parseArguments (const std::vector<std::string>& arguments);

/** The text printed by --help. */
std::string usageText();
} // namespace tonescribe::cli
