// The tool's inputs and its report, run as a user runs it: folders as FILE, an unusable --out,
// --version, the note count's wording and --tempo auto.
#include "ToolRun.h"
#include "support/AudioFixtures.h"
#include "support/MidoReader.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace tonescribe
{
namespace
{
using testing::runTool;

/** Decaying tones, one every beat at `bpm`: a clear beat for a tempo tracker. */
juce::AudioBuffer<float> makeBeats (double bpm, double seconds, double rate, double firstBeat = 0.0)
{
    juce::AudioBuffer<float> buffer (1, static_cast<int> (seconds * rate));
    buffer.clear();
    const double period = 60.0 / bpm;
    constexpr double kPitches[] { 262.0, 330.0, 392.0, 523.0 };
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate - firstBeat;
        if (t < 0.0)
            continue;
        const auto beat = static_cast<int> (t / period);
        const double sinceBeat = t - beat * period;
        buffer.setSample (0, i,
                          static_cast<float> (0.4 * std::exp (-8.0 * sinceBeat) *
                                              std::sin (juce::MathConstants<double>::twoPi * kPitches[beat % 4] * sinceBeat)));
    }
    return buffer;
}

class CliInputsTest : public ::testing::Test
{
protected:
    void SetUp() override { folder = testing::makeUniqueTemporaryFolder ("tonescribe-cli-inputs"); }
    void TearDown() override { folder.deleteRecursively(); }

    // The default of 1.2 s stays above the tool's one-second minimum. Missing parent folders are
    // made first, and the check is an EXPECT because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    juce::File writeTone (const juce::String& relativePath, const juce::String& format, double seconds = 1.2)
    {
        const auto file = folder.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (
            testing::writeAudioFile (file, format, testing::makeTone (1, static_cast<int> (seconds * 22050.0), 22050.0), 22050.0))
            << relativePath;
        return file;
    }

    juce::File folder;
};

// A folder stands for its audio files, sorted by path; --recursive adds its sub-folders'.
TEST_F (CliInputsTest, FoldersGiveTheirAudioFilesInAStableOrder)
{
    const auto songs = folder.getChildFile ("songs");
    writeTone ("songs/b.wav", "wav");
    writeTone ("songs/a.flac", "flac");
    // Capitals in the name and the extension test two things: the extension must match whatever
    // its case, and plain character order puts 'C' before 'a'.
    writeTone ("songs/C.WAV", "wav");
    writeTone ("songs/sub/c.ogg", "ogg");
    // A leading dot keeps out both this file and the whole .cache folder below.
    writeTone ("songs/.hidden.wav", "wav");
    writeTone ("songs/.cache/d.wav", "wav");
    ASSERT_TRUE (songs.getChildFile ("notes.txt").replaceWithText ("not audio"));
    const auto single = writeTone ("single.wav", "wav");

    const auto out = folder.getChildFile ("out");
    // The folder is given as a relative path and the single file as an absolute one, and the
    // report repeats each in that form. Sorting applies inside the folder only: its three files
    // come first, then the next argument.
    const auto flat = runTool (folder, { "transcribe", "--out", out.getFullPathName(), "songs", single.getFullPathName() });
    EXPECT_EQ (flat.exitCode, 0) << flat.errLines.joinIntoString ("\n");
    ASSERT_EQ (flat.outLines.size(), 4) << flat.outLines.joinIntoString ("\n");
    EXPECT_TRUE (flat.outLines[0].startsWith ("songs/C.WAV: "));
    EXPECT_TRUE (flat.outLines[1].startsWith ("songs/a.flac: "));
    EXPECT_TRUE (flat.outLines[2].startsWith ("songs/b.wav: "));
    EXPECT_TRUE (flat.outLines[3].startsWith (single.getFullPathName() + ": "));
    // With --out the results share one folder, so a file wrongly taken from sub or .cache would
    // show up here under its own base name.
    EXPECT_FALSE (out.getChildFile ("c_TSTranscription.mid").exists());
    EXPECT_FALSE (out.getChildFile ("d_TSTranscription.mid").exists());

    // Without --out each result lands beside its source. The fourth line is sub/c.ogg, since
    // "songs/sub" sorts after "songs/b.wav", and .cache stays closed even to --recursive.
    const auto deep = runTool (folder, { "transcribe", "--recursive", "songs" });
    EXPECT_EQ (deep.exitCode, 0) << deep.errLines.joinIntoString ("\n");
    ASSERT_EQ (deep.outLines.size(), 4) << deep.outLines.joinIntoString ("\n");
    EXPECT_TRUE (deep.outLines[3].startsWith ("songs/sub/c.ogg: "));
    EXPECT_TRUE (songs.getChildFile ("sub/c_TSTranscription.mid").existsAsFile());
    EXPECT_FALSE (songs.getChildFile (".cache/d_TSTranscription.mid").exists());
}

// A folder without audio fails like an unreadable file: one line, exit 1, the rest still written.
TEST_F (CliInputsTest, AFolderWithoutAudioFailsAsOneInput)
{
    // The empty sub-folder is there so that the folder has an entry but still no audio.
    folder.getChildFile ("empty/sub").createDirectory();
    const auto tone = writeTone ("tone.wav", "wav");
    const auto result = runTool (folder, { "transcribe", "empty", tone.getFullPathName() });
    EXPECT_EQ (result.exitCode, 1);
    ASSERT_EQ (result.errLines.size(), 1);
    EXPECT_TRUE (result.errLines[0].startsWith ("tonescribe: empty: the folder holds no audio files (--recursive"))
        << result.errLines[0];
    EXPECT_EQ (result.outLines.size(), 1);
    EXPECT_TRUE (folder.getChildFile ("tone_TSTranscription.mid").existsAsFile());
}

// --out naming a file, or a path below one, is refused once, before any input is read.
TEST_F (CliInputsTest, AnOutFolderThatIsAFileIsAnUnusableArgument)
{
    const auto tone = writeTone ("tone.wav", "wav");
    const auto file = folder.getChildFile ("taken");
    ASSERT_TRUE (file.replaceWithText ("a file"));
    // The first path is the file itself; the second would need a folder below a file, which cannot
    // be created.
    for (const auto& out : { file.getFullPathName(), file.getFullPathName() + "/below" })
    {
        // The tone is passed twice, so a check made once per input would print two lines. Exit
        // code 2 marks unusable arguments, where 1 marks inputs that failed.
        const auto result = runTool (folder, { "transcribe", "--out", out, tone.getFullPathName(), tone.getFullPathName() });
        EXPECT_EQ (result.exitCode, 2) << out;
        ASSERT_EQ (result.errLines.size(), 1) << result.errLines.joinIntoString ("\n");
        EXPECT_TRUE (result.errLines[0].startsWith ("tonescribe: --out '" + out + "'")) << result.errLines[0];
        EXPECT_TRUE (result.outLines.isEmpty());
    }
    // A folder that does not exist yet is made.
    const auto made = folder.getChildFile ("new/deeper");
    EXPECT_EQ (runTool (folder, { "transcribe", "--out", made.getFullPathName(), tone.getFullPathName() }).exitCode, 0);
    EXPECT_TRUE (made.getChildFile ("tone_TSTranscription.mid").existsAsFile());
}

TEST_F (CliInputsTest, VersionNamesTheToolAndOnnxRuntime)
{
    const auto result = runTool (folder, { "--version" });
    EXPECT_EQ (result.exitCode, 0);
    ASSERT_EQ (result.outLines.size(), 1);
    // The prefix stops after the runtime's major version, so another 1.x release passes, while a
    // new version number of the tool has to be changed here too.
    EXPECT_TRUE (result.outLines[0].startsWith ("tonescribe 0.1.0 (ONNX Runtime 1.")) << result.outLines[0];
    EXPECT_TRUE (result.errLines.isEmpty());
}

// A steady tone is one note, and the report says "1 note".
TEST_F (CliInputsTest, OneNoteIsReportedInTheSingular)
{
    const auto tone = writeTone ("steady.wav", "wav", 1.5);
    const auto result = runTool (folder, { "transcribe", tone.getFullPathName() });
    EXPECT_EQ (result.exitCode, 0);
    ASSERT_EQ (result.outLines.size(), 1);
    // The arrow straight after "1 note" is what rules out "1 notes".
    EXPECT_TRUE (result.outLines[0].startsWith (tone.getFullPathName() + ": 1 note -> ")) << result.outLines[0];
}

// --tempo auto finds the beat of each file, prints it and writes it as the MIDI file's tempo;
// audio without a beat keeps 120 bpm.
TEST_F (CliInputsTest, AutomaticTempoIsEstimatedPrintedAndWritten)
{
    struct Case
    {
        const char* name;
        double bpm; // 0: no beat
    };
    const Case cases[] = { { "slow", 100.0 }, { "fast", 137.0 }, { "drone", 0.0 } };
    juce::StringArray arguments { "transcribe", "--tempo", "auto" };
    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile (juce::String (c.name) + ".wav");
        const auto audio = c.bpm > 0.0 ? makeBeats (c.bpm, 8.0, 22050.0) : testing::makeTone (1, 3 * 22050, 22050.0);
        ASSERT_TRUE (testing::writeAudioFile (file, "wav", audio, 22050.0));
        arguments.add (file.getFullPathName());
    }
    const auto result = runTool (folder, arguments);
    EXPECT_EQ (result.exitCode, 0) << result.errLines.joinIntoString ("\n");
    ASSERT_EQ (result.outLines.size(), 3) << result.outLines.joinIntoString ("\n");

    for (int i = 0; i < 3; ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);
        const auto line = result.outLines[i];
        const auto at = line.indexOf (" at ");
        ASSERT_GE (at, 0) << line;
        const double printed = line.substring (at + 4).getDoubleValue();
        if (c.bpm > 0.0)
            EXPECT_NEAR (printed, c.bpm, c.bpm * 0.015) << line;
        else
            EXPECT_TRUE (line.contains (" at 120 bpm (no clear beat found) -> ")) << line;

        const auto midi = testing::readWithMido (folder.getChildFile (juce::String (c.name) + "_TSTranscription.mid"));
        ASSERT_TRUE (midi.parsed) << midi.error;
        ASSERT_FALSE (midi.tracks.empty());
        ASSERT_FALSE (midi.tracks[0].empty());
        EXPECT_EQ (midi.tracks[0][0].type, "set_tempo");
        EXPECT_NEAR (60.0e6 / midi.tracks[0][0].tempo, printed, 0.01);
    }
}
// --tempo auto finds where the beats are, not only how fast they come: plucks every 0.6 s from
// 0.2 s, quantized to quarter notes with full force, stay on their beats, and the MIDI file's
// tick 0 is a bar line on a beat. A --bar-offset given beside it wins: the grid then runs from it.
TEST_F (CliInputsTest, AutomaticTempoPutsTheBarLinesOnTheBeats)
{
    const auto file = folder.getChildFile ("plucks.wav");
    ASSERT_TRUE (testing::writeAudioFile (file, "wav", makeBeats (100.0, 8.0, 22050.0, 0.2), 22050.0));
    struct Case
    {
        const char* offset; // empty: the one found
        double gridPhase;   // where the quarter-note grid's lines fall, modulo 0.6 s
    };
    for (const auto& c : { Case { "", 0.2 }, Case { "0.1", 0.5 } })
    {
        SCOPED_TRACE (c.offset);
        juce::StringArray arguments { "transcribe", "--tempo", "auto", "--force", "1", "--time-division", "1/4", "--json" };
        if (*c.offset != 0)
            arguments.addArray ({ "--bar-offset", c.offset });
        arguments.add (file.getFullPathName());
        const auto result = runTool (folder, arguments);
        ASSERT_EQ (result.exitCode, 0) << result.errLines.joinIntoString ("\n");

        const auto json = juce::JSON::parse (folder.getChildFile ("plucks.notes.json"));
        const auto rhythm = json["rhythm"];
        ASSERT_TRUE (rhythm.isObject());
        EXPECT_TRUE (static_cast<bool> (rhythm["found"]));
        EXPECT_NEAR (static_cast<double> (rhythm["tempo"]), 100.0, 0.5);
        EXPECT_EQ (rhythm["given"].size(), *c.offset != 0 ? 1 : 0);
        const auto distanceToGrid = [&] (double t)
        {
            const double d = std::fmod (std::abs (t - c.gridPhase), 0.6);
            return std::min (d, 0.6 - d);
        };
        // The bar line before the start lies barOffset before it: on the grid as well.
        EXPECT_LT (distanceToGrid (-static_cast<double> (rhythm["barOffset"])), 0.03);
        const auto* notes = json["notes"].getArray();
        ASSERT_NE (notes, nullptr);
        ASSERT_GE (notes->size(), 10);
        // On the beats (the transcription's starts may lie a frame or two off the audio's), and
        // all on one grid: whole beats apart.
        const double first = (*notes)[0]["start"];
        for (const auto& note : *notes)
        {
            const double start = note["start"];
            EXPECT_LT (distanceToGrid (start), 0.03) << start;
            const double beats = (start - first) / (60.0 / static_cast<double> (rhythm["tempo"]));
            EXPECT_NEAR (beats, std::round (beats), 0.01) << start;
        }

        // Tick 0 of the MIDI file is the bar line before the audio's start.
        const auto midi = testing::readWithMido (folder.getChildFile ("plucks_TSTranscription.mid"));
        ASSERT_TRUE (midi.parsed) << midi.error;
        const double secondsPerTick = 60.0 / static_cast<double> (rhythm["tempo"]) / 960.0;
        for (const auto& event : midi.tracks[0])
        {
            if (event.type == "note_on")
            {
                EXPECT_NEAR (event.tick * secondsPerTick - static_cast<double> (rhythm["barOffset"]),
                             static_cast<double> ((*notes)[0]["start"]), 0.002);
                break;
            }
        }
    }
}
} // namespace
} // namespace tonescribe
