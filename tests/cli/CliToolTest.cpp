#include "support/AudioFixtures.h"

#include "notes/NoteEventBuilder.h"
#include "notes/NoteVelocity.h"
#include "plugin/AudioFileIO.h"
#include "transcription/TranscriptionEngine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tonescribe
{
namespace
{
struct RunResult
{
    int exitCode = -1;
    juce::StringArray outLines;
    juce::StringArray errLines;
};

juce::String quoted (const juce::String& text)
{
    return "'" + text.replace ("'", "'\\''") + "'";
}

/** Runs the built tool with the given arguments; its standard streams go to files, not a terminal. */
RunResult runTool (const juce::File& folder, const juce::StringArray& arguments)
{
    const auto out = folder.getChildFile ("stdout.txt");
    const auto err = folder.getChildFile ("stderr.txt");
    juce::String command = quoted (TONESCRIBE_CLI_PATH);
    for (const auto& argument : arguments)
        command << " " << quoted (argument);
    command << " >" << quoted (out.getFullPathName()) << " 2>" << quoted (err.getFullPathName()) << " </dev/null";

    const int status = std::system (command.toRawUTF8());
    RunResult result;
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    result.outLines.addLines (out.loadFileAsString().trimEnd());
    result.errLines.addLines (err.loadFileAsString().trimEnd());
    result.outLines.removeEmptyStrings();
    result.errLines.removeEmptyStrings();
    return result;
}

nlohmann::json readJson (const juce::File& file)
{
    return nlohmann::json::parse (file.loadFileAsString().toStdString());
}

/** The note files of `baseName` have the documented form; returns the parsed JSON. */
nlohmann::json expectWellFormedNotes (const juce::File& folder, const juce::String& baseName, double expectedSeconds,
                                      double tolerance = 0.01)
{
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
        EXPECT_LE (note.at ("end").get<double>(), expectedSeconds + 0.1);
        EXPECT_GE (note.at ("midiNote").get<int>(), 21);
        EXPECT_LE (note.at ("midiNote").get<int>(), 108);
        EXPECT_GE (note.at ("velocity").get<int>(), 0);
        EXPECT_LE (note.at ("velocity").get<int>(), 127);
        EXPECT_TRUE (note.at ("bends").is_array());
    }

    juce::StringArray csvLines;
    csvLines.addLines (csvFile.loadFileAsString().trimEnd());
    EXPECT_EQ (csvLines[0], "start,end,midiNote,velocity,bends");
    EXPECT_EQ (static_cast<std::size_t> (csvLines.size()), notes.size() + 1);
    for (int i = 1; i < csvLines.size(); ++i)
        EXPECT_EQ (juce::StringArray::fromTokens (csvLines[i], ",", "").size(), 5) << csvLines[i];
    return document;
}

class CliToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder =
            juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tonescribe-cli-test", "", false);
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File writeTone (const juce::String& name, const juce::String& format, int channels, double seconds, double rate)
    {
        const auto file = folder.getChildFile (name);
        const auto buffer = testing::makeTone (channels, static_cast<int> (seconds * rate), rate);
        EXPECT_TRUE (testing::writeAudioFile (file, format, buffer, rate)) << name;
        return file;
    }

    juce::File folder;
};

TEST_F (CliToolTest, TranscribesWavFlacOggAndMp3)
{
    const auto wav = writeTone ("stereo.wav", "wav", 2, 2.0, 44100.0);
    const auto flac = writeTone ("mono.flac", "flac", 1, 1.5, 48000.0);
    const auto ogg = writeTone ("tone.ogg", "ogg", 2, 2.5, 44100.0);
    const juce::File audioFixtures (TONESCRIBE_FIXTURES_DIR "/audio");
    const auto out = folder.getChildFile ("notes");

    const auto result =
        runTool (folder, { "transcribe", "--out", out.getFullPathName(), wav.getFullPathName(), flac.getFullPathName(),
                           ogg.getFullPathName(), audioFixtures.getChildFile ("mono_44k.mp3").getFullPathName(),
                           audioFixtures.getChildFile ("stereo_48k_id3.mp3").getFullPathName() });

    EXPECT_EQ (result.exitCode, 0);
    EXPECT_TRUE (result.errLines.isEmpty()) << result.errLines.joinIntoString ("\n");
    EXPECT_EQ (result.outLines.size(), 5);
    expectWellFormedNotes (out, "stereo", 2.0);
    expectWellFormedNotes (out, "mono", 1.5);
    expectWellFormedNotes (out, "tone", 2.5);
    // MP3 frames add the encoder's delay and padding.
    expectWellFormedNotes (out, "mono_44k", 1.55, 0.05);
    expectWellFormedNotes (out, "stereo_48k_id3", 1.55, 0.05);
    EXPECT_FALSE (audioFixtures.getChildFile ("mono_44k.notes.json").exists());
}

