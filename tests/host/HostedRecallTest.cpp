/*
 * Saves the plug-in's state through the host and gives it back, whole or damaged. The first test
 * makes a session with a take, options and notes, destroys that instance and compares a second one
 * against it: notes, MIDI export, playback and a second save. The other feeds chunks with false
 * sizes and endless nesting to one instance in turn and expects the defaults each time, then two
 * states that must still be read. The chunks are built by hand and wrapped in the XML session in
 * which JUCE's hosting keeps them.
 */
#include "HostTestSupport.h"
#include "plugin/TonescribeRemote.h"
#include "support/TestEnvironment.h"
#include "tools/headless_host/HeadlessHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace tonescribe;
using namespace tonescribe::host;
using namespace tonescribe::testing;

namespace
{
const juce::File kParametersOnlyHostState (juce::String (TONESCRIBE_FIXTURES_DIR) + "/state/params-only-0.1.0-vst3-host.bin");

// The count and the notes are read by separate calls, so the transcription must be finished before
// this is called.
std::vector<RemoteNote> notesOf (TonescribeRemote& remote)
{
    std::vector<RemoteNote> notes (static_cast<size_t> (remote.getValue (RemoteValue::numFinalNotes)));
    for (size_t i = 0; i < notes.size(); ++i)
        EXPECT_EQ (remote.getFinalNote (static_cast<std::int32_t> (i), &notes[i]), 0);
    return notes;
}

// Each call exports into a folder of its own, so an earlier file cannot be mistaken for a new one.
// If no file was written, the block stays empty.
juce::MemoryBlock midiBytesOf (TonescribeRemote& remote, const juce::String& name)
{
    const auto file = makeUniqueTemporaryFolder ("recall").getChildFile (name);
    EXPECT_EQ (remote.exportMidiFile (file.getFullPathName().toRawUTF8()), 0);
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

/** Two seconds of what the plug-in plays from the start. */
juce::AudioBuffer<float> playback (HeadlessHost& host)
{
    host.remote()->rewind();
    EXPECT_EQ (host.remote()->setPlaying (1), 0);
    auto out = host.process (juce::AudioBuffer<float> (2, 44100 * 2));
    host.remote()->rewind();
    return out;
}

// What comes back is the hosting code's XML around the plug-in's chunk, not the chunk itself; the
// second test has to unpack it before changing bytes.
juce::MemoryBlock saveOf (HeadlessHost& host)
{
    juce::MemoryBlock block;
    host.plugin().getStateInformation (block);
    return block;
}

/** A host's saved state whose component chunk is `chunk`, as JUCE's VST3 hosting keeps it. */
juce::MemoryBlock hostStateWith (const juce::MemoryBlock& chunk)
{
    juce::XmlElement session ("VST3PluginState");
    // This is MemoryBlock's own text form, which is not standard Base64, so it has to be read with
    // fromBase64Encoding().
    session.createNewChildElement ("IComponent")->addTextElement (chunk.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (session, hostState);
    return hostState;
}

/** `payload`, then the wrapper's private-data trailer: a zero word, the size it claims, its identifier. */
juce::MemoryBlock withPrivateTrailer (const juce::MemoryBlock& payload, const juce::MemoryBlock& privateData,
                                      juce::uint64 claimedSize)
{
    // The size is the caller's claim and is not measured. With 36 bytes of payload and no private
    // data the block has 36 + 8 + 0 + 8 + 15 = 67 bytes, whatever it claims.
    juce::MemoryOutputStream out;
    out.write (payload.getData(), payload.getSize());
    out.writeInt64 (0);
    out.write (privateData.getData(), privateData.getSize());
    out.writeInt64 (static_cast<juce::int64> (claimedSize));
    out << "JUCEPrivateData";
    return out.getMemoryBlock();
}
} // namespace

TEST (HostedRecall, ASavedSessionReopensWithTheTakeNotesAndOptions)
{
    juce::MemoryBlock saved, midi;
    std::vector<RemoteNote> notes;
    juce::AudioBuffer<float> played;
    {
        auto host = loadPlugin();
        ASSERT_NE (host, nullptr);
        auto& remote = *host->remote();
        ASSERT_EQ (remote.setOption (RemoteOption::pitchBendMode, 1.0), 0);
        ASSERT_EQ (remote.loadAudioFile (exampleFile().getFullPathName().toRawUTF8()), 0);
        ASSERT_TRUE (waitUntilTranscribed (remote));
        ASSERT_EQ (remote.setOption (RemoteOption::noteSensibility, 0.5), 0);
        ASSERT_EQ (remote.setOption (RemoteOption::lowestNote, 48.0), 0);
        ASSERT_EQ (remote.setOption (RemoteOption::keyRoot, 5.0), 0);
        ASSERT_EQ (remote.setOption (RemoteOption::scaleKind, 2.0), 0);
        ASSERT_EQ (remote.setOption (RemoteOption::transcriptionTempoBpm, 87.0), 0);
        // The notes silent, so that what plays is the source alone.
        host->findParameter ("Midi Level dB")->setValueNotifyingHost (0.0f);
        host->process (juce::AudioBuffer<float> (2, 44100)); // past the level's ramp
        notes = notesOf (remote);
        ASSERT_FALSE (notes.empty());
        midi = midiBytesOf (remote, "before.mid");
        played = playback (*host);
        saved = saveOf (*host);
    }

    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    auto& remote = *host->remote();
    host->plugin().setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    // The take was transcribed before the save, so its notes come back without the model running
    // again, and at once: nothing waits between the restore and these checks.
    EXPECT_EQ (remote.getState(), 3);
    EXPECT_EQ (remote.getValue (RemoteValue::numModelRuns), 0.0);
    EXPECT_EQ (remote.getValue (RemoteValue::numMessages), 0.0);
    EXPECT_EQ (remoteText (remote, RemoteText::fileName), "example");
    EXPECT_EQ (remote.getValue (RemoteValue::transcriptionTempoBpm), 87.0);
    EXPECT_EQ (host->findParameter ("Midi Level dB")->getCurrentValueAsText(), "-36");

    const auto restored = notesOf (remote);
    ASSERT_EQ (restored.size(), notes.size());
    for (size_t i = 0; i < notes.size(); ++i)
    {
        EXPECT_EQ (restored[i].timeBegin, notes[i].timeBegin);
        EXPECT_EQ (restored[i].timeEnd, notes[i].timeEnd);
        EXPECT_EQ (restored[i].midiNote, notes[i].midiNote);
        EXPECT_EQ (restored[i].velocity, notes[i].velocity);
        EXPECT_EQ (restored[i].numBends, notes[i].numBends);
    }
    EXPECT_EQ (midiBytesOf (remote, "after.mid"), midi);

    // The source plays the same samples, within half a 16-bit step.
    host->process (juce::AudioBuffer<float> (2, 44100)); // past the restored level's ramp
    const auto replayed = playback (*host);
    ASSERT_EQ (replayed.getNumSamples(), played.getNumSamples());
    float error = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < played.getNumSamples(); ++i)
            error = std::max (error, std::abs (replayed.getSample (c, i) - played.getSample (c, i)));
    // Two silent passes would agree as well, so the first one must hold some sound.
    EXPECT_GT (played.getMagnitude (0, played.getNumSamples()), 0.05f);
    // Half a step is 0.5 / 32768, about 0.0000153; the 0.000001 on top leaves room for float
    // rounding.
    EXPECT_LE (error, 0.5f / 32768.0f + 1.0e-6f);

    // Every option is as it was saved: saved again, the state is the same.
    EXPECT_EQ (saveOf (*host), saved);
}

TEST (HostedRecall, HostileStatesNeverHarmTheHost)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    auto& remote = *host->remote();

