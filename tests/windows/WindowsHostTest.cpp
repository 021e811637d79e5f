// What only the Windows build can show: the bundle found the Windows way, the user's folders of
// the Windows shell, and the same notes and MIDI bytes as the Linux build gives for one file.
#include "WinePaths.h"
#include "plugin/TonescribeRemote.h"
#include "support/AudioFixtures.h"
#include "tools/headless_host/HeadlessHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace tonescribe;
using namespace tonescribe::host;
using namespace tonescribe::testing;

namespace
{
const juce::File kBundle (TONESCRIBE_VST3_BUNDLE);
const juce::File kExample (juce::String (TONESCRIBE_EXAMPLES_DIR) + "/example.ogg");

// A failed load is recorded here but still returns null, so callers must check the pointer with an
// ASSERT before using it.
std::unique_ptr<HeadlessHost> loadPlugin (const juce::File& file = kBundle)
{
    juce::String error;
    auto host = HeadlessHost::load (file, 44100.0, 512, error);
    EXPECT_NE (host, nullptr) << error;
    return host;
}

bool waitUntilTranscribed (TonescribeRemote& remote)
{
    // Waits only while the state is 2 and succeeds only on 3; any other state ends the loop at
    // once and gives false. The limit counts requested pumping time, 6000 rounds of 20 ms. Pumping
    // instead of sleeping lets the plug-in's work on the message thread proceed.
    for (int waited = 0; waited < 120000 && remote.getState() == 2; waited += 20)
        HeadlessHost::pumpMessages (20);
    return remote.getState() == 3;
}

/** The folder of what the Linux tool wrote for each input and set of options; none when not given. */
juce::File linuxReference()
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("TONESCRIBE_LINUX_REFERENCE", {});
    return folder.isEmpty() ? juce::File() : juce::File (folder);
}

/** True when the Unix path `inner` lies inside the folder `outer`. */
bool liesInside (const juce::String& inner, const juce::String& outer)
{
    // Ending the folder with exactly one slash keeps siblings apart: "/tmp/pre" must not contain
    // "/tmp/prefix/a". Slashes already at the end are trimmed first.
    return inner.startsWith (outer.trimCharactersAtEnd ("/") + "/");
}
} // namespace

TEST (WindowsHost, LoadsTheBundleFolderAndItsModuleBinary)
{
    const auto module = kBundle.getChildFile ("Contents/x86_64-win/Tonescribe.vst3");
    ASSERT_TRUE (module.existsAsFile());
    EXPECT_TRUE (module.getSiblingFile ("onnxruntime.dll").existsAsFile());
    // Both forms must load: the host maps the folder to its module binary, while a path to the
    // binary itself is used unchanged.
    for (const auto& file : { kBundle, module })
    {
        auto host = loadPlugin (file);
        ASSERT_NE (host, nullptr) << file.getFullPathName();
        EXPECT_EQ (host->description().name, "Tonescribe");
        EXPECT_EQ (host->description().manufacturerName, "Tonescribe");
        EXPECT_NE (host->remote(), nullptr);
    }
}

TEST (WindowsHost, RecordingsAndTemporaryFilesStayInTheUserFoldersOfTheWinePrefix)
{
    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    EXPECT_EQ (appData, juce::File (juce::SystemStats::getEnvironmentVariable ("APPDATA", {})));

    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    auto& remote = *host->remote();
    ASSERT_EQ (remote.startRecording(), 0);
    // One second of tone is fed with real-time pacing, unlike the default of the process call.
    host->process (makeTone (2, 44100, 44100.0), true);
    // The paths are fetched while the recording is still active and kept as local values, so the
    // files can be checked after clear() as well.
    const juce::File sourceFile (remoteText (remote, RemoteText::sourceFile));
    const juce::File downsampledFile (remoteText (remote, RemoteText::downsampledFile));
    remote.stopRecording();
    EXPECT_EQ (sourceFile.getParentDirectory(), appData.getChildFile ("Tonescribe"));
    EXPECT_EQ (downsampledFile.getParentDirectory(), appData.getChildFile ("Tonescribe"));
    EXPECT_TRUE (sourceFile.existsAsFile());
    EXPECT_TRUE (downsampledFile.existsAsFile());

    const auto exported = temp.getChildFile ("TSTranscription.mid");
    // Stopping the recording starts a transcription, and the export comes only once that has
    // finished.
    ASSERT_TRUE (waitUntilTranscribed (remote));
    ASSERT_EQ (remote.exportMidiFile (exported.getFullPathName().toRawUTF8()), 0);
    EXPECT_TRUE (exported.existsAsFile());

    // Only Wine can translate a Windows path into a Unix path, so the check against the prefix is
    // left out on real Windows.
    if (runsUnderWine())
    {
        const auto prefix = juce::SystemStats::getEnvironmentVariable ("WINEPREFIX", {});
        ASSERT_TRUE (prefix.isNotEmpty()) << "WINEPREFIX is not set";
        for (const auto& file : { sourceFile, downsampledFile, exported })
            EXPECT_TRUE (liesInside (unixPathOf (file), prefix)) << unixPathOf (file) << " not in " << prefix;
    }
    exported.deleteFile();
    remote.clear();
    // Clearing must delete both recording files, not just forget their names.
    EXPECT_FALSE (sourceFile.exists());
    EXPECT_FALSE (downsampledFile.exists());
}

