#pragma once

#include "transcription/NetworkEngine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tonescribe::cli
{
/** What one invocation of the tool asks for. */
struct CliRequest
{
    /** Print the usage text and stop. */
    bool showHelp = false;
    /** Print the name and version of the tool and of ONNX Runtime, and stop. */
    bool showVersion = false;
    /** Audio files and folders of audio files to transcribe, in the order given. */
    std::vector<std::string> files;
    /** A folder in `files` gives the audio files of its sub-folders too. */
    bool recursive = false;
    /** Folder for the output files; empty: next to each input. */
    std::string outputDirectory;
    /** -o: the MIDI file of the one input ("-": standard output); empty: named after the input. */
    std::string outputFile;
    /** Also write NAME.notes.json and NAME.notes.csv; with `--json -` / `--csv -` onto standard output instead. */
    bool writeJson = false;
    bool writeCsv = false;
    bool jsonToStandardOutput = false;
    bool csvToStandardOutput = false;
    /** -q: no line per file on success; -v: one line per stage of each file on standard error. */
    bool quiet = false;
    bool verbose = false;
    /** Set by the tool, not parsed: the copy of standard input that the input "-" stands for. */
    std::string standardInputCopy;
    /** Print each file's final notes as a table on standard output. */
    bool listNotes = false;
    /** Files transcribed at once; 0: one per core. */
    int jobs = 0;
    /** Threads of each file's network; 0: one per core (the driver divides them among the jobs). */
    int networkThreads = 0;
    /** The network's arithmetic, a NetworkEngine value (--network fp32|int8). */
    std::int32_t networkEngine = static_cast<std::int32_t> (kDefaultNetworkEngine);

    /** The transcription settings, with the plug-in's defaults and ranges. */
    float noteSensibility = 0.7f;
    float splitSensibility = 0.5f;
    float minNoteDurationMs = 125.0f;
    /** 0 "No Pitch Bend", 1 "Single Pitch Bend": whether bends are written. */
    int pitchBendMode = 0;

    /** The note settings: inclusive MIDI note range, then indexes in ROOT_NAMES, SCALE_NAMES, SNAP_MODE_NAMES. */
    std::int32_t lowestNote = 21;
    std::int32_t highestNote = 108;
    std::int32_t keyRoot = 3;
    std::int32_t scaleKind = 0;
    std::int32_t snapMode = 1;

    /** Tempo of the MIDI file and of the quantization grid, quarter notes per minute. */
    double tempoBpm = 120.0;
    /** `--tempo auto`: each file's tempo, meter and bar lines are found in its transcription (tempoBpm when none is found). */
    bool tempoAuto = false;
    /** Given time signature (numerator, denominator); none: 4/4. */
    std::optional<std::pair<std::int32_t, std::int32_t>> timeSignature;
    /** Index in TIME_DIVISION_NAMES; 5 is "1/8". */
    std::int32_t timeDivisionIndex = 5;
    /** How far each note start moves toward the grid, 0..1. */
    float quantizeForce = 0.0f;
    /** Seconds from the last bar line before the audio's start to its start, when given. */
    std::optional<double> barOffsetSeconds;

    /**
        True when the audio is treated as a recording made with a playing host: --tempo auto, a
        force above 0, a bar offset or a time signature was given. Only then are notes quantized
        and the MIDI file aligned to the bar line; otherwise the audio is treated like a loaded file.
    */
    bool usesHostGrid() const noexcept { return tempoAuto || quantizeForce > 0.0f || barOffsetSeconds || timeSignature; }

    /** True when standard output carries data (MIDI bytes, CSV or JSON): the lines per file then go to standard error. */
    bool writesDataToStandardOutput() const noexcept { return outputFile == "-" || jsonToStandardOutput || csvToStandardOutput; }
};

/** The request, or a one-line reason why the arguments are not usable. */
struct ParseResult
{
    std::optional<CliRequest> request;
    std::string error;
};

/**
    Parses the arguments after the program name: `[transcribe] [options] FILE...`, `--help` or
    `--version`. An argument that is neither a command nor an option starts the file list.
*/
ParseResult parseArguments (const std::vector<std::string>& arguments);

/**
    A MIDI note from 21..108 as a number ("60") or a name: a letter, an optional sharp '#' or flat
    'b', and an octave, in any case ("C4", "c#4", "Db4", "bb3"; "Cb4" is B3); none otherwise.
*/
std::optional<std::int32_t> parseNoteArgument (const std::string& text);

/** A key root as its index in ROOT_NAMES: "A" to "G" with an optional '#' or 'b', in any case ("Bb" is "A#"). */
std::optional<std::int32_t> parseKeyArgument (const std::string& text);

/** The text printed by --help. */
std::string usageText();

/** The line printed by --version: the tool's name and version, then ONNX Runtime's. */
std::string versionText (const std::string& onnxRuntimeVersion);
} // namespace tonescribe::cli
