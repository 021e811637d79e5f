#include "HostTestSupport.h"
#include "plugin/TonescribeRemote.h"
#include "support/AudioFixtures.h"
#include "support/TestEnvironment.h"
#include "tools/headless_host/HeadlessHost.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tonescribe;
using namespace tonescribe::host;
using namespace tonescribe::testing;

namespace
{
// Set during static initialisation, before the first test starts, so exampleFile() cannot rely on
// anything a test sets up.
const juce::File kExample = exampleFile();

std::vector<RemoteNote> finalNotes (TonescribeRemote& remote)
{
    // The count is read once and sizes the vector, so the note list must not change during the
    // loop. No notes give an empty vector.
    std::vector<RemoteNote> notes (static_cast<size_t> (remote.getValue (RemoteValue::numFinalNotes)));
    for (size_t i = 0; i < notes.size(); ++i)
        EXPECT_EQ (remote.getFinalNote (static_cast<std::int32_t> (i), &notes[i]), 0);
    return notes;
}

/** Level of the output over a stretch in the middle, where notes and source both play. */
float levelOf (const juce::AudioBuffer<float>& out)
{
    return out.getRMSLevel (0, out.getNumSamples() / 4, out.getNumSamples() / 2);
}

void setLevel (HeadlessHost& host, const juce::String& name, float decibels)
{
    auto* parameter = host.findParameter (name);
    ASSERT_NE (parameter, nullptr);
    // Maps -36..+6 dB linearly to the host's 0..1 range: -36 dB gives 0, and 0 dB gives 36 / 42 =
    // 0.857.
    parameter->setValueNotifyingHost ((decibels + 36.0f) / 42.0f);
    // Runs one block so that the plug-in processes the new value before the next measured stretch;
    // the output is dropped.
    host.process (juce::AudioBuffer<float> (2, host.getBlockSize()));
}
} // namespace

TEST (HostedTranscription, DroppedFilePlaysSourceAndNotesAtTheirLevels)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    auto& remote = *host->remote();
    ASSERT_EQ (remote.loadAudioFile (kExample.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (waitUntilTranscribed (remote));
    EXPECT_EQ (remote.getValue (RemoteValue::numModelRuns), 1.0);
    EXPECT_GT (remote.getValue (RemoteValue::numFinalNotes), 0.0);

    // MUTE is on: whatever comes out is the player's.
    const juce::AudioBuffer<float> silence (2, 44100 * 2);
    const auto playFromStart = [&]
    {
        remote.rewind();
        EXPECT_EQ (remote.setPlaying (1), 0);
        return host->process (silence);
    };
    const auto both = playFromStart();
    setLevel (*host, "Midi Level dB", -36.0f);
    const auto sourceOnly = playFromStart();
    setLevel (*host, "Midi Level dB", 0.0f);
    setLevel (*host, "Audio Level dB", -36.0f);
    const auto notesOnly = playFromStart();
    setLevel (*host, "Midi Level dB", -36.0f);
    const float nothing = levelOf (playFromStart());

    // The source plays at unity from where the player starts; the notes come on top of it.
    const auto source = exampleStereo();
    float sourceError = 0.0f;
    juce::AudioBuffer<float> notesInBoth (2, both.getNumSamples());
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < both.getNumSamples(); ++i)
        {
            if (i >= 1024) // past the level ramps of the first blocks
                sourceError =
                    std::max (sourceError, std::abs (sourceOnly.getSample (channel, i) - source.getSample (channel, i)));
            notesInBoth.setSample (channel, i, both.getSample (channel, i) - source.getSample (channel, i));
        }
    EXPECT_LT (sourceError, 1.0e-5f);
    EXPECT_GT (levelOf (notesOnly), 0.01f);
    EXPECT_GT (levelOf (notesInBoth), 0.5f * levelOf (notesOnly));
    EXPECT_EQ (nothing, 0.0f);
}

