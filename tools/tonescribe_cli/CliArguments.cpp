/*
 * Turns a command line into a CliRequest or an error message, and supplies the help and version
 * texts. parseArguments walks the arguments once from left to right, rewrites the short options -j
 * and -o to their long names, and passes values to small parsers that return an empty optional for
 * unusable text. Two tables drive the options that have a numeric range or a list of names. Rules
 * that involve several options are tested after the loop, so the order on the command line does
 * not affect them. Help and version requests return at once and skip those tests.
 */
#include "CliArguments.h"

#include "notes/ScaleQuantizer.h"
#include "notes/TimeQuantizer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <system_error>

namespace tonescribe::cli
{
namespace
{
// One row describes an option completely: parseArguments finds it by name, tests the inclusive
// limits and writes through the member pointer. rangeText is a handwritten copy of the limits for
// the error message, so it has to change with them.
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
    { "--force", &CliRequest::quantizeForce, 0.0f, 1.0f, "0 to 1" },
};

/** An option that picks one entry of a plug-in list; the field takes the entry's index. */
struct ChoiceOption
{
    const char* name;
    std::int32_t CliRequest::*field;
    // A view of the list, not a copy, so the list must outlive the table.
    std::span<const char* const> names;
};

// A name's position in its list is the value stored in the request, so reordering a list changes
// what the same option selects.
const ChoiceOption kChoiceOptions[] = {
    { "--scale", &CliRequest::scaleKind, SCALE_NAMES },
    { "--snap", &CliRequest::snapMode, SNAP_MODE_NAMES },
    { "--time-division", &CliRequest::timeDivisionIndex, TIME_DIVISION_NAMES },
    { "--network", &CliRequest::networkEngine, NETWORK_ENGINE_NAMES },
};

// The --time-signature error message spells out this limit and the denominators by hand, so they
// change together.
constexpr int kMaxNumerator = 64;
constexpr std::array<std::int32_t, 7> kDenominators { 1, 2, 4, 8, 16, 32, 64 };

// Accepts text that is a number from its first character to its last. std::from_chars skips no
// blanks, takes no leading '+' and ignores the locale, so " 5", "+5" and "5x" are refused, as is a
// value too large for the type.
template <typename Number>
std::optional<Number> parseNumber (const std::string& text)
{
    Number value {};
    const auto* end = text.data() + text.size();
    const auto [last, error] = std::from_chars (text.data(), end, value);
    if (error != std::errc() || last != end)
        return std::nullopt;
    // std::from_chars also reads "inf" and "nan". A NaN would pass the callers' range tests,
    // because both `<` and `>` are false for it, so it is stopped here.
    if constexpr (std::is_floating_point_v<Number>)
        if (! std::isfinite (value))
            return std::nullopt;
    return value;
}

// The four-iterator form of std::equal returns false for different lengths, so a prefix does not
// match. The lambda takes unsigned char because std::tolower is undefined for negative values
// other than EOF.
bool equalIgnoringCase (const std::string& a, const std::string& b)
{
    return std::equal (a.begin(), a.end(), b.begin(), b.end(),
                       [] (unsigned char x, unsigned char y) { return std::tolower (x) == std::tolower (y); });
}

std::string joined (std::span<const char* const> names)
{
    std::string text;
    for (const auto* name : names)
        text += (text.empty() ? "" : ", ") + std::string (name);
    return text;
}

/** "N/D" with N in 1..64 and D a power of two up to 64: what a MIDI time-signature event can say. */
std::optional<std::pair<std::int32_t, std::int32_t>> parseTimeSignature (const std::string& text)
{
    // Splits at the first slash; in "3/4/4" the rest, "4/4", then fails as a number.
    const auto slash = text.find ('/');
    if (slash == std::string::npos)
        return std::nullopt;
    const auto numerator = parseNumber<std::int32_t> (text.substr (0, slash));
    const auto denominator = parseNumber<std::int32_t> (text.substr (slash + 1));
    // The tests for missing numbers come first, so the dereferences after them have a value to
    // read.
    if (! numerator || ! denominator || *numerator < 1 || *numerator > kMaxNumerator ||
        std::find (kDenominators.begin(), kDenominators.end(), *denominator) == kDenominators.end())
        return std::nullopt;
    return std::pair { *numerator, *denominator };
}

// %g keeps six significant digits and drops trailing zeros, so 2.0 reads "2" and 1.5 reads "1.5";
// 32 characters are ample for that.
std::string secondsText (double seconds)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%g", seconds);
    return text;
}

