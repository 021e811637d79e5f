#include "EditorFixture.h"

#include "support/SmallFileSystem.h"
#include "support/TestEnvironment.h"
#include "ui/MidiFileDrag.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace tonescribe;
using namespace tonescribe::testing;

namespace
{
/** Sets TMPDIR for the strips made while it lives (the strip takes the folder when it is made). */
class TemporaryDirectoryVariable
{
public:
    explicit TemporaryDirectoryVariable (const juce::String& value)
    {
        if (const char* old = std::getenv ("TMPDIR"))
            previous = juce::String (juce::CharPointer_UTF8 (old));
        hadPrevious = std::getenv ("TMPDIR") != nullptr;
        setenv ("TMPDIR", value.toRawUTF8(), 1);
    }
    ~TemporaryDirectoryVariable()
    {
        if (hadPrevious)
            setenv ("TMPDIR", previous.toRawUTF8(), 1);
        else
            unsetenv ("TMPDIR");
    }

private:
    juce::String previous;
    bool hadPrevious = false;
};
} // namespace

// A press on the strip offers a file only when the whole file was written: with no usable
// temporary folder, or a full disk, it says why and writes (and drags) nothing, and an earlier
// file of that name stays as it was.
TEST_F (EditorTest, TheStripOffersNoFileItCouldNotWriteWhole)
{
    dropExampleAndWait();
    SmallFileSystem disk (64);
    const auto blocker = makeUniqueTemporaryFolder ("tonescribe-strip").getChildFile ("a-file");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    const juce::File inRoot ("/example_TSTranscription.mid");
    const bool rootHadOne = inRoot.exists();

    struct Case
    {
        const char* name;
        juce::String folder;
        const char* text; // the message's first line
    };
    std::vector<Case> cases { { "TMPDIR is empty", "", "Temporary directory for midi file failed." },
                              { "TMPDIR lies below a file", blocker.getChildFile ("tmp").getFullPathName(),
                                "Temporary directory for midi file failed." } };
    if (disk.available())
        cases.push_back ({ "the disk is full", disk.root().getFullPathName(), "Could not create the midi file." });
    else
        std::cout << "cannot mount a small file system here (needs root on Linux): the full disk is left out\n";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const TemporaryDirectoryVariable variable (c.folder);
        MidiFileDrag strip (processor());
        const auto target = strip.getTargetFile();
        const bool onDisk = c.folder == disk.root().getFullPathName() && disk.available();
        if (onDisk)
        {
            ASSERT_TRUE (target.replaceWithText ("an older transcription"));
            disk.leaveFree (0);
        }
        harness->messages.clear();

        EXPECT_FALSE (strip.writeFile());
        ASSERT_EQ (harness->messages.size(), 1u);
        EXPECT_EQ (harness->messages[0].first, "Error");
        EXPECT_TRUE (harness->messages[0].second.startsWith (c.text)) << harness->messages[0].second;
        if (! rootHadOne)
        {
            EXPECT_FALSE (inRoot.exists()) << "written into the root folder";
        }
        if (onDisk)
        {
            EXPECT_TRUE (harness->messages[0].second.contains (std::strerror (ENOSPC))) << harness->messages[0].second;
            EXPECT_EQ (target.loadFileAsString(), "an older transcription");
            EXPECT_EQ (disk.root().findChildFiles (juce::File::findFiles, false, ".*").size(), 0);

            // With room again the file is written whole.
            disk.leaveFree (64 * 1024);
            EXPECT_TRUE (strip.writeFile());
            juce::FileInputStream in (target);
            juce::MidiFile midi;
            EXPECT_TRUE (in.openedOk() && midi.readFrom (in));
            EXPECT_GT (midi.getTrack (0)->getNumEvents(), 10);
        }
    }
    blocker.getParentDirectory().deleteRecursively();
}

// A dropped file whose name is not UTF-8 (Latin-1 from an older system), as JUCE hands its bytes
// over: the strip names the MIDI file in valid UTF-8, each such byte read as its character.
TEST_F (EditorTest, TheStripNamesTheFileOfADroppedLatin1Name)
{
    const auto folder = makeUniqueTemporaryFolder ("tonescribe-strip");
    struct Case
    {
        std::string name;
        const char* midi; // UTF-8
    };
    for (const auto& c : { Case { "canci\363n.wav", "canci\xc3\xb3n_TSTranscription.mid" },
                           Case { "x\360.wav", "x\xc3\xb0_TSTranscription.mid" } })
    {
        const auto bytes = folder.getFullPathName().toStdString() + "/" + c.name;
        std::filesystem::copy_file (exampleFile().getFullPathName().toStdString(), bytes);
        visualization().region.filesDropped (
            juce::StringArray (juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()))), 1, 1);
        ASSERT_TRUE (waitForState (ProcessorState::Transcribed));
        auto& strip = visualization().midiFileDrag;
        EXPECT_EQ (strip.getTargetFile().getFileName(), juce::String::fromUTF8 (c.midi));
        EXPECT_TRUE (strip.writeFile());
        EXPECT_TRUE (strip.getTargetFile().existsAsFile());
        strip.getTargetFile().deleteFile();
    }
    folder.deleteRecursively();
}