    juce::MemoryBlock ours;
    {
        // Our own state, through the wrapper: the component chunk of a saved session.
        const auto session = saveOf (*host);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (session.getData(), static_cast<int> (session.getSize()));
        ASSERT_NE (xml, nullptr);
        ASSERT_TRUE (ours.fromBase64Encoding (xml->getChildElementAllSubText ("IComponent", {})));
    }
    juce::MemoryBlock lying (ours);
    // The first section's size, just after the header, claims a terabyte.
    const juce::int64 terabyte = 1000000000000;
    // Bytes 12 to 19 are overwritten and the length stays the same. If the layout of the header
    // changes, this offset has to follow, or the case damages something else.
    std::memcpy (static_cast<char*> (lying.getData()) + 12, &terabyte, 8);

    juce::MemoryOutputStream manyChildren;
    manyChildren << "JUCEPrivateData";
    // The text goes out without a terminator, so the zero byte ends the name.
    manyChildren.writeByte (0);
    manyChildren.writeCompressedInt (0);          // no properties
    manyChildren.writeCompressedInt (0x7fffffff); // children without end
    juce::MemoryOutputStream deepTree;
    // Each level announces one child, and the next level is that child; the last announces one
    // that never comes. A reader that recurses per child would go 20000 calls deep.
    for (int i = 0; i < 20000; ++i)
    {
        deepTree << "JUCEPrivateData";
        deepTree.writeByte (0);
        deepTree.writeCompressedInt (0);
        deepTree.writeCompressedInt (1);
    }
    juce::String nested = "<PARAMETERS>";
    for (int i = 0; i < 40000; ++i)
        nested << "<a>";
    juce::MemoryBlock deepXml;
    {
        // The inner block ends the stream before deepXml is used: only then is the memory cut to
        // the bytes written.
        juce::MemoryOutputStream out (deepXml, false);
        out.writeInt (0x21324356);
        // The tags are never closed: 12 + 40000 * 3 = 120012 bytes of text, and one more for the
        // terminator, which the count includes.
        out.writeInt (nested.getNumBytesAsUTF8() + 1);
        out.write (nested.toRawUTF8(), nested.getNumBytesAsUTF8() + 1);
    }