// The missing request is what marks a failure; successful results carry a request and an empty
// message.
ParseResult failure (std::string message)
{
    return { std::nullopt, std::move (message) };
}

/** Semitones above C of a pitch class named by a letter and at most one '#' or 'b' (any case); the rest of the text after it. */
std::optional<std::pair<int, std::string>> parsePitchClass (const std::string& text)
{
    // Indexed by the letter's distance from A, while the values count from C: 'c' is index 2 and
    // gives 0.
    constexpr std::array<int, 7> kLetterSemitones { 9, 11, 0, 2, 4, 5, 7 }; // A B C D E F G
    if (text.empty())
        return std::nullopt;
    const auto letter = static_cast<char> (std::tolower (static_cast<unsigned char> (text[0])));
    if (letter < 'a' || letter > 'g')
        return std::nullopt;
    int semitone = kLetterSemitones[static_cast<std::size_t> (letter - 'a')];
    std::size_t used = 1;
    // The second character is tested by position, so "bb" is the letter B with a flat, 11 - 1 =
    // 10, and "b" alone is plain B.
    if (text.size() > 1 && (text[1] == '#' || text[1] == 'b' || text[1] == 'B'))
    {
        // The result is left unwrapped and runs from -1 (Cb) to 12 (B#). parseNoteArgument needs
        // this to cross into the neighbouring octave; parseKeyArgument wraps it.
        semitone += text[1] == '#' ? 1 : -1;
        used = 2;
    }
    return std::pair { semitone, text.substr (used) };
}
} // namespace

// Tries the text as a plain number first, then as a note name, so "60" and "C4" both give 60. A
// number outside 21 to 108 is refused without a second attempt.
std::optional<std::int32_t> parseNoteArgument (const std::string& text)
{
    if (const auto number = parseNumber<std::int32_t> (text))
    {
        if (*number >= 21 && *number <= 108)
            return *number;
        return std::nullopt;
    }
    // A semitone above C of the octave's number: C4 is 60, so Cb4 is 59 (B3) and B#3 is 60.
    const auto pitchClass = parsePitchClass (text);
    // A name without an octave, such as "C", is a key but not a note.
    if (! pitchClass || pitchClass->second.empty())
        return std::nullopt;
    // The octave may be negative, as in "C-1". Bounding it here also keeps the multiplication
    // below far from overflow.
    const auto octave = parseNumber<std::int32_t> (pitchClass->second);
    if (! octave || *octave < -1 || *octave > 9)
        return std::nullopt;
    // F#3 gives (3 + 1) * 12 + 6 = 54, and Bb2 gives 3 * 12 + 10 = 46.
    const std::int32_t note = (*octave + 1) * 12 + pitchClass->first;
    // The octave test alone is too wide: G9 would be 127. A0 is 12 + 9 = 21 and C8 is 9 * 12 =
    // 108, the two ends of the range.
    if (note < 21 || note > 108)
        return std::nullopt;
    return note;
}

// Takes a pitch class with nothing after it, so "C4" is refused. C gives 0 - 9 = -9, which becomes
// 3; Cb gives -10, which becomes 2; B# gives 12 - 9 = 3, the same as C. The added 12 is needed
// because % keeps the sign of a negative number in C++.
std::optional<std::int32_t> parseKeyArgument (const std::string& text)
{
    const auto pitchClass = parsePitchClass (text);
    if (! pitchClass || ! pitchClass->second.empty())
        return std::nullopt;
    // ROOT_NAMES starts at A, nine semitones above C.
    return static_cast<std::int32_t> (((pitchClass->first - 9) % 12 + 12) % 12);
}

