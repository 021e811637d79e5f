/*
 * Checks how the command line becomes a CliRequest, or an error text when it cannot be used. Most
 * tests are tables: a row holds the arguments or a single value with the outcome expected, and one
 * loop runs them through parseArguments() or the small parsers for notes and keys. A result has
 * either a request or an error, so the tests assert the request before they look into it and print
 * the error if it is absent. No audio file is opened; the file names are only strings.
 */
#include "tools/tonescribe_cli/CliArguments.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tonescribe::cli
{
namespace
{
// Pins the value of each setting when no option is given. Python's toolDefaults() reads the same
// fields, so a default changed here also reaches Python callers.
TEST (CliArgumentsTest, DefaultsAreThePluginDefaults)
{
    const auto parsed = parseArguments ({ "transcribe", "a.wav", "b.flac" });
    // An ASSERT and not an EXPECT, because the next line dereferences the request.
    ASSERT_TRUE (parsed.request) << parsed.error;
    const auto& request = *parsed.request;
    EXPECT_EQ (request.files, (std::vector<std::string> { "a.wav", "b.flac" }));
    EXPECT_EQ (request.noteSensibility, 0.7f);
    EXPECT_EQ (request.splitSensibility, 0.5f);
    EXPECT_EQ (request.minNoteDurationMs, 125.0f);
    EXPECT_EQ (request.pitchBendMode, 0);
    EXPECT_EQ (request.lowestNote, 21);
    EXPECT_EQ (request.highestNote, 108);
    // Roots are counted from A, so 3 is C; scale 0 is Chromatic and snap mode 1 is Remove.
    EXPECT_EQ (request.keyRoot, 3);
    EXPECT_EQ (request.scaleKind, 0);
    EXPECT_EQ (request.snapMode, 1);
    EXPECT_EQ (request.tempoBpm, 120.0);
    EXPECT_FALSE (request.timeSignature);
    EXPECT_EQ (request.timeDivisionIndex, 5);
    EXPECT_EQ (request.quantizeForce, 0.0f);
    EXPECT_FALSE (request.barOffsetSeconds);
    // With a force of 0 and neither a time signature nor a bar offset, nothing asks for a grid.
    EXPECT_FALSE (request.usesHostGrid());
    EXPECT_FALSE (request.writeJson || request.writeCsv || request.listNotes);
    EXPECT_TRUE (request.outputDirectory.empty());
    EXPECT_FALSE (request.showHelp);
}

TEST (CliArgumentsTest, OptionsTakeSeparateOrJoinedValuesAnywhere)
{
    // "--out=out dir" is one argument, so its space belongs to the value. "--json" and "--csv" are
    // each followed by something other than "-", so they take no value. After "--" even
    // "-dash.wav" is a file. The numbers 0.95, 0.05 and 35 lie on the limits of their ranges and
    // have to be accepted.
    const auto parsed =
        parseArguments ({ "transcribe", "a.wav", "--out=out dir", "--note-sensibility", "0.95", "--split-sensibility=0.05",
                          "--min-note-ms", "35", "--pitch-bend", "single", "--json", "--csv", "--list", "--", "-dash.wav" });
    ASSERT_TRUE (parsed.request) << parsed.error;
    const auto& request = *parsed.request;
    EXPECT_EQ (request.files, (std::vector<std::string> { "a.wav", "-dash.wav" }));
    EXPECT_EQ (request.outputDirectory, "out dir");
    EXPECT_EQ (request.noteSensibility, 0.95f);
    EXPECT_EQ (request.splitSensibility, 0.05f);
    EXPECT_EQ (request.minNoteDurationMs, 35.0f);
    EXPECT_EQ (request.pitchBendMode, 1);
    EXPECT_TRUE (request.writeJson && request.writeCsv && request.listNotes);
}

// Each note and rhythm option, with the field it sets; the list options take the plug-in's texts.
TEST (CliArgumentsTest, NoteAndRhythmOptionsSetTheirFields)
{
    struct Case
    {
        std::vector<std::string> options;
        std::function<bool (const CliRequest&)> holds;
        // Expected by presence and not by size: a time signature or a bar offset of 0 turns the
        // grid on, while for the force only a value above 0 does.
        bool usesHostGrid;
    };
    // At the default 120 bpm in 4/4 a bar lasts 4 * 60 / 120 = 2 s, so an offset of 1.99 just
    // fits. At 60 bpm in 3/4 it lasts 3 s, so 2.9 fits although it is written before the tempo;
    // the parser can judge it only after reading all the options. Equal lowest and highest notes
    // are a valid range of one note.
    const Case cases[] = {
        { { "--lowest-note", "C4" }, [] (const CliRequest& r) { return r.lowestNote == 60; }, false },
        { { "--lowest-note=a0", "--highest-note", "c8" },
          [] (const CliRequest& r) { return r.lowestNote == 21 && r.highestNote == 108; },
          false },
        { { "--highest-note", "C#4" }, [] (const CliRequest& r) { return r.highestNote == 61; }, false },
        { { "--lowest-note", "64", "--highest-note", "64" },
          [] (const CliRequest& r) { return r.lowestNote == 64 && r.highestNote == 64; },
          false },
        { { "--key", "A" }, [] (const CliRequest& r) { return r.keyRoot == 0; }, false },
        { { "--key", "g#" }, [] (const CliRequest& r) { return r.keyRoot == 11; }, false },
        { { "--scale", "Minor" }, [] (const CliRequest& r) { return r.scaleKind == 2; }, false },
        { { "--scale=major" }, [] (const CliRequest& r) { return r.scaleKind == 1; }, false },
        { { "--snap", "adjust" }, [] (const CliRequest& r) { return r.snapMode == 0; }, false },
        { { "--time-division", "1/1" }, [] (const CliRequest& r) { return r.timeDivisionIndex == 0; }, false },
        { { "--time-division", "1/64" }, [] (const CliRequest& r) { return r.timeDivisionIndex == 11; }, false },
        { { "--network", "int8" }, [] (const CliRequest& r) { return r.networkEngine == 1; }, false },
        { { "--network=FP32" }, [] (const CliRequest& r) { return r.networkEngine == 0; }, false },
        { { "--tempo", "5" }, [] (const CliRequest& r) { return r.tempoBpm == 5.0; }, false },
        { { "--tempo", "900" }, [] (const CliRequest& r) { return r.tempoBpm == 900.0; }, false },
        { { "--force", "0" }, [] (const CliRequest& r) { return r.quantizeForce == 0.0f; }, false },
        { { "--force", "1" }, [] (const CliRequest& r) { return r.quantizeForce == 1.0f; }, true },
        { { "--force", "0.25" }, [] (const CliRequest& r) { return r.quantizeForce == 0.25f; }, true },
        { { "--time-signature", "3/4" },
          [] (const CliRequest& r) {
              // The field is an optional, so an unset time signature compares unequal and fails
              // the row.
              return r.timeSignature == std::pair<std::int32_t, std::int32_t> { 3, 4 };
          },
          true },
        { { "--time-signature", "7/8" },
          [] (const CliRequest& r) {
              return r.timeSignature == std::pair<std::int32_t, std::int32_t> { 7, 8 };
          },
          true },
        { { "--bar-offset", "0" }, [] (const CliRequest& r) { return r.barOffsetSeconds == 0.0; }, true },
        { { "--bar-offset", "1.99" }, [] (const CliRequest& r) { return r.barOffsetSeconds == 1.99; }, true },
        // Beside --tempo auto the bar is known only once the tempo is found: any offset is taken.
        { { "--tempo", "auto", "--bar-offset", "5" },
          [] (const CliRequest& r) { return r.tempoAuto && r.barOffsetSeconds == 5.0; },
          true },
        // The bar is measured in the tempo and time signature given, wherever they stand.
        { { "--bar-offset", "2.9", "--tempo", "60", "--time-signature", "3/4" },
          [] (const CliRequest& r) { return r.barOffsetSeconds == 2.9; },
          true },
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> arguments { "transcribe" };
        // The file name goes last, so an option that failed to consume its value would leave that
        // value among the files or cause an error.
        arguments.insert (arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back ("a.wav");
        const auto parsed = parseArguments (arguments);
        ASSERT_TRUE (parsed.request) << c.options.front() << ": " << parsed.error;
        EXPECT_TRUE (c.holds (*parsed.request)) << c.options.front() << " " << c.options.at (1);
        EXPECT_EQ (parsed.request->usesHostGrid(), c.usesHostGrid) << c.options.front();
    }
}

// Covers the note parser alone. A name is worth 12 * (octave + 1) plus its semitone above C, so A0
// is 12 + 9 = 21 and A#3 is 48 + 10 = 58.
TEST (CliArgumentsTest, NotesAreNumbersOrNamesInRange)
{
    struct Case
    {
        const char* text;
        // Empty when the text has to be refused.
        std::optional<std::int32_t> note;
    };
    // The accidental is applied after the octave: Cb4 is 60 - 1 = 59 and B#3 is 59 + 1 = 60. The
    // range is tested on the result, so Bb0 passes as 22 while Ab0, at 20, and C#8, at 109, do
    // not. In "bb3" the first letter is the note B and the second the flat, which gives 59 - 1 =
    // 58. Double accidentals, a missing, negative or two-digit octave, decimals and empty text are
    // refused.
    const Case cases[] = {
        { "21", 21 },
        { "108", 108 },
        { "A0", 21 },
        { "C4", 60 },
        { "c4", 60 },
        { "A#3", 58 },
        { "B7", 107 },
        { "C8", 108 },
        // Flats as well as sharps, in any case; a flat or sharp may cross the octave's boundary.
        { "Db4", 61 },
        { "db4", 61 },
        { "DB4", 61 },
        { "Bb3", 58 },
        { "bb3", 58 },
        { "Eb2", 39 },
        { "Cb4", 59 },
        { "B#3", 60 },
        { "Bb0", 22 },
        { "20", std::nullopt },
        { "109", std::nullopt },
        { "G#0", std::nullopt },
        { "Ab0", std::nullopt },
        { "C#8", std::nullopt },
        { "Db8", std::nullopt },
        { "H4", std::nullopt },
        { "C##4", std::nullopt },
        { "Cbb4", std::nullopt },
        { "C-1", std::nullopt },
        { "C", std::nullopt },
        { "C44", std::nullopt },
        { "60.0", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseNoteArgument (c.text), c.note) << c.text;
}

// Unlike a note, a key has no octave, so its index wraps around within the twelve roots.
TEST (CliArgumentsTest, KeysTakeSharpsAndFlatsInAnyCase)
{
    struct Case
    {
        const char* text;
        std::optional<std::int32_t> root; // index in A, A#, B, C, C#, D, D#, E, F, F#, G, G#
    };
    // Ab is one below A, at 0, and wraps to 11, the same as G#. Cb is 3 - 1 = 2, which is B, and
    // B# is 2 + 1 = 3, which is C. "bb" is the note B with a flat, so 2 - 1 = 1. An octave, as in
    // "C4", or a second accidental is refused.
    const Case cases[] = {
        { "A", 0 },
        { "a", 0 },
        { "A#", 1 },
        { "Bb", 1 },
        { "bb", 1 },
        { "BB", 1 },
        { "B", 2 },
        { "Cb", 2 },
        { "C", 3 },
        { "B#", 3 },
        { "Db", 4 },
        { "Eb", 6 },
        { "e#", 8 },
        { "Gb", 9 },
        { "g#", 11 },
        { "Ab", 11 },
        { "H", std::nullopt },
        { "C4", std::nullopt },
        { "", std::nullopt },
        { "C##", std::nullopt },
        { "Bbb", std::nullopt },
        { "#", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseKeyArgument (c.text), c.root) << c.text;

    // The same spellings have to work through the whole command line: Eb is root 6, and Bb2 is 12
    // * 3 + 10 = 46.
    const auto parsed = parseArguments ({ "transcribe", "--key", "Eb", "--lowest-note", "Bb2", "a.wav" });
    ASSERT_TRUE (parsed.request) << parsed.error;
    EXPECT_EQ (parsed.request->keyRoot, 6);
    EXPECT_EQ (parsed.request->lowestNote, 46);
}

TEST (CliArgumentsTest, VersionRecursiveAndAutomaticTempo)
{
    // The version can be asked for by option or by the bare word, and also after a file name.
    for (const auto& arguments :
         std::vector<std::vector<std::string>> { { "--version" }, { "version" }, { "transcribe", "a.wav", "--version" } })
    {
        const auto parsed = parseArguments (arguments);
        ASSERT_TRUE (parsed.request);
        EXPECT_TRUE (parsed.request->showVersion);
        EXPECT_FALSE (parsed.request->showHelp);
    }
    // rfind (text, 0) == 0 tests for a prefix, so more text may follow. The tool's version is
    // spelled out here and has to change along with it.
    EXPECT_EQ (versionText ("1.2.3").rfind ("tonescribe 0.1.0 (ONNX Runtime 1.2.3)", 0), 0u) << versionText ("1.2.3");

    // "--recursive" takes no value, so the word after it stays a file argument.
    const auto folders = parseArguments ({ "transcribe", "--recursive", "songs", "more" });
    ASSERT_TRUE (folders.request) << folders.error;
    EXPECT_TRUE (folders.request->recursive);
    EXPECT_EQ (folders.request->files, (std::vector<std::string> { "songs", "more" }));
    EXPECT_FALSE (parseArguments ({ "transcribe", "a.wav" }).request->recursive);

    const auto automatic = parseArguments ({ "transcribe", "--tempo", "AUTO", "--force", "1", "a.wav" });
    ASSERT_TRUE (automatic.request) << automatic.error;
    EXPECT_TRUE (automatic.request->tempoAuto);
    // With "auto" the number keeps its default, so code that needs the real tempo has to look at
    // tempoAuto first.
    EXPECT_EQ (automatic.request->tempoBpm, 120.0);
    // The last --tempo counts.
    const auto later = parseArguments ({ "transcribe", "--tempo=auto", "--tempo", "90", "a.wav" });
    // A later number has to clear the automatic flag as well as set the tempo, or the 90 would be
    // ignored.
    ASSERT_TRUE (later.request) << later.error;
    EXPECT_FALSE (later.request->tempoAuto);
    EXPECT_EQ (later.request->tempoBpm, 90.0);
    EXPECT_FALSE (parseArguments ({ "transcribe", "a.wav" }).request->tempoAuto);
}

// Without a command the arguments are those of "transcribe"; short options, also bundled, stand
// for their long names; "-" is a file (standard input) and the value of --csv and --json.
TEST (CliArgumentsTest, ShortOptionsAndNoCommand)
{
    struct Case
    {
        std::vector<std::string> arguments;
        std::function<bool (const CliRequest&)> holds;
        // An empty list marks a row the parser must refuse; such a row has no check to call.
        std::vector<std::string> files;
    };
    // "-rqv" is three flags, and "-rj4" is a flag followed by an option with its value attached. A
    // "-" right after --csv, --json or -o is that option's value, while anywhere else it is
    // standard input. In "--json - -" the first dash is therefore the value and the second the
    // input, and in "- --csv" the dash is the input and the CSV goes to a file.
    const Case cases[] = {
        { { "song.wav" }, [] (const CliRequest& r) { return r.outputFile.empty() && ! r.quiet; }, { "song.wav" } },
        { { "transcribe", "song.wav" }, [] (const CliRequest& r) { return ! r.verbose; }, { "song.wav" } },
        // A word that is no command is a file name, as for sox.
        { { "convert", "a.wav" }, [] (const CliRequest&) { return true; }, { "convert", "a.wav" } },
        { { "-o", "out.mid", "a.wav" }, [] (const CliRequest& r) { return r.outputFile == "out.mid"; }, { "a.wav" } },
        { { "a.wav", "-oout.mid" }, [] (const CliRequest& r) { return r.outputFile == "out.mid"; }, { "a.wav" } },
        { { "a.wav", "--output=-" },
          [] (const CliRequest& r) { return r.outputFile == "-" && r.writesDataToStandardOutput(); },
          { "a.wav" } },
        { { "-rqv", "-j", "3", "dir" },
          [] (const CliRequest& r) { return r.recursive && r.quiet && r.verbose && r.jobs == 3; },
          { "dir" } },
        { { "-rj4", "dir" }, [] (const CliRequest& r) { return r.recursive && r.jobs == 4; }, { "dir" } },
        { { "--quiet", "--verbose", "--recursive", "dir" },
          [] (const CliRequest& r) { return r.quiet && r.verbose && r.recursive; },
          { "dir" } },
        { { "-", "--csv" }, [] (const CliRequest& r) { return r.writeCsv && ! r.csvToStandardOutput; }, { "-" } },
        { { "--csv", "-", "a.wav" },
          [] (const CliRequest& r) { return r.writeCsv && r.csvToStandardOutput && r.writesDataToStandardOutput(); },
          { "a.wav" } },
        { { "--json=-", "--csv", "-" }, nullptr, {} },
        { { "--json", "-", "-" }, [] (const CliRequest& r) { return r.jsonToStandardOutput && ! r.writeCsv; }, { "-" } },
        { { "-o", "-", "-" }, [] (const CliRequest& r) { return r.outputFile == "-"; }, { "-" } },
        { { "--", "-o" }, [] (const CliRequest& r) { return r.outputFile.empty(); }, { "-o" } },
    };
    for (const auto& c : cases)
    {
        std::string joined;
        // The arguments are joined for the trace, so a failure names the row it came from.
        for (const auto& argument : c.arguments)
            joined += argument + " ";
        SCOPED_TRACE (joined);
        const auto parsed = parseArguments (c.arguments);
        if (c.files.empty())
        {
            EXPECT_FALSE (parsed.request);
            // Must skip the rest of the loop: `holds` is null in such a row, and calling an empty
            // std::function throws.
            continue;
        }
        ASSERT_TRUE (parsed.request) << parsed.error;
        EXPECT_EQ (parsed.request->files, c.files);
        EXPECT_TRUE (c.holds (*parsed.request));
    }
    // Today's long options keep their meaning.
    const auto old = parseArguments ({ "transcribe", "--jobs", "2", "--recursive", "--json", "--csv", "dir" });
    ASSERT_TRUE (old.request) << old.error;
    // "dir" is not "-", so --csv leaves it as the input and both formats go to files.
    EXPECT_TRUE (old.request->writeJson && old.request->writeCsv && ! old.request->writesDataToStandardOutput());
}

// A request for help or the version is met even where the remaining arguments would be refused.
TEST (CliArgumentsTest, HelpAndVersionWinWherever)
{
    for (const auto* version : { "-V", "--version", "version" })
        EXPECT_TRUE (parseArguments ({ version }).request->showVersion) << version;
    // The flag also counts inside a bundle, after another short option.
    EXPECT_TRUE (parseArguments ({ "a.wav", "-qV" }).request->showVersion);
    // "transcribe --help" has no file, and "--bogus" is an unknown option. Each is an error
    // without the help option, as the next test shows, but here it must not hide the help.
    for (const auto& arguments : std::vector<std::vector<std::string>> { { "--help" },
                                                                         { "-h" },
                                                                         { "help" },
                                                                         { "transcribe", "--help" },
                                                                         { "transcribe", "a.wav", "-h", "--bogus" },
                                                                         { "a.wav", "-rh" } })
    {
        const auto parsed = parseArguments (arguments);
        ASSERT_TRUE (parsed.request);
        EXPECT_TRUE (parsed.request->showHelp);
    }
}

// Each row is a command line that must be refused, with a piece of the message that tells the user
// why.
TEST (CliArgumentsTest, UnusableArgumentsSayWhy)
{
    struct Case
    {
        std::vector<std::string> arguments;
        // Only a part of the message, so the words around it can change without breaking the row.
        const char* errorPart;
    };
    // Many numbers lie just outside their limits, such as 0.96, 34.9, 4.9 and 1.01. "nan" and
    // "inf" are refused although number parsers commonly accept them. "-0.1" after --force is
    // taken as its value and not as an option, and then fails the range. A bar offset must be
    // strictly shorter than the bar: 2 s equals a 4/4 bar at 120 bpm, and in 3/8 the bar is 3 *
    // 0.5 * 60 / 120 = 0.75 s.
    const Case cases[] = {
        { {}, "no command" },
        { { "a.wav", "b.wav", "-o", "x.mid" }, "-o names the MIDI file of one input, not of 2" },
        { { "a.wav", "-o", "x.mid", "--out", "dir" }, "without --out" },
        { { "a.wav", "-o" }, "-o/--output needs a file name" },
        { { "a.wav", "-o", "-", "--csv", "-" }, "only one of -o -, --json - and --csv -" },
        { { "a.wav", "--json=-", "--csv", "-" }, "only one of" },
        { { "-", "-" }, "standard input (-) can be read only once" },
        { { "a.wav", "-rx" }, "unknown option '-x'" },
        { { "a.wav", "--csv=notes.csv" }, "--csv takes no value but '-'" },
        { { "a.wav", "-j0" }, "--jobs takes a whole number from 1 to 256, not '0'" },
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
        { { "transcribe", "a.wav", "--json=yes" }, "--json takes no value" },
        { { "transcribe", "a.wav", "--lowest-note", "20" }, "--lowest-note takes a MIDI note from 21 to 108" },
        { { "transcribe", "a.wav", "--highest-note", "Bb8" }, "not 'Bb8'" },
        { { "transcribe", "a.wav", "--recursive=yes" }, "--recursive takes no value" },
        { { "transcribe", "a.wav", "--tempo", "automatic" }, "or auto, not 'automatic'" },
        { { "transcribe", "a.wav", "--lowest-note", "C5", "--highest-note", "C4" },
          "lowest note C5 is above the highest note C4" },
        { { "transcribe", "a.wav", "--key", "H" }, "--key takes a key from A to G with an optional # or b" },
        { { "transcribe", "a.wav", "--key", "Cm" }, "not 'Cm'" },
        { { "transcribe", "a.wav", "--scale", "Dorian" }, "one of Chromatic, Major, Minor" },
        { { "transcribe", "a.wav", "--snap", "keep" }, "one of Adjust, Remove" },
        { { "transcribe", "a.wav", "--time-division", "1/5" }, "one of 1/1, 1/2" },
        { { "transcribe", "a.wav", "--time-division", "0.125" }, "not '0.125'" },
        { { "transcribe", "a.wav", "--network", "int4" }, "one of fp32, int8, not 'int4'" },
        { { "transcribe", "a.wav", "--tempo", "4.9" }, "--tempo takes a tempo from 5 to 900 bpm" },
        { { "transcribe", "a.wav", "--tempo", "901" }, "5 to 900" },
        { { "transcribe", "a.wav", "--tempo", "inf" }, "not 'inf'" },
        { { "transcribe", "a.wav", "--force", "1.01" }, "--force takes a number from 0 to 1" },
        { { "transcribe", "a.wav", "--force", "-0.1" }, "0 to 1" },
        { { "transcribe", "a.wav", "--time-signature", "3/5" }, "N/D with N from 1 to 64" },
        { { "transcribe", "a.wav", "--time-signature", "0/4" }, "not '0/4'" },
        { { "transcribe", "a.wav", "--time-signature", "65/4" }, "not '65/4'" },
        { { "transcribe", "a.wav", "--time-signature", "4" }, "not '4'" },
        { { "transcribe", "a.wav", "--time-signature", "4/4/4" }, "not '4/4/4'" },
        { { "transcribe", "a.wav", "--bar-offset", "-0.1" }, "--bar-offset takes seconds" },
        { { "transcribe", "a.wav", "--bar-offset", "2" }, "--bar-offset 2 is not shorter than one bar (2 s at 120 bpm in 4/4)" },
        { { "transcribe", "a.wav", "--time-signature", "3/8", "--bar-offset", "0.75" }, "(0.75 s at 120 bpm in 3/8)" },
    };
    for (const auto& c : cases)
    {
        const auto parsed = parseArguments (c.arguments);
        // Prints the expected text, since there is no error to show if the parser wrongly accepts
        // the row.
        EXPECT_FALSE (parsed.request) << c.errorPart;
        EXPECT_NE (parsed.error.find (c.errorPart), std::string::npos) << parsed.error;
        // The message must be a single line; the Python module passes it on unchanged as the text
        // of its ValueError.
        EXPECT_EQ (parsed.error.find ('\n'), std::string::npos);
    }
}
} // namespace
} // namespace tonescribe::cli
