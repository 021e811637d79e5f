// The built tool used as sox or lame is, from a shell: no command word, short options, "-" for
// standard input and output, quiet and verbose runs, a terminal's progress line, folder scans.
#include "ToolRun.h"
#include "support/AudioFixtures.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace tonescribe
{
namespace
{
using testing::runShell;

const juce::File kExample (TONESCRIBE_EXAMPLES_DIR "/example.ogg");
const juce::File kMp3 (TONESCRIBE_FIXTURES_DIR "/audio/mono_44k.mp3");

class CliConventionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = testing::makeUniqueTemporaryFolder ("tonescribe-cli-conventions");
        ASSERT_TRUE (folder.isDirectory());
        ASSERT_TRUE (kExample.copyFileTo (folder.getChildFile ("take.ogg")));
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::MemoryBlock bytesOf (const juce::String& name) const
    {
        juce::MemoryBlock data;
        EXPECT_TRUE (folder.getChildFile (name).loadFileAsData (data)) << name;
        return data;
    }

    void writeTone (const juce::String& path, const juce::String& format)
    {
        const auto file = folder.getChildFile (path);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (testing::writeAudioFile (file, format, testing::makeTone (1, 26000, 22050.0), 22050.0)) << path;
    }

    juce::File folder;
};

std::string text (const juce::MemoryBlock& data)
{
    return std::string (static_cast<const char*> (data.getData()), data.getSize());
}

// Without a command word the files are transcribed; -o names the MIDI file (its note files beside
// it, named after it), and -q leaves standard output empty.
TEST_F (CliConventionsTest, FilesWithoutCommandAndTheOutputName)
{
    const auto plain = runShell (folder, "\"$TONESCRIBE\" take.ogg");
    EXPECT_EQ (plain.exitCode, 0) << plain.err;
    EXPECT_EQ (text (plain.out), "take.ogg: 36 notes -> " +
                                     folder.getChildFile ("take_TSTranscription.mid").getFullPathName().toStdString() + "\n");

    const auto named = runShell (folder, "\"$TONESCRIBE\" -q -o sub/named.mid --csv take.ogg");
    EXPECT_EQ (named.exitCode, 0) << named.err;
    EXPECT_EQ (named.out.getSize(), 0u) << text (named.out);
    EXPECT_TRUE (named.err.isEmpty()) << named.err;
    EXPECT_TRUE (bytesOf ("sub/named.mid") == bytesOf ("take_TSTranscription.mid"));
    EXPECT_TRUE (folder.getChildFile ("sub/named.notes.csv").existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("sub/take.notes.csv").exists());

    // An output named as lame takes it is an input that is missing, with a hint.
    const auto asLame = runShell (folder, "\"$TONESCRIBE\" -q take.ogg out.mid");
    EXPECT_EQ (asLame.exitCode, 1);
    EXPECT_EQ (asLame.err, "tonescribe: out.mid: no such file (to name the MIDI file, give -o out.mid)\n");

    // More than one input for one -o name, after a folder's expansion too, is unusable.
    ASSERT_TRUE (folder.getChildFile ("two").createDirectory());
    ASSERT_TRUE (kExample.copyFileTo (folder.getChildFile ("two/a.ogg")));
    ASSERT_TRUE (kExample.copyFileTo (folder.getChildFile ("two/b.ogg")));
    const auto tooMany = runShell (folder, "\"$TONESCRIBE\" -o one.mid two");
    EXPECT_EQ (tooMany.exitCode, 2);
    EXPECT_TRUE (tooMany.err.startsWith ("tonescribe: -o names the MIDI file of one input, not of 2")) << tooMany.err;
    EXPECT_FALSE (folder.getChildFile ("one.mid").exists());

    // -o naming the input, however spelt, would replace the audio with the MIDI file.
    const auto audio = bytesOf ("take.ogg");
    for (const char* command : { "\"$TONESCRIBE\" -o take.ogg take.ogg", "\"$TONESCRIBE\" -o ./sub/../take.ogg take.ogg",
                                 "ln -s take.ogg link.ogg && \"$TONESCRIBE\" -o take.ogg link.ogg" })
    {
        const auto overInput = runShell (folder, command);
        EXPECT_EQ (overInput.exitCode, 1) << command;
        EXPECT_TRUE (overInput.err.contains ("would overwrite the input itself")) << command << ": " << overInput.err;
        EXPECT_TRUE (bytesOf ("take.ogg") == audio) << command;
        folder.getChildFile ("link.ogg").deleteFile();
    }
}

// Data on standard output is the data alone: the line per file goes to standard error then.
TEST_F (CliConventionsTest, StandardInputAndOutputInPipes)
{
    ASSERT_EQ (runShell (folder, "\"$TONESCRIBE\" take.ogg").exitCode, 0);
    const auto expectedMidi = bytesOf ("take_TSTranscription.mid");

    const auto piped = runShell (folder, "cat take.ogg | \"$TONESCRIBE\" - -o -");
    EXPECT_EQ (piped.exitCode, 0) << piped.err;
    EXPECT_TRUE (piped.out == expectedMidi);
    EXPECT_EQ (piped.err, "-: 36 notes -> standard output\n");
    EXPECT_FALSE (folder.getChildFile ("stdin_TSTranscription.mid").exists());

    const auto csv = runShell (folder, "\"$TONESCRIBE\" --csv - take.ogg > notes.csv && head -1 notes.csv");
    EXPECT_EQ (csv.exitCode, 0) << csv.err;
    EXPECT_EQ (text (csv.out), "start,end,midiNote,velocity,bends,noteName\n");
    EXPECT_EQ (juce::StringArray::fromLines (bytesOf ("notes.csv").toString().trimEnd()).size(), 37);
    EXPECT_TRUE (csv.err.startsWith ("take.ogg: 36 notes -> ")) << csv.err;
    EXPECT_TRUE (csv.err.contains ("standard output"));
    EXPECT_FALSE (folder.getChildFile ("take.notes.csv").exists());

    // An MP3 on standard input (found by its header), the JSON onto standard output; the MIDI
    // file takes the name "stdin" in the working folder.
    const auto mp3 = runShell (folder, "\"$TONESCRIBE\" --json - - < " + testing::quoted (kMp3.getFullPathName()));
    EXPECT_EQ (mp3.exitCode, 0) << mp3.err;
    const auto document = nlohmann::json::parse (text (mp3.out));
    EXPECT_EQ (document.at ("source"), "-");
    EXPECT_NEAR (document.at ("durationSeconds").get<double>(), 1.5, 0.05);
    EXPECT_TRUE (folder.getChildFile ("stdin_TSTranscription.mid").existsAsFile());

    // Nothing or no audio on standard input fails as an unreadable file does.
    const auto empty = runShell (folder, "printf '' | \"$TONESCRIBE\" -");
    EXPECT_EQ (empty.exitCode, 1);
    EXPECT_TRUE (empty.err.startsWith ("tonescribe: -: not a readable audio file")) << empty.err;
}

// The progress line's escape codes reach a terminal only, and not one whose TERM is "dumb";
// --verbose gives one plain line per stage instead.
TEST_F (CliConventionsTest, ProgressEscapesOnlyOnCapableTerminals)
{
    if (! juce::File ("/usr/bin/script").existsAsFile())
        GTEST_SKIP() << "script (util-linux) is not installed";
    const auto onTerminal = [&] (const juce::String& term, const juce::String& options)
    { return runShell (folder, "TERM=" + term + " script -qec '\"$TONESCRIBE\" " + options + " take.ogg' /dev/null"); };
    const auto capable = onTerminal ("xterm", "");
    EXPECT_EQ (capable.exitCode, 0);
    EXPECT_NE (text (capable.out).find ("\033[K"), std::string::npos);
    for (const auto* term : { "dumb", "" })
    {
        const auto dumb = onTerminal (term, "");
        EXPECT_EQ (dumb.exitCode, 0);
        EXPECT_EQ (text (dumb.out).find ('\033'), std::string::npos) << term;
        EXPECT_NE (text (dumb.out).find ("take.ogg: 36 notes"), std::string::npos) << term;
    }
    const auto verbose = onTerminal ("xterm", "-v");
    EXPECT_EQ (text (verbose.out).find ('\033'), std::string::npos);
    for (const auto* stage : { "[1/1] take.ogg: loading", "[1/1] take.ogg: computing features", "[1/1] take.ogg: writing" })
        EXPECT_NE (text (verbose.out).find (stage), std::string::npos) << stage;
    EXPECT_EQ (text (verbose.out).find ("%"), std::string::npos);

    // A terminal on standard input is no audio: "-" there is an unusable argument.
    const auto typed = onTerminal ("xterm", "- ");
    EXPECT_EQ (typed.exitCode, 2);
    EXPECT_NE (text (typed.out).find ("tonescribe: -: standard input is a terminal"), std::string::npos) << text (typed.out);

    // Files read by other threads show their stages too, file by file in the order given.
    ASSERT_TRUE (kExample.copyFileTo (folder.getChildFile ("second.ogg")));
    const auto jobs = runShell (folder, "\"$TONESCRIBE\" -qv -j2 take.ogg second.ogg");
    EXPECT_EQ (jobs.exitCode, 0);
    EXPECT_EQ (jobs.err, "[1/2] take.ogg: loading\n[1/2] take.ogg: computing features\n[1/2] take.ogg: writing\n"
                         "[2/2] second.ogg: loading\n[2/2] second.ogg: computing features\n[2/2] second.ogg: writing\n");
}

// A folder scan takes extensions in any case; with --recursive, --out mirrors the tree.
TEST_F (CliConventionsTest, FolderScansTakeAnyCaseAndMirrorTheTree)
{
    writeTone ("in/a/take.wav", "wav");
    writeTone ("in/b/take.WAV", "wav");
    writeTone ("in/b/deeper/take.flac", "flac");
    ASSERT_TRUE (kMp3.copyFileTo (folder.getChildFile ("in/LOUD.MP3")));

    const auto flat = runShell (folder, "\"$TONESCRIBE\" in");
    EXPECT_EQ (flat.exitCode, 0) << flat.err;
    EXPECT_TRUE (folder.getChildFile ("in/LOUD_TSTranscription.mid").existsAsFile());

    const auto mirrored = runShell (folder, "\"$TONESCRIBE\" -r -j2 --out out in/");
    EXPECT_EQ (mirrored.exitCode, 0) << mirrored.err;
    for (const auto* name : { "out/LOUD_TSTranscription.mid", "out/a/take_TSTranscription.mid", "out/b/take_TSTranscription.mid",
                              "out/b/deeper/take_TSTranscription.mid" })
        EXPECT_TRUE (folder.getChildFile (name).existsAsFile()) << name << "\n" << text (mirrored.out);
}
// The completion script offers the options and the values of the choice options. bash-completion's
// helpers are stood in for: _init_completion splits the words, _filedir offers no files.
TEST_F (CliConventionsTest, BashCompletionOffersOptionsAndValues)
{
    if (! juce::File ("/bin/bash").existsAsFile())
        GTEST_SKIP() << "bash is not installed";
    const juce::File script (TONESCRIBE_SOURCE_DIR "/tools/tonescribe_cli/tonescribe.bash-completion");
    ASSERT_TRUE (folder.getChildFile ("complete.sh")
                     .replaceWithText (R"(_init_completion() { words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD;
    cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]}; was_split=; }
_filedir() { :; }
source "$1"; shift
COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tonescribe
printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
)",
                                       false, false, "\n"));
    const auto complete = [&] (const juce::String& words)
    {
        const auto result = runShell (folder, "bash complete.sh " + testing::quoted (script.getFullPathName()) + " " + words);
        EXPECT_EQ (result.exitCode, 0) << result.err;
        return juce::String (text (result.out)).trim();
    };
    EXPECT_EQ (complete ("tonescribe --scale M"), "Major Minor");
    EXPECT_EQ (complete ("tonescribe take.wav --pitch-bend ''"), "none single");
    EXPECT_EQ (complete ("tonescribe take.wav --time-division 1/1"), "1/1 1/12 1/16");
    EXPECT_EQ (complete ("tonescribe take.wav -o ''"), "-");
    EXPECT_EQ (complete ("tonescribe --ver"), "--verbose --version");
    EXPECT_EQ (complete ("tonescribe tr"), "transcribe");
    const auto options = complete ("tonescribe take.wav -");
    for (const auto* option : { "-o", "-j", "-r", "-q", "-v", "-V", "-h", "--out", "--csv", "--json", "--tempo" })
        EXPECT_TRUE (juce::StringArray::fromTokens (options, " ", "").contains (option)) << option;
}
} // namespace
} // namespace tonescribe