TEST (HostedTranscription, SeekAndRewindMoveThePosition)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    auto& remote = *host->remote();
    ASSERT_EQ (remote.loadAudioFile (kExample.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (waitUntilTranscribed (remote));

    EXPECT_EQ (remote.seek (4.0), 0);
    EXPECT_DOUBLE_EQ (remote.getValue (RemoteValue::playerPositionSeconds), 4.0);
    EXPECT_EQ (remote.seek (60.0), 1); // beyond the source: ignored
    EXPECT_DOUBLE_EQ (remote.getValue (RemoteValue::playerPositionSeconds), 4.0);

    remote.setPlaying (1);
    // 44100 samples move the player by one second, from 4.0 to 5.0; the tolerance of 0.02 s is 882
    // samples.
    host->process (juce::AudioBuffer<float> (2, 44100));
    EXPECT_NEAR (remote.getValue (RemoteValue::playerPositionSeconds), 5.0, 0.02);
    EXPECT_NEAR (remote.getValue (RemoteValue::audioPositionSeconds), 5.0, 0.02);

    // Rewinding has to stop playback as well as reset both positions, with no block processed in
    // between.
    remote.rewind();
    EXPECT_EQ (remote.getValue (RemoteValue::isPlaying), 0.0);
    EXPECT_EQ (remote.getValue (RemoteValue::playerPositionSeconds), 0.0);
    EXPECT_EQ (remote.getValue (RemoteValue::audioPositionSeconds), 0.0);
}

TEST (HostedTranscription, OptionChangesRebuildWithoutRunningTheModels)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    auto& remote = *host->remote();
    ASSERT_EQ (remote.loadAudioFile (kExample.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (waitUntilTranscribed (remote));
    const auto all = finalNotes (remote);
    ASSERT_FALSE (all.empty());

    ASSERT_EQ (remote.setOption (RemoteOption::minNoteDurationMs, 580.0), 0);
    for (const auto& note : finalNotes (remote))
        EXPECT_GT (note.timeEnd - note.timeBegin, 0.57);

    // "Remove" keeps only the notes of the key: a subset of the chromatic result, in the scale.
    ASSERT_EQ (remote.setOption (RemoteOption::minNoteDurationMs, 125.0), 0);
    const auto chromatic = finalNotes (remote);
    struct Key
    {
        int root;  // index in the root list (3 is C, 9 is F#)
        int tonic; // its pitch class
    };
    for (const auto& key : { Key { 3, 0 }, Key { 9, 6 } })
    {
        ASSERT_EQ (remote.setOption (RemoteOption::keyRoot, key.root), 0);
        ASSERT_EQ (remote.setOption (RemoteOption::scaleKind, 1.0), 0); // "Major"
        const auto inKey = finalNotes (remote);
        EXPECT_LE (inKey.size(), chromatic.size());
        for (const auto& note : inKey)
        {
            const int degree = (note.midiNote - key.tonic + 120) % 12;
            EXPECT_TRUE (degree == 0 || degree == 2 || degree == 4 || degree == 5 || degree == 7 || degree == 9 || degree == 11)
                << note.midiNote << " in root " << key.root;
        }
    }
    EXPECT_EQ (remote.getValue (RemoteValue::numModelRuns), 1.0);
    EXPECT_EQ (remote.getState(), 3);
}

TEST (HostedTranscription, RecordingOnAPlayingHostIsQuantizedAndExportedOnItsBar)
{
    struct Case
    {
        bool playing;
    };
    for (const auto& c : { Case { true }, Case { false } })
    {
        auto host = loadPlugin();
        ASSERT_NE (host, nullptr);
        auto& remote = *host->remote();
        remote.setOption (RemoteOption::timeDivisionIndex, 3.0); // "1/4"
        remote.setOption (RemoteOption::quantizeForce, 1.0);
        // 120 bpm in 3/4, half a beat after a bar line: the bar started 0.25 s before the recording.
        host->playHead.transport = fullTransport (120.0, 3, 4, 3.0, 3.5, c.playing);
        ASSERT_EQ (remote.startRecording(), 0);
        host->process (exampleStereo(), true);
        remote.stopRecording();
        ASSERT_TRUE (waitUntilTranscribed (remote));
        // With the host stopped the rhythm is found in the take (in the host's time signature).
        EXPECT_EQ (remote.getValue (RemoteValue::quantizable), 1.0);
        const double bpm = remote.getValue (RemoteValue::transcriptionTempoBpm);
        if (c.playing)
            EXPECT_EQ (bpm, 120.0);

        const auto notes = finalNotes (remote);
        ASSERT_FALSE (notes.empty());
        int onGrid = 0;
        for (const auto& note : notes)
        {
            const double beats = (note.timeBegin + 0.25) / 0.5;
            onGrid += std::abs (beats - std::round (beats)) < 1.0e-6 ? 1 : 0;
        }
        if (c.playing)
        {
            EXPECT_EQ (onGrid, static_cast<int> (notes.size()));
        }

        // The file's tick 0 is the bar line before the recording when the host was playing.
        const auto midi = useTemporaryHome().getChildFile ("export.mid");
        ASSERT_EQ (remote.exportMidiFile (midi.getFullPathName().toRawUTF8()), 0);
        juce::FileInputStream in (midi);
        juce::MidiFile file;
        ASSERT_TRUE (file.readFrom (in));
        EXPECT_EQ (file.getTimeFormat(), 960);
        const auto* track = file.getTrack (0);
        ASSERT_NE (track, nullptr);
        double firstNoteTick = -1.0;
        int numerator = 0;
        for (const auto* event : *track)
        {
            if (event->message.isTimeSignatureMetaEvent())
            {
                int denominator = 0;
                event->message.getTimeSignatureInfo (numerator, denominator);
                EXPECT_EQ (denominator, 4);
            }
            if (event->message.isNoteOn() && firstNoteTick < 0.0)
                firstNoteTick = event->message.getTimeStamp();
        }
        EXPECT_EQ (numerator, 3);
        if (c.playing)
        {
            const double expectedTick = (0.25 + notes.front().timeBegin) * 2.0 * 960.0;
            EXPECT_NEAR (firstNoteTick, expectedTick, 0.5);
        }
        else
        {
            // Tick 0 is the bar line found before the start: less than one bar before it.
            const double offset = firstNoteTick / (bpm / 60.0 * 960.0) - notes.front().timeBegin;
            EXPECT_GE (offset, -0.001);
            EXPECT_LT (offset, 3.0 * 60.0 / bpm);
        }
        remote.clear();
    }
}

TEST (HostedTranscription, NothingIsWrittenUnderTheHomeFolder)
{
    // The plug-in ran ONNX Runtime in the tests above and here, in a host that switched the
    // runtime's telemetry off: nothing of the runtime's, nor of the plug-in's, lands in the home folder.
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    ASSERT_EQ (host->remote()->loadAudioFile (kExample.getFullPathName().toRawUTF8()), 0);
    // The models must have run first, since the check below would pass trivially on an idle
    // plug-in.
    ASSERT_TRUE (waitUntilTranscribed (*host->remote()));
    EXPECT_FALSE (useTemporaryHome().getChildFile (".cache").getChildFile ("Microsoft").exists());
}
