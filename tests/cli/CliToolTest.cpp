/*
 * Runs the built command-line tool on generated, damaged and bundled audio and compares its exit
 * code, its two output streams and the files it leaves with what they should be. A test makes its
 * inputs in a temporary folder, starts the tool there, then reads the JSON, CSV and MIDI results
 * back through shared checkers. Where exact notes matter, the expectation comes from the
 * transcription classes run in-process, or from the JSON of the same run, turned into note
 * messages and held against the MIDI file. Exit code 1 stands for an input or output that failed,
 * 2 for unusable arguments.
 */
#include "ToolRun.h"
#include "support/AudioFixtures.h"
#include "support/DamagedAudio.h"
#include "support/MidoReader.h"
#include "support/SmallFileSystem.h"
#include "support/TestEnvironment.h"

#include "notes/NoteEventBuilder.h"
#include "notes/NotePipeline.h"
#include "notes/NoteVelocity.h"
#include "plugin/AudioFileIO.h"
#include "transcription/TranscriptionEngine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace tonescribe
{
namespace
{
using testing::RunResult;
using testing::runTool;

// Parses a whole JSON file. A file that cannot be read loads as an empty string, on which the
// parser throws, and the exception fails the running test. Callers that want a plain failure
// message instead check that the file exists first.
nlohmann::json readJson (const juce::File& file)
{
    return nlohmann::json::parse (file.loadFileAsString().toStdString());
}

/** One note message of the file, or of the notes it should hold. */
struct NoteMessage
{
    std::string type;
    int tick = 0;
    int note = 0;
    int velocity = 0;
    // The defaulted comparison covers the four fields in order, and C++20 derives != from it,
    // which expectSameMessages uses. A field added to the struct becomes part of every comparison
    // without further work.
    bool operator== (const NoteMessage&) const = default;
};

// Lets GoogleTest and ADD_FAILURE print a message readably: a note-on of pitch 60 with velocity 90
// at tick 192 appears as "note_on 60 v90 @192".
std::ostream& operator<< (std::ostream& stream, const NoteMessage& m)
{
    return stream << m.type << " " << m.note << " v" << m.velocity << " @" << m.tick;
}

/** Checks the header and the two meta events at tick 0; returns the note messages of the one track, in file order. */
std::vector<NoteMessage> expectMidiFile (const juce::File& file, const std::vector<int>& tempoBytes,
                                         const std::vector<int>& timeSignatureBytes)
{
    // Non-fatal checks with early returns, because the ASSERT macros return void and do not
    // compile in a function with a result. After an early return the caller receives an empty
    // list, so its own comparison with the expected notes usually fails as well.
    EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();
    const auto midi = testing::readWithMido (file);
    EXPECT_TRUE (midi.parsed) << midi.error;
    if (! midi.parsed)
        return {};
    EXPECT_EQ (midi.type, 1);
    EXPECT_EQ (midi.ticksPerBeat, 960);
    EXPECT_EQ (midi.tracks.size(), 1u);
    if (midi.tracks.empty())
        return {};
    const auto& track = midi.tracks.front();
    // Three is the least a valid track can hold here: the tempo, the time signature and the end of
    // the track. The early return below keeps track[0] and track[1] from being read out of range.
    EXPECT_GE (track.size(), 3u);
    if (track.size() < 3)
        return {};
    EXPECT_EQ (track[0].tick, 0);
    EXPECT_EQ (track[0].bytes, tempoBytes);
    EXPECT_EQ (track[1].tick, 0);
    EXPECT_EQ (track[1].bytes, timeSignatureBytes);
    EXPECT_EQ (track.back().type, "end_of_track");

    std::vector<NoteMessage> notes;
    // Other messages, pitch wheels among them, are left out, so the result holds two entries per
    // note whatever the bend mode. The channel is checked here because NoteMessage does not carry
    // it.
    for (const auto& message : track)
    {
        if (message.type == "note_on" || message.type == "note_off")
        {
            EXPECT_EQ (message.channel, 0);
            notes.push_back ({ message.type, message.tick, message.note, message.velocity });
        }
    }
    return notes;
}

/** The note messages a file at `tempoBpm` should hold, tick 0 lying `offsetSeconds` before the audio's start. */
std::vector<NoteMessage> expectedNoteMessages (const std::vector<NoteEvent>& notes, double tempoBpm, double offsetSeconds)
{
    // Keeps the exact, fractional tick beside the message, so that sorting can use the true time
    // and rounding can wait until afterwards.
    struct Timed
    {
        double tick;
        NoteMessage message;
    };
    // Seconds become quarters, then ticks at 960 per quarter. With an offset of 0.1 s at 120 bpm,
    // a note at the audio's start falls on 0.1 * 120 / 60 * 960 = tick 192.
    const auto tickOf = [&] (double seconds) { return (offsetSeconds + seconds) * tempoBpm / 60.0 * 960.0; };
    std::vector<Timed> timed;
    for (const auto& note : notes)
    {
        timed.push_back (
            { tickOf (note.timeBegin), { "note_on", 0, note.midiNote, static_cast<int> (noteVelocity (note.amplitude)) } });
        timed.push_back ({ tickOf (note.timeEnd), { "note_off", 0, note.midiNote, 0 } });
    }
    // The sort must be stable. When one note ends exactly where the next begins, the note-off was
    // pushed first and stays ahead of the new note-on, which matters if both have the same pitch.
    // This relies on the notes arriving in order of their starts.
    std::stable_sort (timed.begin(), timed.end(), [] (const Timed& a, const Timed& b) { return a.tick < b.tick; });
    std::vector<NoteMessage> messages;
    for (auto& entry : timed)
    {
        // Rounding comes after sorting: two events that fall on the same whole tick keep the order
        // of their exact times. Rounding first would turn them into ties, decided by the order of
        // the notes instead.
        entry.message.tick = static_cast<int> (std::lround (entry.tick));
        messages.push_back (entry.message);
    }
    return messages;
}

/** The same note messages in the same order; reports the first that differs. */
void expectSameMessages (const std::vector<NoteMessage>& actual, const std::vector<NoteMessage>& expected)
{
    EXPECT_EQ (actual.size(), expected.size());
    // Runs over the shorter list, so a difference in length is reported by the check above without
    // reading past either end. It stops at the first mismatch because one missing or extra message
    // shifts those behind it and would flood the log.
    for (std::size_t i = 0; i < std::min (actual.size(), expected.size()); ++i)
    {
        if (actual[i] != expected[i])
        {
            ADD_FAILURE() << "message " << i << ": " << actual[i] << " in the file, " << expected[i] << " expected";
            return;
        }
    }
}

// A tempo event stores microseconds per quarter note in three bytes: 60,000,000 / 120 = 500,000,
// which is 0x07A120. The comparison is on raw bytes, so the event's type and length are checked
// along with the value.
const std::vector<int> kTempo120 { 0xFF, 0x51, 3, 0x07, 0xA1, 0x20 };
// The denominator is stored as a power of two, so 4 and 2 mean 4/4. The 3/4 expected by the forced
// quantization test differs from this in the numerator alone.
const std::vector<int> kFourFour { 0xFF, 0x58, 4, 4, 2, 1, 96 };

/** The bundled piano piece: plenty of notes whatever the state of the models. */
const juce::File kExample (TONESCRIBE_EXAMPLES_DIR "/example.ogg");

/** The note files of `baseName` have the documented form; returns the parsed JSON. */
nlohmann::json expectWellFormedNotes (const juce::File& folder, const juce::String& baseName, double expectedSeconds,
                                      double tolerance = 0.01)
{
    // Reads both note files and checks each on its own terms, then ties them together through the
    // number of rows. If either file is missing, the caller gets a null JSON value, on which a
    // later at() throws.
    const auto jsonFile = folder.getChildFile (baseName + ".notes.json");
    const auto csvFile = folder.getChildFile (baseName + ".notes.csv");
    EXPECT_TRUE (jsonFile.existsAsFile()) << jsonFile.getFullPathName();
    EXPECT_TRUE (csvFile.existsAsFile()) << csvFile.getFullPathName();
    if (! jsonFile.existsAsFile() || ! csvFile.existsAsFile())
        return {};

    const auto document = readJson (jsonFile);
    EXPECT_NEAR (document.at ("durationSeconds").get<double>(), expectedSeconds, tolerance);
    const auto& notes = document.at ("notes");
    EXPECT_TRUE (notes.is_array());
    for (const auto& note : notes)
    {
        EXPECT_LT (note.at ("start").get<double>(), note.at ("end").get<double>());
        EXPECT_GE (note.at ("start").get<double>(), 0.0);
        // A note may end up to 0.1 s after the given length. The length passed in is the nominal
        // one, which can differ from the true one by the tolerance.
        EXPECT_LE (note.at ("end").get<double>(), expectedSeconds + 0.1);
        // 21 to 108 is the piano's range, A0 to C8, and 0 to 127 the range of a MIDI velocity.
        EXPECT_GE (note.at ("midiNote").get<int>(), 21);
        EXPECT_LE (note.at ("midiNote").get<int>(), 108);
        EXPECT_GE (note.at ("velocity").get<int>(), 0);
        EXPECT_LE (note.at ("velocity").get<int>(), 127);
        EXPECT_TRUE (note.at ("bends").is_array());
    }

    juce::StringArray csvLines;
    // Trailing white space goes first, so that a line break at the end cannot count as a row. The
    // rows must then number one more than the notes, for the heading.
    csvLines.addLines (csvFile.loadFileAsString().trimEnd());
    EXPECT_EQ (csvLines[0], "start,end,midiNote,velocity,bends,noteName");
    EXPECT_EQ (static_cast<std::size_t> (csvLines.size()), notes.size() + 1);
    for (int i = 1; i < csvLines.size(); ++i)
    {
        // A plain split at commas, with no quoting rules. Six fields per row therefore also
        // requires that the list of bends is written without commas inside it.
        const auto fields = juce::StringArray::fromTokens (csvLines[i], ",", "");
        EXPECT_EQ (fields.size(), 6) << csvLines[i];
        // The name column must agree with the pitch column of the same row. In a row that is too
        // short, JUCE yields an empty string for the missing field, so the check fails without
        // reading out of range.
        EXPECT_EQ (fields[5].toStdString(), midiNoteName (fields[2].getIntValue())) << csvLines[i];
    }
    return document;
}

// Gives each test an empty folder of its own, which serves as the tool's working folder, as the
// place of its inputs and often as its output folder. Tests can thus reuse file names without
// meeting each other's results.
class CliToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = testing::makeUniqueTemporaryFolder ("tonescribe-cli-test");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on without
        // its folder.
        ASSERT_TRUE (folder.isDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    // Writes a generated tone and returns its file. The frame count is the product cut to a whole
    // number: 0.9 s at 44100 Hz gives 39690 frames. The format is passed on its own and is not
    // taken from the name, so callers have to keep the two in step.
    juce::File writeTone (const juce::String& name, const juce::String& format, int channels, double seconds, double rate)
    {
        const auto file = folder.getChildFile (name);
        const auto buffer = testing::makeTone (channels, static_cast<int> (seconds * rate), rate);
        EXPECT_TRUE (testing::writeAudioFile (file, format, buffer, rate)) << name;
        return file;
    }

    juce::File folder;
};

// Five inputs in four formats, mixing mono with stereo and several sample rates, go through one
// run, so that state carried over from one file to the next would show. The expected lengths are
// those of the audio, within 0.01 s, whatever the encoding.
TEST_F (CliToolTest, TranscribesWavFlacOggAndMp3)
{
    const auto wav = writeTone ("stereo.wav", "wav", 2, 2.0, 44100.0);
    const auto flac = writeTone ("mono.flac", "flac", 1, 1.5, 48000.0);
    const auto ogg = writeTone ("tone.ogg", "ogg", 2, 2.5, 44100.0);
    const juce::File audioFixtures (TONESCRIBE_FIXTURES_DIR "/audio");
    const auto out = folder.getChildFile ("notes");

    const auto result = runTool (folder, { "transcribe", "--json", "--csv", "--out", out.getFullPathName(), wav.getFullPathName(),
                                           flac.getFullPathName(), ogg.getFullPathName(),
                                           audioFixtures.getChildFile ("mono_44k.mp3").getFullPathName(),
                                           audioFixtures.getChildFile ("stereo_48k_id3.mp3").getFullPathName() });

    EXPECT_EQ (result.exitCode, 0);
    EXPECT_TRUE (result.errLines.isEmpty()) << result.errLines.joinIntoString ("\n");
    EXPECT_EQ (result.outLines.size(), 5);
    expectWellFormedNotes (out, "stereo", 2.0);
    expectWellFormedNotes (out, "mono", 1.5);
    expectWellFormedNotes (out, "tone", 2.5);
    // The encoder's delay and padding, given in the files' LAME headers, are cut off.
    expectWellFormedNotes (out, "mono_44k", 1.5);
    expectWellFormedNotes (out, "stereo_48k_id3", 1.5);
    for (const auto* name : { "stereo", "mono", "tone", "mono_44k", "stereo_48k_id3" })
    {
        SCOPED_TRACE (name);
        const auto notes = readJson (out.getChildFile (juce::String (name) + ".notes.json")).at ("notes");
        const auto messages =
            expectMidiFile (out.getChildFile (juce::String (name) + "_TSTranscription.mid"), kTempo120, kFourFour);
        // One note-on and one note-off per note of the JSON. The pitches and times are compared in
        // detail by other tests.
        EXPECT_EQ (messages.size(), notes.size() * 2);
    }
    // With --out given, nothing may appear beside the input. The fixtures lie outside the
    // temporary folder, so a stray file there would also outlive the test.
    EXPECT_FALSE (audioFixtures.getChildFile ("mono_44k_TSTranscription.mid").exists());
}

// With no options the run writes the MIDI file alone, beside the input, and its report line starts
// with the path as it was given and ends with the path written. The note files must not appear,
// since they are made on request.
TEST_F (CliToolTest, WritesOnlyTheMidiFileNextToTheInputByDefault)
{
    const auto wav = writeTone ("beside.wav", "wav", 1, 1.2, 22050.0);
    const auto result = runTool (folder, { "transcribe", wav.getFullPathName() });
    EXPECT_EQ (result.exitCode, 0);
    const auto midiFile = folder.getChildFile ("beside_TSTranscription.mid");
    ASSERT_EQ (result.outLines.size(), 1);
    EXPECT_TRUE (result.outLines[0].startsWith (wav.getFullPathName() + ": "));
    EXPECT_TRUE (result.outLines[0].endsWith (" -> " + midiFile.getFullPathName())) << result.outLines[0];
    expectMidiFile (midiFile, kTempo120, kFourFour);
    EXPECT_FALSE (folder.getChildFile ("beside.notes.json").exists());
    EXPECT_FALSE (folder.getChildFile ("beside.notes.csv").exists());
}

// A bad file gets its own one-line message; every good file around it is still written.
TEST_F (CliToolTest, FailedFilesAreReportedAndTheOthersStillWritten)
{
    const auto first = writeTone ("first.wav", "wav", 1, 1.5, 44100.0);
    const auto broken = folder.getChildFile ("broken.wav");
    ASSERT_TRUE (broken.replaceWithText ("RIFF this is no wave file at all"));
    const auto tooShort = writeTone ("short.wav", "wav", 1, 0.9, 44100.0);
    const auto missing = folder.getChildFile ("missing.flac");
    const auto last = writeTone ("last.flac", "flac", 2, 1.1, 32000.0);
    // Shares its base name with last.flac, so both would write last.notes.json and the MIDI file
    // of that name. The input given first keeps the name and the later one is refused.
    const auto sameName = writeTone ("last.wav", "wav", 1, 1.1, 32000.0);

    const auto result = runTool (folder, { "transcribe", "--json", "--csv", first.getFullPathName(), broken.getFullPathName(),
                                           tooShort.getFullPathName(), missing.getFullPathName(), last.getFullPathName(),
                                           sameName.getFullPathName() });

    EXPECT_EQ (result.exitCode, 1);
    // Six inputs give four error lines and two result lines. The indices below also fix that
    // errors come in the order of the arguments.
    ASSERT_EQ (result.errLines.size(), 4) << result.errLines.joinIntoString ("\n");
    EXPECT_TRUE (result.errLines[0].startsWith ("tonescribe: " + broken.getFullPathName() + ": not a readable audio file"));
    EXPECT_TRUE (result.errLines[1].startsWith ("tonescribe: " + tooShort.getFullPathName() + ": shorter than one second"));
    EXPECT_TRUE (result.errLines[2].startsWith ("tonescribe: " + missing.getFullPathName() + ": no such file"));
    EXPECT_TRUE (result.errLines[3].startsWith ("tonescribe: " + sameName.getFullPathName() + ": its output would overwrite"));
    EXPECT_EQ (result.outLines.size(), 2);

    expectWellFormedNotes (folder, "first", 1.5);
    expectWellFormedNotes (folder, "last", 1.1);
    expectMidiFile (folder.getChildFile ("first_TSTranscription.mid"), kTempo120, kFourFour);
    EXPECT_FALSE (folder.getChildFile ("broken_TSTranscription.mid").exists());
    EXPECT_FALSE (folder.getChildFile ("short.notes.csv").exists());
    // Shows that the surviving file came from the FLAC and was not replaced by the refused WAV.
    // The empty default turns a missing "source" into a failed comparison, not an exception.
    EXPECT_EQ (readJson (folder.getChildFile ("last.notes.json")).value ("source", ""), last.getFullPathName().toStdString());
}

#if ! defined(_WIN32)
// One file on more cores: the network, the features and the note building each run in parts at
// once, and the notes, the note files and the MIDI file are those of one core, byte for byte. The
// example, six times over, is long enough that note building is cut into sections.
TEST_F (CliToolTest, AnyNumberOfCoresWritesTheFilesOfOne)
{
    juce::AudioBuffer<float> example, repeated, downsampled;
    double rate = 0.0;
    ASSERT_TRUE (readAudioFile (kExample.getFullPathName(), example, rate));
    constexpr int kCopies = 6;
    const int length = example.getNumSamples();
    // The copies are laid end to end: copy 2, for example, starts at frame 2 * length. Each
    // channel is filled over its full length, so nothing of the newly sized buffer is left unset.
    repeated.setSize (example.getNumChannels(), kCopies * length);
    for (int copy = 0; copy < kCopies; ++copy)
        for (int channel = 0; channel < example.getNumChannels(); ++channel)
            repeated.copyFrom (channel, copy * length, example, channel, 0, length);
    const auto input = folder.getChildFile ("six.wav");
    ASSERT_TRUE (testing::writeAudioFile (input, "wav", repeated, rate));

    // The same notes as the tool finds, cut into sections as on 15 cores.
    resampleBuffer (repeated, downsampled, rate, 22050.0);
    TranscriptionEngine engine;
    TranscriptionOptions options;
    // One network thread gives this in-process run a fixed baseline. Its result is used just to
    // count sections and is not compared with the tool's notes.
    options.networkThreads = 1;
    engine.setOptions (options);
    engine.transcribe (downsampled.getReadPointer (0), downsampled.getNumSamples());
    ASSERT_FALSE (engine.noteEvents().empty());
    // Guards the point of the test: if the piece were too short to be cut into at least three
    // sections for 15 cores, the comparisons below could pass without note building ever being
    // split.
    EXPECT_GE (noteSectionStarts (engine.notePosteriorgram(), engine.builderParams(), 15).size(), 3u);

    const auto cores = availableCores();
    juce::MemoryBlock firstMidi;
    juce::String firstNotes;
    // The count of 1 has to stay first, since its files become the reference for the later ones.
    // Counts above what the machine offers are passed over, so a small machine compares fewer
    // runs.
    for (const int count : { 1, 2, 7, 15 })
    {
        if (count > cores)
            continue;
        SCOPED_TRACE (count);
        const auto out = folder.getChildFile ("cores" + juce::String (count));
        // The last argument is put before the tool's command in the shell. For a count of 7 it
        // reads "taskset -c 0-6 ", which pins the process to seven cores, and its trailing space
        // separates it from the command.
        const auto result = runTool (folder, { "transcribe", "--json", "--out", out.getFullPathName(), input.getFullPathName() },
                                     "taskset -c 0-" + juce::String (count - 1) + " ");
        ASSERT_EQ (result.exitCode, 0) << result.errLines.joinIntoString ("\n");
        juce::MemoryBlock midi;
        ASSERT_TRUE (out.getChildFile ("six_TSTranscription.mid").loadFileAsData (midi));
        const auto notes = out.getChildFile ("six.notes.json").loadFileAsString();
        if (count == 1)
        {
            firstMidi = midi;
            firstNotes = notes;
            // Two files without notes would be equal too, so the reference must hold at least one
            // note for the comparisons to mean anything.
            EXPECT_TRUE (notes.contains ("\"midiNote\""));
        }
        EXPECT_TRUE (midi == firstMidi);
        EXPECT_TRUE (notes == firstNotes);
    }
}
#endif

// Several files at once write what one at a time writes, and say it in the same order.
TEST_F (CliToolTest, JobsChangeNeitherOutputsNorMessages)
{
    // Three of the six succeed. The missing file, the one of half a second and a.flac, whose
    // outputs would take the names of a.wav's, fail. Failures stand between successes, so a report
    // in order of completion would show up.
    juce::StringArray inputs { writeTone ("a.wav", "wav", 2, 2.0, 44100.0).getFullPathName(),
                               writeTone ("b.flac", "flac", 1, 1.5, 48000.0).getFullPathName(),
                               folder.getChildFile ("missing.wav").getFullPathName(),
                               writeTone ("short.wav", "wav", 1, 0.5, 44100.0).getFullPathName(),
                               kExample.getFullPathName(),
                               writeTone ("a.flac", "flac", 1, 1.2, 44100.0).getFullPathName() };
    const auto runWith = [&] (const char* jobs, const juce::String& outName)
    {
        const auto out = folder.getChildFile (outName);
        juce::StringArray arguments { "transcribe", "--json", "--csv", "--jobs", jobs, "--out", out.getFullPathName() };
        arguments.addArray (inputs);
        auto result = runTool (folder, arguments);
        // Result lines contain the output path, which differs between the two runs. Replacing it
        // with a fixed word leaves lines that can be compared directly; the error lines are
        // compared as they are.
        for (auto& line : result.outLines)
            line = line.replace (out.getFullPathName(), "OUT");
        return result;
    };
    const auto one = runWith ("1", "one");
    const auto four = runWith ("4", "four");

    EXPECT_EQ (one.exitCode, 1);
    EXPECT_EQ (four.exitCode, one.exitCode);
    EXPECT_EQ (one.outLines.size(), 3);
    EXPECT_EQ (one.errLines.size(), 3);
    // Whole lists are compared, so both the text and the order have to match, even when a short
    // file finishes before a long one given earlier.
    EXPECT_EQ (four.outLines, one.outLines);
    EXPECT_EQ (four.errLines, one.errLines);
    for (const auto* name : { "a_TSTranscription.mid", "a.notes.json", "a.notes.csv", "b_TSTranscription.mid",
                              "example_TSTranscription.mid", "example.notes.json" })
    {
        SCOPED_TRACE (name);
        juce::MemoryBlock expected, actual;
        ASSERT_TRUE (folder.getChildFile ("one").getChildFile (name).loadFileAsData (expected));
        ASSERT_TRUE (folder.getChildFile ("four").getChildFile (name).loadFileAsData (actual));
        EXPECT_TRUE (actual == expected);
    }
}

// Checks that the help lists the options, and that each unusable command line ends with exit code
// 2 and a single line on standard error.
TEST_F (CliToolTest, HelpAndUnusableArguments)
{
    const auto help = runTool (folder, { "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.outLines[0].startsWith ("Usage: tonescribe transcribe"));
    // The two spaces before and the one after make the match exact: "--out" is not found inside
    // "-o, --output", because the character after "--out" there is a "p".
    for (const auto* option :
         { "--out", "--json", "--csv", "--list", "--note-sensibility", "--split-sensibility", "--min-note-ms", "--pitch-bend",
           "--network", "--lowest-note", "--highest-note", "--key", "--scale", "--snap", "--tempo", "--time-signature",
           "--time-division", "--force", "--bar-offset" })
        EXPECT_TRUE (help.outLines.joinIntoString ("\n").contains (juce::String ("  ") + option + " ")) << option;
    for (const auto* option :
         { "-o, --output", "-j, --jobs", "-r, --recursive", "-q, --quiet", "-v, --verbose", "-V, --version" })
        EXPECT_TRUE (help.outLines.joinIntoString ("\n").contains (juce::String ("  ") + option + " ")) << option;

    // None of the files named here exists in the folder. A missing input would give exit code 1,
    // so getting 2 also shows that the arguments are judged before the inputs are opened.
    for (const auto& arguments : std::vector<juce::StringArray> { {},
                                                                  { "transcribe" },
                                                                  { "transcribe", "--min-note-ms", "10", "x.wav" },
                                                                  { "transcribe", "--key", "H", "x.wav" },
                                                                  { "transcribe", "--bar-offset", "3", "x.wav" },
                                                                  { "transcribe", "--jobs", "0", "x.wav" },
                                                                  { "transcribe", "--jobs", "2x", "x.wav" },
                                                                  { "-o", "x.mid", "x.wav", "y.wav" },
                                                                  { "x.wav", "-Q" } })
    {
        const auto result = runTool (folder, arguments);
        EXPECT_EQ (result.exitCode, 2) << arguments.joinIntoString (" ");
        EXPECT_EQ (result.errLines.size(), 1);
        EXPECT_TRUE (result.errLines[0].startsWith ("tonescribe: "));
    }
}

// The tool and the plug-in's own chain give the same notes and the same MIDI file for the same
// file and settings: a recording made with the host playing at 120 bpm, 0.1 s after a bar line.
TEST_F (CliToolTest, NotesAndMidiFileEqualThoseOfThePipelineRunInProcess)
{
    juce::StringArray arguments { "transcribe", "--out", folder.getFullPathName(), "--json", "--csv" };
    arguments.addArray ({ "--note-sensibility", "0.95", "--split-sensibility", "0.9", "--min-note-ms", "35" });
    arguments.addArray ({ "--pitch-bend", "single", "--key", "D", "--scale", "Major", "--snap", "Adjust" });
    arguments.addArray ({ "--lowest-note", "36", "--highest-note", "C7" });
    arguments.addArray ({ "--force", "0.5", "--time-division", "1/16", "--bar-offset", "0.1", kExample.getFullPathName() });
    const auto result = runTool (folder, arguments);
    ASSERT_EQ (result.exitCode, 0) << result.errLines.joinIntoString ("\n");
    // The example's length is checked loosely here, to within a second of 10.5 s. The notes
    // themselves are compared closely below.
    const auto document = expectWellFormedNotes (folder, "example", 10.5, 1.0);

    juce::AudioBuffer<float> source, downsampled;
    double rate = 0.0;
    ASSERT_TRUE (readAudioFile (kExample.getFullPathName(), source, rate));
    resampleBuffer (source, downsampled, rate, 22050.0);
    // These values have to match the command line above one for one: 0.95, 0.9, 35 ms and single
    // pitch bend. A change on one side alone makes the comparison fail although the tool is right.
    TranscriptionOptions options;
    options.noteSensibility = 0.95f;
    options.splitSensibility = 0.9f;
    options.minNoteDurationMs = 35.0f;
    options.pitchBendMode = 1;
    TranscriptionEngine engine;
    engine.setOptions (options);
    engine.transcribe (downsampled.getReadPointer (0), downsampled.getNumSamples());

    // The same range, key, scale and snapping as in the arguments, written as numbers. C7 is 96
    // because C4 is 60 and three octaves add 36. The choices are plain indices, so they have to
    // follow if the lists they point into are reordered.
    NoteOptions noteOptions;
    noteOptions.lowestNote = 36;
    noteOptions.highestNote = 96;
    noteOptions.keyRoot = 5;
    noteOptions.scaleKind = 1;
    noteOptions.snapMode = 0;
    ScaleQuantizer scale;
    scale.setOptions (noteOptions);
    RhythmOptions rhythmOptions;
    // The index must select the same division as "1/16" in the arguments, and the force the same
    // 0.5, or the starts below drift apart.
    rhythmOptions.timeDivisionIndex = 7;
    rhythmOptions.quantizeForce = 0.5f;
    TimeQuantizer time;
    // A host in bar 3 of 4/4: the bar started at quarter 8, the recording 0.2 quarters (0.1 s) later.
    time.captureHostRhythm (HostPosition { 120.0, std::pair<std::int32_t, std::int32_t> { 4, 4 }, 8.0, 8.2, true });
    time.setOptions (rhythmOptions);
    const auto expected = postProcessNotes (engine.noteEvents(), scale, time);
    ASSERT_FALSE (expected.empty());

    const auto& notes = document.at ("notes");
    ASSERT_EQ (notes.size(), expected.size());
    std::size_t numBends = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        // Equality to a billionth of a second requires the JSON to carry the times at nearly full
        // double precision. Times rounded to milliseconds would fail here.
        EXPECT_NEAR (notes[i].at ("start").get<double>(), expected[i].timeBegin, 1e-9);
        EXPECT_NEAR (notes[i].at ("end").get<double>(), expected[i].timeEnd, 1e-9);
        EXPECT_EQ (notes[i].at ("midiNote").get<int>(), expected[i].midiNote);
        EXPECT_EQ (notes[i].at ("velocity").get<int>(), static_cast<int> (noteVelocity (expected[i].amplitude)));
        EXPECT_EQ (notes[i].at ("bends").get<std::vector<int>>(), expected[i].bendBins);
        numBends += expected[i].bendBins.size();
    }

    // Every note-on and note-off, each at its note's own start and end.
    const auto midiFile = folder.getChildFile ("example_TSTranscription.mid");
    // The offset of 0.1 s puts tick 0 on the bar line before the recording, so an event at the
    // audio's start is expected at tick 192.
    expectSameMessages (expectMidiFile (midiFile, kTempo120, kFourFour), expectedNoteMessages (expected, 120.0, 0.1));
    const auto midi = testing::readWithMido (midiFile);
    ASSERT_TRUE (midi.parsed) << midi.error;
    std::size_t numWheels = 0;
    for (const auto& message : midi.tracks.at (0))
        numWheels += message.type == "pitchwheel" ? 1 : 0;
    // At least one pitch wheel message for each bend value counted above. The values and positions
    // of those messages are not checked here.
    EXPECT_GE (numWheels, numBends);
    RecordProperty ("notes", static_cast<int> (expected.size()));
}

// The tool is a program of its own: it keeps the inference runtime's telemetry off (nothing
// under the user's home) when the caller has not asked for that.
TEST_F (CliToolTest, LeavesTheUsersHomeAlone)
{
    // The variable that turns telemetry off is removed from the environment, so the tool cannot
    // inherit it from whoever runs the tests. HOME points to a new, empty folder, where anything
    // written can be noticed.
    const auto tone = writeTone ("tone.wav", "wav", 1, 1.5, 44100.0);
    const auto home = folder.getChildFile ("home");
    ASSERT_TRUE (home.createDirectory());
    const auto result = runTool (folder, { "transcribe", "--out", folder.getFullPathName(), tone.getFullPathName() },
                                 "env -u ORT_DISABLE_TELEMETRY HOME=" + testing::quoted (home.getFullPathName()) + " ");
    ASSERT_EQ (result.exitCode, 0) << result.errLines.joinIntoString ("\n");
    juce::Array<juce::File> written;
    // The search is recursive, includes folders and does not skip hidden entries, so even an empty
    // dot folder fails the test.
    home.findChildFiles (written, juce::File::findFilesAndDirectories, true, "*");
    EXPECT_TRUE (written.isEmpty()) << written.getFirst().getFullPathName();
}

// The range is a hard limit for snapped notes too: in D major the example's C5 notes, at the top
// of a range E3-C5, snap down to B4, not up to C#5.
TEST_F (CliToolTest, SnappedNotesStayInsideTheNoteRange)
{
    // The scale and the snap mode are written in lower case here and with a capital in the
    // pipeline test above; the tool has to take both spellings.
    const auto result =
        runTool (folder, { "transcribe", "--out", folder.getFullPathName(), "--json", "--lowest-note", "E3", "--highest-note",
                           "C5", "--key", "D", "--scale", "major", "--snap", "adjust", kExample.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.errLines.joinIntoString ("\n");
    const auto notes = readJson (folder.getChildFile ("example.notes.json")).at ("notes");
    ASSERT_FALSE (notes.empty());
    int numTopB = 0;
    for (const auto& note : notes)
    {
        const int midiNote = note.at ("midiNote").get<int>();
        // E3 is 52 and C5 is 72. C itself is not in D major, and both B4 (71) and C#5 (73) lie one
        // semitone away, so the limit decides between them.
        EXPECT_GE (midiNote, 52);
        EXPECT_LE (midiNote, 72);
        numTopB += midiNote == 71 ? 1 : 0;
    }
    // Requires that snapping at the upper limit really took place. Without this count, simply
    // dropping the notes at C5 would satisfy the two range checks.
    EXPECT_GE (numTopB, 5);
}

// Full force, 0.25 s after a bar line at 90 bpm in quarters, or 0.3 s after one at 100 bpm in
// sixteenths: every start lands on a grid line counted from that bar line, tick 0 of the file is
// the bar line itself, and every note keeps its own note-on and note-off (a moved start that
// would overlap the previous note of its pitch ends that note there).
TEST_F (CliToolTest, ForcedQuantizationPutsEveryStartOnTheGridFromTheBarLine)
{
    // One grid to try: the option's text, the tempo, how far the audio's start lies behind the bar
    // line in seconds, the same division as a fraction of a quarter note, and the tempo event
    // expected in the file.
    struct Case
    {
        const char* division;
        double bpm;
        double barOffset;
        double gridQuarters;
        std::vector<int> tempoBytes;
    };
    const Case cases[] = { { "1/4", 90.0, 0.25, 1.0, { 0xFF, 0x51, 3, 0x0A, 0x2C, 0x2B } },     // 666667 us
                           { "1/16", 100.0, 0.3, 0.25, { 0xFF, 0x51, 3, 0x09, 0x27, 0xC0 } } }; // 600000 us
    // Both cases write to the same names in the same folder, so the second run replaces the first
    // one's files. The results have to be read before the next run starts.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.division);
        const auto result = runTool (folder, { "transcribe", "--out", folder.getFullPathName(), "--json", "--force", "1",
                                               "--time-division", c.division, "--tempo", juce::String (c.bpm), "--time-signature",
                                               "3/4", "--bar-offset", juce::String (c.barOffset), kExample.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.errLines.joinIntoString ("\n");
        const auto json = readJson (folder.getChildFile ("example.notes.json")).at ("notes");
        ASSERT_FALSE (json.empty());

        // The grid's spacing in seconds: 60 / 90 * 1 is about 0.667 for the quarters, and 60 / 100
        // * 0.25 is 0.15 for the sixteenths.
        const double grid = 60.0 / c.bpm * c.gridQuarters;
        std::vector<NoteEvent> notes;
        for (const auto& note : json)
        {
            const double fromBarLine = note.at ("start").get<double>() + c.barOffset;
            const double remainder = std::fmod (fromBarLine, grid);
            // Both ends of the interval are accepted, since a start on a line can come out a hair
            // below it. On a grid of 0.15 s, 0.2999999999 leaves a remainder of almost 0.15, which
            // is as close to the line as one of almost 0.
            EXPECT_TRUE (remainder < 1e-9 || grid - remainder < 1e-9) << note.at ("start").get<double>();
            NoteEvent event;
            event.timeBegin = note.at ("start").get<double>();
            event.timeEnd = note.at ("end").get<double>();
            event.midiNote = note.at ("midiNote").get<int>();
            // Scaled so that noteVelocity gives back the number in the JSON when
            // expectedNoteMessages turns the amplitude into a velocity again.
            event.amplitude = note.at ("velocity").get<int>() / 127.0;
            notes.push_back (event);
        }

        const auto messages =
            expectMidiFile (folder.getChildFile ("example_TSTranscription.mid"), c.tempoBytes, { 0xFF, 0x58, 4, 3, 2, 1, 96 });
        expectSameMessages (messages, expectedNoteMessages (notes, c.bpm, c.barOffset));
        // 960 ticks for quarters and 240 for sixteenths. Tick 0 is the bar line, so a start on the
        // grid has to be a whole multiple of this. Note-offs are not held to the grid.
        const int gridTicks = static_cast<int> (std::lround (960 * c.gridQuarters));
        for (const auto& message : messages)
        {
            if (message.type == "note_on")
            {
                EXPECT_EQ (message.tick % gridTicks, 0) << message;
            }
        }
    }
}

// Without a host grid nothing moves and the file starts at the audio's start; a note range keeps
// exactly the notes inside it, given as numbers or names.
TEST_F (CliToolTest, UnquantizedFileStartsAtTheAudioAndANoteRangeLimitsTheNotes)
{
    // Both runs read the same input and so write the same names; separate folders keep the full
    // result from being overwritten by the limited one.
    const auto full = folder.getChildFile ("full");
    const auto limited = folder.getChildFile ("limited");
    ASSERT_EQ (runTool (folder, { "transcribe", "--json", "--out", full.getFullPathName(), kExample.getFullPathName() }).exitCode,
               0);
    ASSERT_EQ (runTool (folder, { "transcribe", "--json", "--lowest-note", "C4", "--highest-note", "72", "--out",
                                  limited.getFullPathName(), kExample.getFullPathName() })
                   .exitCode,
               0);

    const auto allNotes = readJson (full.getChildFile ("example.notes.json")).at ("notes");
    ASSERT_FALSE (allNotes.empty());
    std::vector<NoteEvent> asEvents;
    // Created as an array explicitly, because a default JSON value is null and would not equal an
    // empty list of notes.
    nlohmann::json inRange = nlohmann::json::array();
    for (const auto& note : allNotes)
    {
        NoteEvent event;
        event.timeBegin = note.at ("start").get<double>();
        event.timeEnd = note.at ("end").get<double>();
        event.midiNote = note.at ("midiNote").get<int>();
        // An amplitude whose velocity is the written one.
        event.amplitude = note.at ("velocity").get<int>() / 127.0;
        asEvents.push_back (event);
        // Both limits belong to the range. C4 was given by name and 72 as a number, so this also
        // checks that the name is read as 60.
        if (event.midiNote >= 60 && event.midiNote <= 72)
            inRange.push_back (note);
    }
    EXPECT_EQ (expectMidiFile (full.getChildFile ("example_TSTranscription.mid"), kTempo120, kFourFour),
               expectedNoteMessages (asEvents, 120.0, 0.0));

    // The same notes; the final steps may order notes of one start differently.
    auto limitedNotes = readJson (limited.getChildFile ("example.notes.json")).at ("notes");
    // Confirms that the range removed something. If every note lay inside it, the equality below
    // would hold even with the options ignored.
    EXPECT_LT (limitedNotes.size(), allNotes.size());
    const auto byStartAndNote = [] (const nlohmann::json& a, const nlohmann::json& b)
    {
        return std::pair (a.at ("start").get<double>(), a.at ("midiNote").get<int>()) <
               std::pair (b.at ("start").get<double>(), b.at ("midiNote").get<int>());
    };
    std::sort (limitedNotes.begin(), limitedNotes.end(), byStartAndNote);
    std::sort (inRange.begin(), inRange.end(), byStartAndNote);
    // Compares whole note objects, so times, velocities and bends must match too: the range may
    // drop notes but not alter those it keeps.
    EXPECT_EQ (limitedNotes, inRange);
}

// The list has to show the same notes as the JSON of the same run. Two lines come on top of the
// rows, the result line of the file and the headings; the first row is then compared field by
// field.
TEST_F (CliToolTest, ListPrintsTheFinalNotes)
{
    const auto result =
        runTool (folder, { "transcribe", "--list", "--json", "--out", folder.getFullPathName(), kExample.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0);
    const auto notes = readJson (folder.getChildFile ("example.notes.json")).at ("notes");
    ASSERT_EQ (static_cast<std::size_t> (result.outLines.size()), notes.size() + 2);
    EXPECT_TRUE (result.outLines[0].contains (juce::String (notes.size()) + " notes -> "));
    EXPECT_EQ (result.outLines[1].trim(), "start      end  note  velocity");
    const auto firstRow = juce::StringArray::fromTokens (result.outLines[2], " ", "");
    auto fields = firstRow;
    // The columns are padded with spaces, and splitting at each space yields an empty string for
    // every extra one. Without them the four values sit at fixed indices.
    fields.removeEmptyStrings();
    ASSERT_EQ (fields.size(), 4);
    // Half a millisecond leaves room for a start that is printed rounded to three decimals.
    EXPECT_NEAR (fields[0].getDoubleValue(), notes[0].at ("start").get<double>(), 0.0005);
    EXPECT_EQ (fields[2].toStdString(), midiNoteName (notes[0].at ("midiNote").get<int>()));
    EXPECT_EQ (fields[3].getIntValue(), notes[0].at ("velocity").get<int>());
}
} // namespace
} // namespace tonescribe

namespace tonescribe
{
namespace
{
/** A two-second piece of three notes for `channel` of `channels`, the other channels silent. */
juce::AudioBuffer<float> notesOnChannel (int channels, int channel, double rate)
{
    juce::AudioBuffer<float> audio (channels, static_cast<int> (rate * 2.0));
    // Needed because the loop writes to a single channel; the others have to be silence and not
    // whatever the memory held.
    audio.clear();
    const double pitches[] = { 261.63, 329.63, 392.0 };
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const double t = i / rate;
        // Notes start at 0, 0.6 and 1.2 s and sound for 0.5 s each. The cap matters from 1.8 s on:
        // there t / 0.6 reaches 3, past the end of the pitches. With the cap, 1.9 s counts as 0.7
        // s into the third note, where the envelope is already 0.
        const int note = juce::jmin (2, static_cast<int> (t / 0.6));
        const double local = t - note * 0.6;
        const double envelope = local < 0.5 ? std::exp (-3.0 * local) : 0.0;
        audio.setSample (channel, i,
                         static_cast<float> (0.5 * envelope * std::sin (juce::MathConstants<double>::twoPi * pitches[note] * t)));
    }
    return audio;
}

// Gives -1 for a file that was not written, so that a missing result can never equal the count of
// a real one, not even of a file with no notes.
int notesInJson (const juce::File& folder, const juce::String& baseName)
{
    const auto file = folder.getChildFile (baseName + ".notes.json");
    return file.existsAsFile() ? static_cast<int> (readJson (file).at ("notes").size()) : -1;
}

/** The standard-error line about `file`, or empty. */
juce::String lineAbout (const RunResult& result, const juce::File& file)
{
    // Cuts off the program's name and the path, so that tests can match on the message alone. The
    // first line about the file is returned, and an empty result means that nothing was said about
    // it.
    for (const auto& line : result.errLines)
        if (line.startsWith ("tonescribe: " + file.getFullPathName() + ": "))
            return line.fromFirstOccurrenceOf (file.getFullPathName() + ": ", false, false);
    return {};
}
} // namespace

// Damaged and awkward files: each gets its own line, none stops the others, and audio that is
// there is transcribed, whichever channel it is on.
TEST_F (CliToolTest, DamagedAndAwkwardFilesEachGetTheirLineAndTheOthersGoOn)
{
    const double rate = 44100.0;
    const auto scratch = folder.getChildFile ("scratch.wav");
    // Writes bytes exactly as given, for files that no encoder would produce. The companion below
    // encodes real audio and takes the format from the extension, so "right.wav" becomes "wav".
    const auto write = [this] (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    };
    const auto writeAudio =
        [this] (const juce::String& name, const juce::AudioBuffer<float>& audio, double fileRate, int bits = 16)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (testing::writeAudioFile (file, file.getFileExtension().substring (1).toLowerCase(), audio, fileRate, bits));
        return file;
    };
    const auto mono = notesOnChannel (1, 0, rate);

    // The same short mono piece lies behind three false headers: 65535 channels, 3000 channels,
    // and almost 2 GB of data. The first two must be refused by name of the number claimed, the
    // third read as far as it goes.
    const auto wrapped = write ("wrapped.wav", testing::wavClaimingChannels (scratch, mono, rate, 0xFFFF));
    const auto endless = write ("endless.wav", testing::wavClaimingChannels (scratch, mono, rate, 3000));
    const auto overclaim = write ("overclaim.wav", testing::wavClaimingData (scratch, mono, rate, 0x7FFFFFF0));
    const auto wholeFlac =
        testing::encodedBytes (folder.getChildFile ("scratch.flac"), "flac", testing::makeTone (1, 4 * 44100, rate), rate);
    // A steady tone takes roughly the same number of bytes per second, so half the bytes of a 4 s
    // file hold about 2 s. That is why the length is later checked to within 0.2 s.
    const auto halfFlac = write ("half.flac", juce::MemoryBlock (wholeFlac.getData(), wholeFlac.getSize() / 2));
    // The FLAC marker and stream description take 42 bytes, so the first 60 still tell the rate
    // and length while no audio is left to decode.
    const auto headerFlac = write ("header.flac", juce::MemoryBlock (wholeFlac.getData(), 60));
    const auto right = writeAudio ("right.wav", notesOnChannel (2, 1, rate), rate);
    const auto last = writeAudio ("eighth.wav", notesOnChannel (8, 7, rate), rate);
    auto damagedSamples = mono;
    damagedSamples.setSample (0, 3000, std::numeric_limits<float>::quiet_NaN()); // inside the first note
    // Frame 70000 lies at about 1.59 s, inside the third note, which sounds from 1.2 to 1.7 s.
    // Both altered samples thus fall into audible parts, where they could cost a note.
    damagedSamples.setSample (0, 70000, 1.0e30f);
    // Written with 32 bits like nan.wav, because integer samples of 16 bits could not hold the
    // altered values. The two files then differ in just those two samples.
    const auto clean = writeAudio ("clean.wav", mono, rate, 32);
    const auto nan = writeAudio ("nan.wav", damagedSamples, rate, 32);
    juce::MemoryBlock mp3;
    ASSERT_TRUE (juce::File (TONESCRIBE_FIXTURES_DIR "/audio/mono_44k.mp3").loadFileAsData (mp3));
    const auto capitals = write ("CAPITALS.MP3", mp3);

    // Eleven inputs in one run, the refused ones mixed with good ones and an empty name in the
    // middle, so that any failure that ended the run would leave later files without results.
    const auto result = runTool (folder, { "transcribe", "--json", wrapped.getFullPathName(), endless.getFullPathName(),
                                           overclaim.getFullPathName(), halfFlac.getFullPathName(), headerFlac.getFullPathName(),
                                           "", right.getFullPathName(), last.getFullPathName(), clean.getFullPathName(),
                                           nan.getFullPathName(), capitals.getFullPathName() });
    EXPECT_EQ (result.exitCode, 1);
    const auto all = result.errLines.joinIntoString ("\n");
    EXPECT_TRUE (lineAbout (result, wrapped).startsWith ("damaged header: it claims 65535 channels")) << all;
    EXPECT_TRUE (lineAbout (result, endless).startsWith ("damaged header: it claims 3000 channels")) << all;
    EXPECT_TRUE (lineAbout (result, overclaim).startsWith ("the file ends early")) << all;
    EXPECT_TRUE (lineAbout (result, overclaim).endsWith ("transcribed what was there")) << all;
    EXPECT_TRUE (lineAbout (result, halfFlac).startsWith ("the file ends early")) << all;
    EXPECT_TRUE (lineAbout (result, headerFlac).startsWith ("the file holds no audio data")) << all;
    EXPECT_TRUE (result.errLines.contains ("tonescribe: : an empty file name")) << all;
    // The count of 2 takes in both altered samples, and the file is still transcribed: its notes
    // are compared with those of clean.wav below.
    EXPECT_TRUE (lineAbout (result, nan).startsWith ("2 samples that were not finite")) << all;
    EXPECT_TRUE (lineAbout (result, right).isEmpty()) << all;
    EXPECT_TRUE (lineAbout (result, capitals).isEmpty()) << all;
    // Seven lines: the two channel claims, the two files that end early, the FLAC without audio,
    // the empty name and the altered samples. The total also shows that eighth.wav and clean.wav
    // passed without a message.
    EXPECT_EQ (result.errLines.size(), 7) << all;

    // What was there is transcribed, with the duration of what was read.
    const int cleanNotes = notesInJson (folder, "clean");
    EXPECT_GE (cleanNotes, 3);
    EXPECT_NEAR (readJson (folder.getChildFile ("overclaim.notes.json")).at ("durationSeconds").get<double>(), 2.0, 0.01);
    EXPECT_NEAR (readJson (folder.getChildFile ("half.notes.json")).at ("durationSeconds").get<double>(), 2.0, 0.2);
    EXPECT_EQ (notesInJson (folder, "overclaim"), cleanNotes);
    // A piece on the right channel, or on the last of eight, must give as many notes as the mono
    // one. Reading the first channel alone would find silence here.
    EXPECT_EQ (notesInJson (folder, "right"), cleanNotes);
    EXPECT_EQ (notesInJson (folder, "eighth"), cleanNotes);
    EXPECT_EQ (notesInJson (folder, "nan"), cleanNotes);
    EXPECT_GT (notesInJson (folder, "CAPITALS"), 0);
    EXPECT_FALSE (folder.getChildFile ("header_TSTranscription.mid").exists());
    EXPECT_FALSE (folder.getChildFile ("wrapped_TSTranscription.mid").exists());
}

// Under a memory limit a file that needs more than there is gets one line, and the files
// after it are still transcribed; a header's false claim costs nothing.
TEST_F (CliToolTest, UnderAMemoryLimitNoFileEndsTheRun)
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit this test sets";
#endif
#endif
    const double rate = 44100.0;
    const auto scratch = folder.getChildFile ("scratch.wav");
    const auto overclaim = folder.getChildFile ("overclaim.wav");
    // The claim of 0x7FFFFFF0 bytes is larger than the limit set below, so a reader that reserved
    // memory by the header would fail on a file that holds just 2 s.
    const auto overclaimBytes = testing::wavClaimingData (scratch, notesOnChannel (1, 0, rate), rate, 0x7FFFFFF0);
    ASSERT_TRUE (overclaim.replaceWithData (overclaimBytes.getData(), overclaimBytes.getSize()));
    // 164 million frames at 8 kHz, read as they decode into 450 million samples at 22050 Hz: 1.8 GB
    // from a file of some 75 KB.
    const auto bomb = folder.getChildFile ("bomb.flac");
    const auto bombBytes = testing::flacOfSilence (1, 8000, 2500);
    ASSERT_TRUE (bomb.replaceWithData (bombBytes.getData(), bombBytes.getSize()));
    const auto good = writeTone ("good.wav", "wav", 1, 1.5, rate);

    // The shell limits the address space to 1,500,000 KB, below the 1.8 GB the silent file grows
    // to. The good file comes last on purpose: it shows that the memory of the failed one was
    // given back and the run went on.
    const auto result =
        runTool (folder, { "transcribe", overclaim.getFullPathName(), bomb.getFullPathName(), good.getFullPathName() },
                 "ulimit -v 1500000; ");
    const auto all = result.errLines.joinIntoString ("\n");
    EXPECT_EQ (result.exitCode, 1) << all;
    EXPECT_TRUE (lineAbout (result, overclaim).startsWith ("the file ends early")) << all;
    EXPECT_TRUE (lineAbout (result, bomb).startsWith ("not enough memory")) << all;
    EXPECT_TRUE (folder.getChildFile ("overclaim_TSTranscription.mid").existsAsFile()) << all;
    EXPECT_TRUE (folder.getChildFile ("good_TSTranscription.mid").existsAsFile()) << all;
}

// A folder already bears the name of the MIDI file, so the output cannot be put there. The message
// has to name that cause and not just report a failed write.
TEST_F (CliToolTest, OutputsThatCannotBeWrittenSayWhy)
{
    const auto tone = writeTone ("tone.wav", "wav", 1, 1.2, 22050.0);
    ASSERT_TRUE (folder.getChildFile ("tone_TSTranscription.mid").createDirectory());

    const auto inTheWay = runTool (folder, { "transcribe", tone.getFullPathName() });
    EXPECT_EQ (inTheWay.exitCode, 1);
    ASSERT_EQ (inTheWay.errLines.size(), 1);
    EXPECT_TRUE (inTheWay.errLines[0].endsWith ("tone_TSTranscription.mid: a folder of that name is in the way"))
        << inTheWay.errLines[0];
}

// The outputs of a file go in whole or not at all: on a disk with 4 KB free the run fails, says
// why, and leaves the files of an earlier run as they were; a new name leaves no file at all.
TEST_F (CliToolTest, AFullDiskFailsTheRunAndLeavesTheOldFiles)
{
    testing::SmallFileSystem disk (64);
    if (! disk.available())
        GTEST_SKIP() << "cannot mount a small file system here (needs root on Linux)";
    // The outputs alone lie on the small disk; the input is read from elsewhere, so running out of
    // space affects nothing but writing.
    const auto out = disk.root().getChildFile ("out");
    const juce::StringArray arguments { "transcribe", "--out", out.getFullPathName(),
                                        "--json",     "--csv", kExample.getFullPathName() };
    const auto first = runTool (folder, arguments);
    ASSERT_EQ (first.exitCode, 0) << first.errLines.joinIntoString ("\n");
    const juce::StringArray names { "example_TSTranscription.mid", "example.notes.json", "example.notes.csv" };
    std::vector<juce::MemoryBlock> before;
    for (const auto& name : names)
    {
        before.emplace_back();
        ASSERT_TRUE (out.getChildFile (name).loadFileAsData (before.back())) << name;
        // Old files of some size are needed for the comparison after the failed run, where an
        // empty block stands for a file that is gone.
        ASSERT_GT (before.back().getSize(), 0u) << name;
    }

    disk.leaveFree (4096);
    const auto full = runTool (folder, arguments);
    EXPECT_EQ (full.exitCode, 1);
    ASSERT_EQ (full.errLines.size(), 1) << full.errLines.joinIntoString ("\n");
    // Asks the C library for the text of the error, so the test does not depend on how the
    // platform words it.
    EXPECT_TRUE (full.errLines[0].contains (std::strerror (ENOSPC))) << full.errLines[0];
    EXPECT_TRUE (full.outLines.isEmpty()) << full.outLines.joinIntoString ("\n");
    for (int i = 0; i < names.size(); ++i)
    {
        juce::MemoryBlock after;
        // The result of loading is not checked: if the file has vanished, the block stays empty
        // and differs from the earlier contents, which were not empty.
        out.getChildFile (names[i]).loadFileAsData (after);
        EXPECT_EQ (after, before[static_cast<size_t> (i)]) << names[i] << " changed";
    }

    // A copy under a new name, since this part is about outputs that have no earlier version to
    // fall back on.
    const auto other = folder.getChildFile ("other.ogg");
    ASSERT_TRUE (kExample.copyFileTo (other));
    const auto fresh = runTool (folder, { "transcribe", "--out", out.getFullPathName(), "--json", other.getFullPathName() });
    EXPECT_EQ (fresh.exitCode, 1);
    EXPECT_FALSE (out.getChildFile ("other_TSTranscription.mid").exists());
    EXPECT_FALSE (out.getChildFile ("other.notes.json").exists());
    // The pattern matches names that begin with a dot, so a hidden temporary file left behind by
    // the failed write is found.
    EXPECT_EQ (out.findChildFiles (juce::File::findFiles, false, ".*").size(), 0) << "a part file is left";
}

namespace
{
/** Runs the tool in `folder` with arguments of any bytes (JUCE's strings hold UTF-8 only); returns
    its exit code and its standard output's bytes. */
int runToolWithBytes (const juce::File& folder, const std::vector<std::string>& arguments, std::string& output)
{
    // Single quotes keep every byte as it is in the shell except the quote itself, which is
    // written by closing the word, adding an escaped quote and opening it again: it's becomes
    // 'it'\''s'.
    const auto quoted = [] (const std::string& text)
    {
        std::string word = "'";
        for (const char c : text)
            word += c == '\'' ? std::string ("'\\''") : std::string (1, c);
        word += '\'';
        return word;
    };
    // Built piecewise: GCC 12 warns falsely (-Wrestrict) on chains of std::string additions.
    const std::string outFile = folder.getChildFile ("stdout.bin").getFullPathName().toStdString();
    // Changing into the folder first lets the arguments be relative names. The path of the output
    // file is absolute and does not depend on that.
    std::string command = "cd ";
    command += quoted (folder.getFullPathName().toStdString());
    command += " && ";
    command += quoted (TONESCRIBE_CLI_PATH);
    for (const auto& argument : arguments)
    {
        command += ' ';
        command += quoted (argument);
    }
    command += " >";
    command += quoted (outFile);
    // Messages on standard error are dropped, and standard input is empty, so the tool cannot wait
    // for a terminal.
    command += " 2>/dev/null </dev/null";
    const int status = std::system (command.c_str());
    std::ifstream in (outFile, std::ios::binary);
    output.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    // A shell that did not end normally gives -1, which no exit code can equal, so a test that
    // expects 0 fails.
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}
} // namespace

// File names as a shell passes them, whatever their bytes: each file gets its one line, with
// control characters and bytes that are not UTF-8 escaped, and an output name of valid UTF-8 (a
// Latin-1 byte read as its character) beside it; a name that begins with '-' comes after "--".
TEST_F (CliToolTest, AnyFileNameGetsOneLineAndASaneOutputName)
{
    struct Case
    {
        std::string input;  // bytes, relative to the folder
        std::string output; // bytes of the MIDI file's path, relative to the folder
        std::string shown;  // how the line names the input
    };
    // Octal \363 is ó in Latin-1 and becomes the two bytes C3 B3 in the output name. \360 could
    // also begin a four-byte UTF-8 character, so a careless reader would swallow the ".wa" after
    // it. In the last case the folder keeps its own bytes, since it already exists under that
    // name. When adding names, note that a hex escape runs on through any hex digits that follow
    // it.
    const std::vector<Case> cases {
        { "canci\363n.wav", "canci\xc3\xb3n_TSTranscription.mid", "canci\\363n.wav" },
        { "x\360.wav", "x\xc3\xb0_TSTranscription.mid", "x\\360.wav" },
        { "two\nlines.wav", "two\nlines_TSTranscription.mid", "two\\nlines.wav" },
        { "-leading.wav", "-leading_TSTranscription.mid", "-leading.wav" },
        { "m\372sica/take.wav", "m\372sica/take_TSTranscription.mid", "m\\372sica/take.wav" },
    };
    const auto tone = writeTone ("tone.wav", "wav", 1, 1.2, 22050.0);
    const std::filesystem::path root (folder.getFullPathName().toStdString());
    std::filesystem::create_directory (root / "m\372sica");
    std::vector<std::string> arguments { "transcribe", "--" };
    for (const auto& c : cases)
    {
        std::filesystem::copy_file (tone.getFullPathName().toStdString(), root / c.input);
        arguments.push_back (c.input);
    }

    std::string output;
    EXPECT_EQ (runToolWithBytes (folder, arguments, output), 0);
    std::vector<std::string> lines;
    // Splits at line breaks without producing an empty last line: for "a\nb\n" the start reaches
    // 4, the size, after two lines. Text without a final break still counts as a line.
    for (std::size_t start = 0, end; start < output.size(); start = end + 1)
    {
        end = output.find ('\n', start);
        if (end == std::string::npos)
            end = output.size();
        lines.push_back (output.substr (start, end - start));
    }
    // One line per file is the point: if the line break inside the third name were printed as it
    // is, six lines would arrive for five files.
    ASSERT_EQ (lines.size(), cases.size()) << output;
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        // Searching backwards from position 0 can match at the very start alone, so this tests the
        // beginning of the line.
        EXPECT_EQ (lines[i].rfind (cases[i].shown + ": ", 0), 0u) << lines[i];
        EXPECT_TRUE (std::filesystem::is_regular_file (root / cases[i].output)) << cases[i].shown;
    }
}

// The help names the way to give a file whose name begins with '-'.
TEST_F (CliToolTest, HelpSaysHowToGiveANameThatBeginsWithADash)
{
    const auto help = runTool (folder, { "--help" });
    // The brackets mark the separator as optional in the usage line; most tests here give their
    // names without it. The example further down is looked for in the joined text, so it may stand
    // on any line.
    EXPECT_TRUE (help.outLines[0].contains ("[--] FILE...")) << help.outLines[0];
    EXPECT_TRUE (help.outLines.joinIntoString ("\n").contains ("tonescribe transcribe -- -take.wav"));
}
} // namespace tonescribe
