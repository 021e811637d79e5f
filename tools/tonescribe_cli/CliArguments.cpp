#include "CliArguments.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tonescribe::cli
{
namespace
{
struct FloatOption
{
    const char* name;
    float CliRequest::*field;
    float minimum;
    float maximum;
    const char* rangeText;
};

constexpr FloatOption kFloatOptions[] = {
    { "--note-sensibility", &CliRequest::noteSensibility, 0.05f, 0.95f, "0.05 to 0.95" },
    { "--split-sensibility", &CliRequest::splitSensibility, 0.05f, 0.95f, "0.05 to 0.95" },
    { "--min-note-ms", &CliRequest::minNoteDurationMs, 35.0f, 580.0f, "35 to 580" },
};

std::optional<float> parseFloat (const std::string& text)
{
    float value = 0.0f;
    const auto* end = text.data() + text.size();
    const auto [last, error] = std::from_chars (text.data(), end, value);
    if (error != std::errc() || last != end || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

ParseResult failure (std::string message)
{
    return { std::nullopt, std::move (message) };
}
} // namespace

ParseResult parseArguments (const std::vector<std::string>& arguments)
{
    CliRequest request;
    if (arguments.empty())
        return failure ("no command given (try --help)");

    const auto& command = arguments.front();
    if (command == "--help" || command == "-h" || command == "help")
    {
        request.showHelp = true;
        return { request, {} };
    }
    if (command != "transcribe")
        return failure ("unknown command '" + command + "' (try --help)");

    bool optionsEnded = false;
    for (std::size_t i = 1; i < arguments.size(); ++i)
    {
        std::string argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-')
        {
            request.files.push_back (argument);
            continue;
        }
        if (argument == "--")
        {
            optionsEnded = true;
            continue;
        }
        if (argument == "--help" || argument == "-h")
        {
            request.showHelp = true;
            return { request, {} };
        }

        // Both "--name value" and "--name=value".
        std::string value;
        bool hasValue = false;
        if (const auto equals = argument.find ('='); equals != std::string::npos)
        {
            value = argument.substr (equals + 1);
            argument.resize (equals);
            hasValue = true;
        }
        const auto takeValue = [&]() -> bool
        {
            if (hasValue)
                return true;
            if (i + 1 >= arguments.size())
                return false;
            value = arguments[++i];
            return true;
        };

        bool known = false;
        for (const auto& option : kFloatOptions)
        {
            if (argument != option.name)
                continue;
            known = true;
            if (! takeValue())
                return failure (argument + " needs a value");
            const auto number = parseFloat (value);
            if (! number || *number < option.minimum || *number > option.maximum)
                return failure (argument + " takes a number from " + option.rangeText + ", not '" + value + "'");
            request.*option.field = *number;
        }
        if (known)
            continue;

        if (argument == "--out")
        {
            if (! takeValue() || value.empty())
                return failure ("--out needs a folder");
            request.outputDirectory = value;
        }
        else if (argument == "--pitch-bend")
        {
            if (! takeValue())
                return failure ("--pitch-bend needs a value");
            if (value == "none")
                request.pitchBendMode = 0;
            else if (value == "single")
                request.pitchBendMode = 1;
            else
                return failure ("--pitch-bend takes 'none' or 'single', not '" + value + "'");
        }
        else
        {
            return failure ("unknown option '" + argument + "' (try --help)");
        }
    }

    if (request.files.empty())
        return failure ("no audio file given");
    return { request, {} };
}

std::string usageText()
{
    return R"(Usage: tonescribe transcribe [options] FILE...
       tonescribe --help

Transcribes each audio file (WAV, AIFF, FLAC, MP3, Ogg Vorbis; at least one second long)
into notes, exactly as the Tonescribe plug-in does, and writes NAME.notes.json and
NAME.notes.csv next to the file or into the --out folder.

Options:
  --out DIR                 write the note files into DIR (created if missing)
  --note-sensibility X      0.05 to 0.95, default 0.7: higher finds more and longer notes
  --split-sensibility X     0.05 to 0.95, default 0.5: higher splits notes at more onsets
  --min-note-ms X           35 to 580, default 125: shortest note in milliseconds
  --pitch-bend MODE         none (default) or single: write each note's pitch bends
  -h, --help                show this text

Each note has its start and end in seconds, its MIDI note number, its velocity (0 to 127
from the note's strength) and, with --pitch-bend single, its bends: one value per frame of
256/22050 s from the note's start, in thirds of a semitone. In the CSV file the bends are
one field of space-separated values.

Exit status: 0 when every file was transcribed, 1 when any file failed (one line each on
standard error; the other files are still processed), 2 for unusable arguments.
)";
}
} // namespace tonescribe::cli