    struct Case
    {
        const char* name;
        juce::MemoryBlock chunk;
    };
    const Case cases[] = {
        { "a 67-byte state claiming a private block of 1e12 bytes",
          withPrivateTrailer (juce::MemoryBlock (36, true), {}, 1000000000000ull) },
        { "a private block claiming 2^31 children",
          withPrivateTrailer (juce::MemoryBlock (8, true), manyChildren.getMemoryBlock(), manyChildren.getDataSize()) },
        { "a private block nested 20000 deep",
          withPrivateTrailer (juce::MemoryBlock (8, true), deepTree.getMemoryBlock(), deepTree.getDataSize()) },
        { "a parameters-only state nested 40000 deep", deepXml },
        { "our state with a section size that lies", lying },
        { "our state claiming a private block beyond itself", withPrivateTrailer (ours, {}, ours.getSize() * 2) },
    };
    for (const auto& c : cases)
    {
        // The default is On, so Mute is turned off first: finding it on afterwards shows that the
        // refused chunk led to the defaults and was not just ignored.
        host->findParameter ("Mute")->setValueNotifyingHost (0.0f);
        const auto state = hostStateWith (c.chunk);
        host->plugin().setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        host->process (juce::AudioBuffer<float> (2, 2048));
        EXPECT_EQ (remote.getState(), 0) << c.name;
        EXPECT_EQ (host->findParameter ("Mute")->getCurrentValueAsText(), "On") << c.name;
    }

    // A private-data size that lies by a little, inside the block: our state is read whole.
    host->findParameter ("Mute")->setValueNotifyingHost (0.0f);
    host->process (juce::AudioBuffer<float> (2, 512));
    juce::MemoryBlock muteOff;
    {
        const auto session = saveOf (*host);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (session.getData(), static_cast<int> (session.getSize()));
        ASSERT_NE (xml, nullptr);
        ASSERT_TRUE (muteOff.fromBase64Encoding (xml->getChildElementAllSubText ("IComponent", {})));
    }
    const juce::int64 smallLie = 40;
    // Counted from the end: 15 bytes of identifier, and before them the 8 of the size. In a chunk
    // of 67 bytes that would be offset 44.
    std::memcpy (static_cast<char*> (muteOff.getData()) + muteOff.getSize() - 15 - 8, &smallLie, 8);
    // Turned on again, so that Off can only come from the restored state.
    host->findParameter ("Mute")->setValueNotifyingHost (1.0f);
    const auto slightlyLying = hostStateWith (muteOff);
    host->plugin().setStateInformation (slightlyLying.getData(), static_cast<int> (slightlyLying.getSize()));
    host->process (juce::AudioBuffer<float> (2, 512));
    EXPECT_EQ (host->findParameter ("Mute")->getCurrentValueAsText(), "Off");

    // A session saved by the first release: its parameters come back.
    juce::MemoryBlock legacy;
    // The file holds a whole state as the host saves it, so it is handed over without
    // hostStateWith().
    ASSERT_TRUE (kParametersOnlyHostState.loadFileAsData (legacy));
    host->plugin().setStateInformation (legacy.getData(), static_cast<int> (legacy.getSize()));
    host->process (juce::AudioBuffer<float> (2, 512));
    EXPECT_EQ (host->findParameter ("Mute")->getCurrentValueAsText(), "Off");
    EXPECT_EQ (host->findParameter ("Audio Level dB")->getCurrentValueAsText(), "-12");
    EXPECT_EQ (host->findParameter ("Midi Level dB")->getCurrentValueAsText(), "3");
    EXPECT_EQ (remote.getState(), 0);
}