TEST (WindowsHost, DroppedFilesGiveTheNotesAndMidiBytesOfTheLinuxBuild)
{
    const auto reference = linuxReference();
    if (reference == juce::File())
        GTEST_SKIP() << "TONESCRIBE_LINUX_REFERENCE names no folder of Linux results";

    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    auto& remote = *host->remote();
    // The example has hardly any bends; the vibrato take bends every note.
    for (const juce::String name : { "example", "vibrato" })
    {
        // The example comes from the project's own folder, whereas the vibrato input lies beside
        // the Linux results and has to be supplied with them.
        const auto input = name == "example" ? kExample : reference.getChildFile (name + ".wav");
        remote.clear();
        ASSERT_EQ (remote.loadAudioFile (input.getFullPathName().toRawUTF8()), 0) << input.getFullPathName();
        ASSERT_TRUE (waitUntilTranscribed (remote)) << name;

        struct Case
        {
            const char* folder;
            double pitchBendMode;
        };
        // Both cases use the same transcription. Only the bend option changes between them, so
        // nothing is loaded again.
        for (const auto& c : { Case { "default", 0.0 }, Case { "single-bend", 1.0 } })
        {
            SCOPED_TRACE ((name + " " + c.folder).toStdString());
            ASSERT_EQ (remote.setOption (RemoteOption::pitchBendMode, c.pitchBendMode), 0);
            // The reference is laid out as input, then option set, for example
            // "example/default/example.notes.json".
            const auto folder = reference.getChildFile (name).getChildFile (c.folder);
            const auto parsed = juce::JSON::parse (folder.getChildFile (name + ".notes.json"));
            const auto* expected = parsed["notes"].getArray();
            // A missing or malformed JSON file yields no array and stops here, with the folder
            // named in the message.
            ASSERT_NE (expected, nullptr) << folder.getFullPathName();

            const int count = static_cast<int> (remote.getValue (RemoteValue::numFinalNotes));
            // The counts must match before the loop, which uses one index for both lists.
            ASSERT_EQ (count, expected->size());
            double largestTimeDifference = 0.0;
            for (int i = 0; i < count; ++i)
            {
                RemoteNote note;
                ASSERT_EQ (remote.getFinalNote (i, &note), 0);
                const auto& want = expected->getReference (i);
                EXPECT_EQ (note.midiNote, static_cast<int> (want["midiNote"])) << "note " << i;
                EXPECT_EQ (note.velocity, static_cast<int> (want["velocity"])) << "note " << i;
                // Without pitch bends the plug-in's notes keep theirs and only its MIDI file leaves them out.
                if (c.pitchBendMode > 0.0)
                    EXPECT_EQ (note.numBends, want["bends"].size()) << "note " << i;
                // Keeps the worst deviation over all starts and ends, so the timing is judged once
                // per case instead of twice per note.
                largestTimeDifference =
                    std::max ({ largestTimeDifference, std::abs (note.timeBegin - static_cast<double> (want["start"])),
                                std::abs (note.timeEnd - static_cast<double> (want["end"])) });
            }
            // Times are whole frames of 256 samples at 22050 Hz: any difference would be a frame.
            EXPECT_LT (largestTimeDifference, 1.0e-9);

            // The bends' values reach only the MIDI file: its bytes must be the Linux tool's.
            const auto exported =
                juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name + "_TSTranscription.mid");
            ASSERT_EQ (remote.exportMidiFile (exported.getFullPathName().toRawUTF8()), 0);
            juce::MemoryBlock windowsBytes, linuxBytes;
            ASSERT_TRUE (exported.loadFileAsData (windowsBytes));
            ASSERT_TRUE (folder.getChildFile (name + "_TSTranscription.mid").loadFileAsData (linuxBytes));
            // Guards against an empty or truncated reference, which could otherwise match an
            // equally empty export.
            EXPECT_GT (linuxBytes.getSize(), 40u);
            EXPECT_TRUE (windowsBytes == linuxBytes)
                << windowsBytes.getSize() << " bytes here, " << linuxBytes.getSize() << " on Linux";
            // Both option sets export under the same name, so the file is removed before the next
            // case writes its own.
            exported.deleteFile();
        }
    }
    remote.clear();
}