// Starts from the defaults of CliRequest and overwrites fields as options appear, so a repeated
// option with a value keeps its last one. The first unusable argument ends the parse with its
// message.
ParseResult parseArguments (const std::vector<std::string>& arguments)
{
    CliRequest request;
    if (arguments.empty())
        return failure ("no command given (try --help)");

    const auto& command = arguments.front();
    // The bare words "help" and "version" count as commands in first place alone; "transcribe
    // help" names a file called help.
    if (command == "--help" || command == "-h" || command == "help")
    {
        request.showHelp = true;
        return { request, {} };
    }
    if (command == "--version" || command == "-V" || command == "version")
    {
        request.showVersion = true;
        return { request, {} };
    }
    // As sox and lame take them: without a command, the arguments are those of "transcribe".
    const std::size_t first = command == "transcribe" ? 1 : 0;

    bool optionsEnded = false;
    for (std::size_t i = first; i < arguments.size(); ++i)
    {
        // A copy, because a short option is replaced by its long name and a joined value is cut
        // off below.
        std::string argument = arguments[i];
        // "-" alone is a file: standard input.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-')
        {
            request.files.push_back (argument);
            continue;
        }
        // A second "--" does not get here: optionsEnded is tested earlier, so it is taken as a
        // file name.
        if (argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        // hasValue is kept apart from the text because a joined value can be empty: "--output="
        // has a value, "--output" does not have one yet.
        std::string value;
        bool hasValue = false;
        if (argument[1] != '-')
        {
            // Short options, also several in one argument ("-rq"); the last may take a value,
            // joined ("-j4", "-oout.mid") or as the next argument.
            std::string longName;
            // The loop stops once longName is set, because the characters behind j or o are its
            // value. In "-qj4" the q sets quiet, then j takes "4".
            for (std::size_t c = 1; c < argument.size() && longName.empty(); ++c)
            {
                switch (argument[c])
                {
                    case 'h':
                        // Returns straight away, so "-hx" shows the help and the x is not
                        // examined.
                        request.showHelp = true;
                        return { request, {} };
                    case 'V':
                        request.showVersion = true;
                        return { request, {} };
                    case 'r':
                        request.recursive = true;
                        break;
                    case 'q':
                        request.quiet = true;
                        break;
                    case 'v':
                        request.verbose = true;
                        break;
                    case 'j':
                    case 'o':
                        longName = argument[c] == 'j' ? "--jobs" : "--output";
                        if (c + 1 < argument.size())
                        {
                            value = argument.substr (c + 1);
                            hasValue = true;
                        }
                        break;
                    default:
                        return failure ("unknown option '-" + std::string (1, argument[c]) + "' (try --help)");
                }
            }
            // The group held nothing but flags, which are already stored.
            if (longName.empty())
                continue;
            // From here the short form follows the same path as the long one, with a joined value
            // already in place.
            argument = longName;
        }
        // Compared before a joined value is split off, so "--help=x" does not match and ends as an
        // unknown option.
        if (argument == "--help")
        {
            request.showHelp = true;
            return { request, {} };
        }
        if (argument == "--version")
        {
            request.showVersion = true;
            return { request, {} };
        }

        // Both "--name value" and "--name=value".
        if (const auto equals = argument.find ('='); ! hasValue && equals != std::string::npos)
        {
            // Cuts at the first '=', so a value may contain more of them: "--out=a=b" names the
            // folder a=b. The value is copied before resize drops it from the argument.
            value = argument.substr (equals + 1);
            argument.resize (equals);
            hasValue = true;
        }
        // Uses the joined value or else consumes the next argument by advancing the loop index,
        // which keeps the loop from reading that value as an option or a file. The next argument
        // is taken even when it begins with '-', as "-o -" needs.
        const auto takeValue = [&]() -> bool
        {
            if (hasValue)
                return true;
            if (i + 1 >= arguments.size())
                return false;
            value = arguments[++i];
            return true;
        };
        // Captures by reference, so the message shows the value as it is at the time of the call;
        // it belongs after takeValue.
        const auto badValue = [&] (const std::string& expected)
        { return failure (argument + " takes " + expected + ", not '" + value + "'"); };

        // Here the value is optional, so takeValue is not used: in "--json take.wav" the next
        // argument must remain an input file.
        if (argument == "--json" || argument == "--csv")
        {
            // "-" as the value (joined, or as the next argument) is standard output; else a file.
            if (! hasValue && i + 1 < arguments.size() && arguments[i + 1] == "-")
            {
                value = arguments[++i];
                hasValue = true;
            }
            // An empty joined value, as in "--csv=", is refused too. The output flag below is
            // assigned rather than just set, so a later plain --json sends the JSON back to a file
            // after an earlier "--json -".
            if (hasValue && value != "-")
                return failure (argument + " takes no value but '-' (standard output)");
            (argument == "--json" ? request.writeJson : request.writeCsv) = true;
            (argument == "--json" ? request.jsonToStandardOutput : request.csvToStandardOutput) = hasValue;
            continue;
        }
        // These flags have no "off" form, so "--quiet=no" is an error rather than a silent yes.
        if (argument == "--list" || argument == "--recursive" || argument == "--quiet" || argument == "--verbose")
        {
            if (hasValue)
                return failure (argument + " takes no value");
            (argument == "--list"        ? request.listNotes
             : argument == "--recursive" ? request.recursive
             : argument == "--quiet"     ? request.quiet
                                         : request.verbose) = true;
            continue;
        }
        if (argument == "--output")
        {
            // The order matters: takeValue fills `value`, and the empty test then also catches
            // "--output=".
            if (! takeValue() || value.empty())
                return failure ("-o/--output needs a file name (- for standard output)");
            request.outputFile = value;
            continue;
        }
        if (argument == "--jobs")
        {
            if (! takeValue())
                return failure ("--jobs needs a number of files");
            char* end = nullptr;
            // A number too large for long comes back clamped to the type's limit and then fails
            // the upper bound. `end` must reach the terminator, so "4x" is refused.
            const long jobs = std::strtol (value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || jobs < 1 || jobs > 256)
                return badValue ("a whole number from 1 to 256");
            request.jobs = static_cast<int> (jobs);
            continue;
        }
        if (argument == "--out")
        {
            if (! takeValue() || value.empty())
                return failure ("--out needs a folder");
            request.outputDirectory = value;
            continue;
        }

        const auto* floatOption = std::find_if (std::begin (kFloatOptions), std::end (kFloatOptions),
                                                [&] (const auto& option) { return argument == option.name; });
        const auto* choiceOption = std::find_if (std::begin (kChoiceOptions), std::end (kChoiceOptions),
                                                 [&] (const auto& option) { return argument == option.name; });
        // Unknown names are rejected before a value is taken, so a mistyped option at the end of
        // the line is reported as unknown rather than as lacking a value. An option handled in the
        // chain below must also be named here or be in one of the tables.
        const bool known = floatOption != std::end (kFloatOptions) || choiceOption != std::end (kChoiceOptions) ||
                           argument == "--pitch-bend" || argument == "--key" || argument == "--lowest-note" ||
                           argument == "--highest-note" || argument == "--tempo" || argument == "--time-signature" ||
                           argument == "--bar-offset";
        if (! known)
            return failure ("unknown option '" + argument + "' (try --help)");
        if (! takeValue())
            return failure (argument + " needs a value");

        if (floatOption != std::end (kFloatOptions))
        {
            // Parsed as float to match the type of the limits. As a double, 0.95 would be slightly
            // above 0.95f and the stated maximum would be refused.
            const auto number = parseNumber<float> (value);
            if (! number || *number < floatOption->minimum || *number > floatOption->maximum)
                return badValue (std::string ("a number from ") + floatOption->rangeText);
            request.*floatOption->field = *number;
        }
        else if (choiceOption != std::end (kChoiceOptions))
        {
            const auto& names = choiceOption->names;
            // Names match in any case, but in full; the stored number is the distance from the
            // start of the list.
            const auto match =
                std::find_if (names.begin(), names.end(), [&] (const char* name) { return equalIgnoringCase (value, name); });
            if (match == names.end())
                return badValue ("one of " + joined (names));
            request.*choiceOption->field = static_cast<std::int32_t> (match - names.begin());
        }
        else if (argument == "--key")
        {
            const auto key = parseKeyArgument (value);
            if (! key)
                return badValue ("a key from A to G with an optional # or b, such as C, F#, Bb");
            request.keyRoot = *key;
        }
        else if (argument == "--pitch-bend")
        {
            // Unlike the table options, these two words are compared exactly, so "None" is
            // refused.
            if (value == "none")
                request.pitchBendMode = 0;
            else if (value == "single")
                request.pitchBendMode = 1;
            else
                return badValue ("'none' or 'single'");
        }
        else if (argument == "--lowest-note" || argument == "--highest-note")
        {
            const auto note = parseNoteArgument (value);
            if (! note)
                return badValue ("a MIDI note from 21 to 108 or a name from A0 to C8 (such as C4, F#3, Bb2)");
            (argument == "--lowest-note" ? request.lowestNote : request.highestNote) = *note;
        }
        else if (argument == "--tempo")
        {
            if (equalIgnoringCase (value, "auto"))
            {
                // The tempo goes back to 120 as well, so in "--tempo 90 --tempo auto" the 90 does
                // not linger.
                request.tempoAuto = true;
                request.tempoBpm = 120.0;
                continue;
            }
            // A later number switches automatic tempo off again, so the last --tempo decides.
            request.tempoAuto = false;
            const auto tempo = parseNumber<double> (value);
            if (! tempo || *tempo < 5.0 || *tempo > 900.0)
                return badValue ("a tempo from 5 to 900 bpm, or auto");
            request.tempoBpm = *tempo;
        }
        else if (argument == "--time-signature")
        {
            const auto signature = parseTimeSignature (value);
            if (! signature)
                return badValue ("N/D with N from 1 to 64 and D one of 1, 2, 4, 8, 16, 32, 64");
            request.timeSignature = signature;
        }
        else if (argument == "--bar-offset")
        {
            const auto seconds = parseNumber<double> (value);
            // The upper limit depends on tempo and time signature, which may still follow on the
            // line, so it is tested after the loop.
            if (! seconds || *seconds < 0.0)
                return badValue ("seconds from 0 up to one bar");
            request.barOffsetSeconds = seconds;
        }
    }

    // Equal notes are allowed and leave a range of one note. The defaults take part as well, so
    // this can fail when just one of the two options was given.
    if (request.lowestNote > request.highestNote)
        return failure ("the lowest note " + midiNoteName (request.lowestNote) + " is above the highest note " +
                        midiNoteName (request.highestNote));
    // With --tempo auto the bar is only known once the tempo is found: the offset is then taken within one bar.
    if (request.barOffsetSeconds && ! request.tempoAuto)
    {
        // The offset is measured from the last bar line, so it is shorter than one bar.
        const auto [numerator, denominator] = request.timeSignature.value_or (std::pair { 4, 4 });
        // The bar's length in quarter notes times the seconds per quarter: 4/4 at 120 bpm is 4 *
        // 0.5 = 2 s, and 6/8 at 90 bpm is 3 * 60 / 90 = 2 s.
        const double barSeconds = numerator * 4.0 / denominator * 60.0 / request.tempoBpm;
        // An offset of exactly one bar is refused too, since the audio would then start on the
        // next bar line, which is offset 0.
        if (*request.barOffsetSeconds >= barSeconds)
            return failure ("--bar-offset " + secondsText (*request.barOffsetSeconds) + " is not shorter than one bar (" +
                            secondsText (barSeconds) + " s at " + secondsText (request.tempoBpm) + " bpm in " +
                            std::to_string (numerator) + "/" + std::to_string (denominator) + ")");
    }
    if (request.files.empty())
        return failure ("no audio file given");
    if (! request.outputFile.empty() && request.files.size() > 1)
        return failure ("-o names the MIDI file of one input, not of " + std::to_string (request.files.size()) +
                        " (--out DIR takes several)");
    // With "-o -" there is no path that could conflict with the folder, so --out is still
    // accepted.
    if (! request.outputFile.empty() && request.outputFile != "-" && ! request.outputDirectory.empty())
        return failure ("-o names the MIDI file itself: give it with its folder, without --out");
    // The three conditions add up as 0 or 1: "-o - --json -" gives 2 and is refused, as two
    // outputs would mix in one stream.
    if ((request.outputFile == "-") + request.jsonToStandardOutput + request.csvToStandardOutput > 1)
        return failure ("only one of -o -, --json - and --csv - can write to standard output");
    // A "-" given after "--" is stored the same way and counts here too.
    if (std::count (request.files.begin(), request.files.end(), "-") > 1)
        return failure ("standard input (-) can be read only once");
    return { request, {} };
}

// The ranges, defaults and names in this text are written by hand, so a change to the tables or
// limits above has to be repeated here.
std::string usageText()
{
    // In a raw string backslashes stay as typed, so \n in the text is shown and not turned into a
    // line break. A closing parenthesis directly followed by a double quote would end the literal
    // early.
    return R"(Usage: tonescribe transcribe [options] [--] FILE...
       tonescribe [options] [--] FILE...
       tonescribe --help
       tonescribe --version

Transcribes each audio file (WAV, AIFF, FLAC, MP3, Ogg Vorbis; at least one second long)
into notes, exactly as the Tonescribe plug-in does, and writes the standard MIDI file
NAME_TSTranscription.mid next to the file or into the --out folder, NAME being the file's
name without folder and extension, as the plug-in names the file dragged out of it. The
command word transcribe may be left out: an argument that is neither a command nor an
option starts the file list.
A FILE that is a folder stands for the audio files in it (.wav, .aif, .aiff, .flac, .ogg,
.mp3, in any case), taken in the order of their names. Every argument after -- is a FILE,
also one whose name begins with '-': tonescribe transcribe -- -take.wav. A FILE that is -
alone is standard input: its audio is read whole (its format found in its header) and its
MIDI file is named stdin_TSTranscription.mid, in the working folder or the --out folder:
  cat take.flac | tonescribe - -o - > take.mid

Input:
  -r, --recursive           a folder also stands for the audio files of its sub-folders;
                            with --out the outputs are written into the same sub-folders
                            below DIR (a/take.wav and b/take.wav do not collide)

Output:
  -o, --output FILE         the MIDI file of the one input (its note files go beside it,
                            named after it); - writes the MIDI bytes to standard output
  --out DIR                 write the output files into DIR (created if missing; a file
                            there is an unusable argument)
  --json [-]                also write NAME.notes.json; --json - writes it to standard
                            output
  --csv [-]                 also write NAME.notes.csv (start, end, midiNote, velocity,
                            bends, noteName); --csv - writes it to standard output
  --list                    print each file's notes: start and end in seconds, name, velocity
  -j, --jobs N              transcribe up to N files at once (default: one per core); the
                            output and messages come file by file in the order given
  -q, --quiet               print no line for a file that was written (errors still are)
  -v, --verbose             print a line on standard error for each stage of each file

Transcription:
  --note-sensibility X      0.05 to 0.95, default 0.7: higher finds more and longer notes
  --split-sensibility X     0.05 to 0.95, default 0.5: higher splits notes at more onsets
  --min-note-ms X           35 to 580, default 125: shortest note in milliseconds
  --pitch-bend MODE         none (default) or single: write each note's pitch bends
  --network ENGINE          fp32 (default) or int8: the posterior network in 32-bit floats
                            or, where the processor has AVX2, with its largest layers in
                            8-bit integers (faster; the notes can differ a little)

Notes:
  --lowest-note NOTE        lowest note kept, default A0 (21)
  --highest-note NOTE       highest note kept, default C8 (108); a NOTE is a MIDI number
                            from 21 to 108 or a name from A0 to C8 (C4 is 60), sharp or
                            flat, in any case: C#4, Db4, bb3
  --key KEY                 C (default) or another letter from A to G, with # or b for a
                            sharp or a flat: F#, Bb, eb
  --scale SCALE             Chromatic (default, every note kept), Major or Minor
  --snap MODE               what happens to a note outside the scale: Remove (default)
                            drops it, Adjust moves it one semitone into the scale,
                            never out of the note range

Rhythm:
  --tempo BPM               5 to 900, default 120: the tempo of the MIDI file and the grid;
                            auto finds each file's tempo, time signature (3/4 or 4/4) and
                            bar lines in the transcription itself and prints them (120 bpm,
                            4/4 from the start when the audio has no clear beat)
  --time-signature N/D      default 4/4 (with auto: the one found): the time signature of
                            the MIDI file
  --time-division DIV       the grid step: 1/1, 1/2, 1/3, 1/4, 1/6, 1/8 (default), 1/12,
                            1/16, 1/24, 1/32, 1/48 or 1/64 of a whole note
  --force X                 0 to 1, default 0: how far each note start moves to the grid
  --bar-offset SECONDS      default 0 (with auto: the one found): the time from the last
                            bar line before the audio's start to its start, shorter than
                            one bar (with auto, taken within one bar at the tempo found)
  -h, --help                show this text
  -V, --version             show the version of the tool and of ONNX Runtime
Short options can be joined: -rq, -j4, -oout.mid.

Without --tempo auto, --force above 0, --time-signature or --bar-offset the audio is
treated like a file loaded into the plug-in before it found rhythms: nothing is quantized
and the MIDI file starts at tick 0. With any of them it is treated like a recording made
while the host played at --tempo, the audio starting --bar-offset seconds after a bar line:
note starts are pulled toward the grid counted from that bar line (with --force above 0),
and the MIDI file's tick 0 falls on it. --tempo auto gives the plug-in's grid for a loaded
file: the tempo, time signature and bar lines found; --list and the JSON file say what was
found.

The MIDI file is format 1 with one track on channel 1, 960 ticks per quarter note, the
tempo and time signature at tick 0; with --pitch-bend single its pitch-wheel messages are
meant for a bend range of 4 semitones. In the JSON and CSV files each note has its start
and end in seconds, its MIDI note number, its velocity (0 to 127 from the note's strength)
and, with --pitch-bend single, its bends: one value per frame of 256/22050 s from the
note's start, in thirds of a semitone (one space-separated field in the CSV file). Notes
are listed after every note and rhythm setting has been applied.

Each file gets one line on standard output (or standard error when it fails; on standard
error too while standard output carries data: -o -, --json -, --csv -); a control
character, a backslash or a byte that is not UTF-8 in a file name is written there as a C
escape (\n, \\, \363). The files of one input are written whole or not at all: each into a
new file that then replaces the old one, so a full disk leaves the old files as they were.
On a terminal whose TERM is set and not "dumb" a progress line is shown on standard error.

Exit status: 0 when every file was transcribed, 1 when any file failed (one line each on
standard error; the other files are still processed), 2 for unusable arguments.
)";
}

// The runtime's version comes from the caller, while the tool's own is a macro fixed at compile
// time.
std::string versionText (const std::string& onnxRuntimeVersion)
{
    return std::string ("tonescribe ") + TONESCRIBE_VERSION + " (ONNX Runtime " + onnxRuntimeVersion + ")";
}
} // namespace tonescribe::cli