TEST_F (CliToolTest, WritesNextToTheInputByDefault)
{
    const auto wav = writeTone ("beside.wav", "wav", 1, 1.2, 22050.0);
    const auto result = runTool (folder, { "transcribe", wav.getFullPathName() });
    EXPECT_EQ (result.exitCode, 0);
    const auto document = expectWellFormedNotes (folder, "beside", 1.2);
    EXPECT_EQ (document.value ("source", ""), wav.getFullPathName().toStdString());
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
    const auto sameName = writeTone ("last.wav", "wav", 1, 1.1, 32000.0);

    const auto result =
        runTool (folder, { "transcribe", first.getFullPathName(), broken.getFullPathName(), tooShort.getFullPathName(),
                           missing.getFullPathName(), last.getFullPathName(), sameName.getFullPathName() });

    EXPECT_EQ (result.exitCode, 1);
    ASSERT_EQ (result.errLines.size(), 4) << result.errLines.joinIntoString ("\n");
    EXPECT_TRUE (result.errLines[0].startsWith ("tonescribe: " + broken.getFullPathName() + ": not a readable audio file"));
    EXPECT_TRUE (result.errLines[1].startsWith ("tonescribe: " + tooShort.getFullPathName() + ": shorter than one second"));
    EXPECT_TRUE (result.errLines[2].startsWith ("tonescribe: " + missing.getFullPathName() + ": no such file"));
    EXPECT_TRUE (result.errLines[3].startsWith ("tonescribe: " + sameName.getFullPathName() + ": its notes would overwrite"));
    EXPECT_EQ (result.outLines.size(), 2);

    expectWellFormedNotes (folder, "first", 1.5);
    expectWellFormedNotes (folder, "last", 1.1);
    EXPECT_FALSE (folder.getChildFile ("broken.notes.json").exists());
    EXPECT_FALSE (folder.getChildFile ("short.notes.csv").exists());
    EXPECT_EQ (readJson (folder.getChildFile ("last.notes.json")).value ("source", ""), last.getFullPathName().toStdString());
}

TEST_F (CliToolTest, HelpAndUnusableArguments)
{
    const auto help = runTool (folder, { "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.outLines[0].startsWith ("Usage: tonescribe transcribe"));

    for (const auto& arguments : std::vector<juce::StringArray> {
             {}, { "transcribe" }, { "transcribe", "--min-note-ms", "10", "x.wav" }, { "play", "x.wav" } })
    {
        const auto result = runTool (folder, arguments);
        EXPECT_EQ (result.exitCode, 2) << arguments.joinIntoString (" ");
        EXPECT_EQ (result.errLines.size(), 1);
        EXPECT_TRUE (result.errLines[0].startsWith ("tonescribe: "));
    }
}

// The tool and the plug-in's own chain give the same notes for the same file and settings.
TEST_F (CliToolTest, NotesEqualThoseOfTheEngineRunInProcess)
{
    const auto wav = writeTone ("chain.wav", "wav", 2, 2.0, 48000.0);
    const auto result = runTool (folder, { "transcribe", "--note-sensibility", "0.95", "--split-sensibility", "0.9",
                                           "--min-note-ms", "35", "--pitch-bend", "single", wav.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0);
    const auto document = expectWellFormedNotes (folder, "chain", 2.0);

    juce::AudioBuffer<float> source, downsampled;
    double rate = 0.0;
    ASSERT_TRUE (readAudioFile (wav.getFullPathName(), source, rate));
    resampleBuffer (source, downsampled, rate, 22050.0);
    TranscriptionOptions options;
    options.noteSensibility = 0.95f;
    options.splitSensibility = 0.9f;
    options.minNoteDurationMs = 35.0f;
    TranscriptionEngine engine;
    engine.setOptions (options);
    engine.transcribe (downsampled.getReadPointer (0), downsampled.getNumSamples());
    auto expected = engine.noteEvents();
    clearBendsOfOverlaps (expected);
    fuseSamePitchOverlaps (expected);

    const auto& notes = document.at ("notes");
    ASSERT_EQ (notes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (notes[i].at ("start").get<double>(), expected[i].timeBegin);
        EXPECT_EQ (notes[i].at ("end").get<double>(), expected[i].timeEnd);
        EXPECT_EQ (notes[i].at ("midiNote").get<int>(), expected[i].midiNote);
        EXPECT_EQ (notes[i].at ("velocity").get<int>(), static_cast<int> (noteVelocity (expected[i].amplitude)));
        EXPECT_EQ (notes[i].at ("bends").get<std::vector<int>>(), expected[i].bendBins);
    }
    RecordProperty ("notes", static_cast<int> (expected.size()));
}
} // namespace
} // namespace tonescribe
