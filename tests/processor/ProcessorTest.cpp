/*
 * Checks the audio processor through the calls a plugin host makes: bus layouts, parameters, saved
 * state, audio blocks and play head positions. Tests of layouts, parameters and state use a bare
 * processor, while those that process audio run it inside a ProcessorHarness, created after
 * useTemporaryHome(). A recording test sets the play head, starts the store, pushes blocks through
 * the harness and stops, then reads the captured audio or the musical position noted at the start.
 * The transport set on the play head is shared by later process calls, so the order of these steps
 * decides which position a block sees.
 */
#include "support/AudioFixtures.h"
#include "support/ProcessorHarness.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace tonescribe;
using namespace tonescribe::testing;

namespace
{
juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}
} // namespace

// Mono to mono and stereo to stereo pass. Equal channel sets are not enough by themselves: 5.1 to
// 5.1 is refused, as are both mixes of mono and stereo.
TEST (Processor, AcceptsMatchingMonoOrStereoLayoutsOnly)
{
    TonescribeAudioProcessor processor;
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    struct Case
    {
        juce::AudioChannelSet in, out;
        bool accepted;
    };
    for (const auto& c :
         { Case { mono, mono, true }, Case { stereo, stereo, true }, Case { mono, stereo, false }, Case { stereo, mono, false },
           Case { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), false } })
        EXPECT_EQ (processor.checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
}

TEST (Processor, ParametersAndIdentity)
{
    TonescribeAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Tonescribe");
    const auto& params = processor.getParameters();
    // Stops the test on a mismatch, because the loop below indexes the list up to 2. It also fixes
    // the order of the parameters, since each is compared with the case at the same index.
    ASSERT_EQ (params.size(), 3);
    struct Case
    {
        const char* id;
        const char* name;
        float defaultValue; // in the parameter's own units
    };
    const Case cases[] = { { "MUTE", "Mute", 1.0f },
                           { "AUDIO_LEVEL_DB", "Audio Level dB", 0.0f },
                           { "MIDI_LEVEL_DB", "Midi Level dB", 0.0f } };
    for (int i = 0; i < 3; ++i)
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), cases[i].id);
        EXPECT_EQ (param->getName (100), cases[i].name);
        // getDefaultValue() is normalised to 0..1, so it is converted back before the comparison.
        // With a range of -36 to 6 dB, a linear mapping puts 0 dB at 36 / 42, about 0.857.
        EXPECT_FLOAT_EQ (param->convertFrom0to1 (param->getDefaultValue()), cases[i].defaultValue);
    }
    auto* level = processor.parameters.getParameter ("AUDIO_LEVEL_DB");
    EXPECT_FLOAT_EQ (level->getNormalisableRange().start, -36.0f);
    EXPECT_FLOAT_EQ (level->getNormalisableRange().end, 6.0f);
    EXPECT_FLOAT_EQ (level->getNormalisableRange().interval, 1.0f);
    EXPECT_EQ (processor.parameters.state.getType().toString(), "PARAMETERS");
}

TEST (Processor, StateRestoresTheParametersAndUnreadableStatesGiveTheDefaults)
{
    // Takes the value in the parameter's own units; setValueNotifyingHost() expects it normalised,
    // hence the conversion. valueOf reads back in own units, so the two can be compared directly.
    const auto setValue = [] (TonescribeAudioProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };
    const auto valueOf = [] (TonescribeAudioProcessor& processor, const char* id)
    { return processor.parameters.getRawParameterValue (id)->load(); };

    // Declared outside the scope below so that the bytes outlive the processor that wrote them:
    // the restoring instance gets nothing else from it.
    juce::MemoryBlock saved;
    {
        TonescribeAudioProcessor original;
        setValue (original, "MUTE", 0.0f);
        setValue (original, "AUDIO_LEVEL_DB", -12.0f);
        setValue (original, "MIDI_LEVEL_DB", 3.0f);
        original.getStateInformation (saved);
    }
    TonescribeAudioProcessor restored;
    // Counts from before the first restore and across all the cases below, so the total of 1 at
    // the end also proves that the intact state raised no message.
    int numMessages = 0;
    restored.setUserMessageHandler ([&numMessages] (const juce::String&, const juce::String&) { ++numMessages; });
    restored.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    EXPECT_EQ (valueOf (restored, "MUTE"), 0.0f);
    EXPECT_EQ (valueOf (restored, "AUDIO_LEVEL_DB"), -12.0f);
    EXPECT_EQ (valueOf (restored, "MIDI_LEVEL_DB"), 3.0f);

    // Wraps the XML in JUCE's binary state format, so that these cases are readable as XML and
    // differ only in content. The text must be well formed, because the result of parseXML() is
    // dereferenced.
    const auto binaryXml = [] (const juce::String& text)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (text), block);
        return block;
    };
    juce::MemoryBlock garbage;
    // The length is passed explicitly, giving 64 * 3 = 192 bytes of data that is not a state.
    for (int i = 0; i < 64; ++i)
        garbage.append ("\xff\x13\x80", 3);
    struct Case
    {
        const char* name;
        juce::MemoryBlock state;
        float mute, audioDb, midiDb;
    };
    // The first four cases expect the defaults for all three parameters. The damaged one is judged
    // value by value: "loud" is no number and gives the default 1, -20 is in range and kept, and
    // 1e9 is limited to the top of the range, 6 dB.
    const Case cases[] = {
        { "empty", {}, 1.0f, 0.0f, 0.0f },
        { "garbage", garbage, 1.0f, 0.0f, 0.0f },
        { "cut short", juce::MemoryBlock (saved.getData(), saved.getSize() / 2), 1.0f, 0.0f, 0.0f },
        { "foreign", binaryXml ("<OTHER><PARAM id=\"MUTE\" value=\"0\"/></OTHER>"), 1.0f, 0.0f, 0.0f },
        { "damaged values",
          binaryXml ("<PARAMETERS><PARAM id=\"MUTE\" value=\"loud\"/><PARAM id=\"MIDI_LEVEL_DB\" value=\"-20\"/>"
                     "<PARAM id=\"AUDIO_LEVEL_DB\" value=\"1e9\"/></PARAMETERS>"),
          1.0f, 6.0f, -20.0f },
    };
    for (const auto& c : cases)
    {
        // Restored over settings that differ from the defaults.
        setValue (restored, "MUTE", 0.0f);
        setValue (restored, "AUDIO_LEVEL_DB", -30.0f);
        setValue (restored, "MIDI_LEVEL_DB", -30.0f);
        restored.setStateInformation (c.state.getData(), static_cast<int> (c.state.getSize()));
        EXPECT_EQ (valueOf (restored, "MUTE"), c.mute) << c.name;
        EXPECT_EQ (valueOf (restored, "AUDIO_LEVEL_DB"), c.audioDb) << c.name;
        EXPECT_EQ (valueOf (restored, "MIDI_LEVEL_DB"), c.midiDb) << c.name;
        EXPECT_EQ (restored.getState(), ProcessorState::Empty) << c.name;
    }
    // Only the damaged state of ours says so; the others are not ours, or a first-release state.
    EXPECT_EQ (numMessages, 1);
}

TEST (Processor, MuteSilencesTheInputButRecordingStillCapturesIt)
{
    useTemporaryHome();
    ProcessorHarness host;
    const auto input = makeTone (2, 44100 * 2, 44100.0);

    host.store().startRecording();
    const auto muted = host.process (input);
    // This overload of getMagnitude() covers all channels, so both outputs must be exactly zero.
    EXPECT_EQ (muted.getMagnitude (0, muted.getNumSamples()), 0.0f);
    host.stopRecordingAndWait();
    EXPECT_GT (host.store().getSourceBuffer().getMagnitude (0, host.store().getSourceBuffer().getNumSamples()), 0.4f);

    // With MUTE off, the input must come through bit for bit, so the samples are compared exactly.
    host.processor->parameters.getParameter ("MUTE")->setValueNotifyingHost (0.0f);
    const auto open = host.process (input);
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_EQ (open.getSample (channel, 1234), input.getSample (channel, 1234));
    host.processor->resetToEmpty();
}

TEST (Processor, TimeSignatureTextFollowsHostAndRecordingStart)
{
    useTemporaryHome();
    ProcessorHarness host;
    const auto block = makeTone (2, 512, 44100.0);

    host.playHead.transport = noPosition();
    host.process (block);
    EXPECT_EQ (host.processor->getTimeSignatureText(), "- / -");
    EXPECT_EQ (host.processor->getHostTempoBpm(), -1.0);

    host.playHead.transport = fullTransport (90.0, 3, 4, 0.0, 0.0, true);
    host.process (block);
    EXPECT_EQ (host.processor->getTimeSignatureText(), "3 / 4");
    EXPECT_EQ (host.processor->getHostTempoBpm(), 90.0);

    // A host that stops reporting keeps the last known values.
    host.playHead.transport = noPosition();
    host.process (block);
    EXPECT_EQ (host.processor->getTimeSignatureText(), "3 / 4");

    // The recording starts in 6/8 at quarter note 1.5. The host then changes to 4/4 while
    // recording, and is still in 4/4 for the block after the stop, yet the text must keep the
    // signature from the start.
    host.playHead.transport = fullTransport (120.0, 6, 8, 0.0, 1.5, true);
    host.store().startRecording();
    host.process (makeTone (2, 44100 * 2, 44100.0));
    host.playHead.transport.numerator = 4;
    host.playHead.transport.denominator = 4;
    host.process (block);
    host.stopRecordingAndWait();
    host.process (block);
    EXPECT_EQ (host.processor->getTimeSignatureText(), "6 / 8");

    const auto start = host.processor->getRecordingStartPosition();
    ASSERT_TRUE (start.has_value());
    // Two seconds at 120 bpm are 4 quarter notes, so a position taken at the end would be near 5.5
    // instead of 1.5.
    EXPECT_EQ (*start->getPpqPosition(), 1.5);
    EXPECT_TRUE (start->getIsPlaying());

    host.processor->resetToEmpty();
    // Resetting drops the start position and the remembered host values: tempo -1 and "- / -"
    // stand for unknown, as before the first report.
    EXPECT_FALSE (host.processor->getRecordingStartPosition().has_value());
    EXPECT_EQ (host.processor->getHostTempoBpm(), -1.0);
    EXPECT_EQ (host.processor->getTimeSignatureText(), "- / -");
    EXPECT_EQ (host.processor->getTranscriptionTempoBpm(), 120.0);
}

// An LV2 host through JUCE 7.0.5: the position arrives only when the transport changes and
// carries no bar start. A recording made while it plays still starts on the host's grid.
TEST (Processor, AnLv2PlayHeadStillGivesARecordingItsGrid)
{
    useTemporaryHome();
    ProcessorHarness host;
    host.playHead.onlyOnChange = true;
    // 100 bpm in 4/4, rolling from quarter note 6.5, no bar start.
    host.playHead.transport = fullTransport (100.0, 4, 4, 0.0, 6.5, true);
    host.playHead.transport.barStartPpq.reset();
    // With onlyOnChange set, the transport has to be announced once here; the blocks that follow
    // must work from that single report.
    host.playHead.reportChange();
    host.process (makeTone (2, 44100, 44100.0));
    // Read before recording starts, as the play head moves on with each block. One second at 100
    // bpm is 1.67 quarter notes, so this is about 6.5 + 1.67 = 8.17.
    const double ppqAtStart = *host.playHead.transport.ppq;

    host.store().startRecording();
    host.process (makeTone (2, 44100 * 2, 44100.0));
    host.store().stopRecording();

    const auto start = host.processor->getRecordingStartPosition();
    ASSERT_TRUE (start.has_value());
    EXPECT_NEAR (*start->getPpqPosition(), ppqAtStart, 1.0e-9);
    // The host gave no bar start, so it has to be derived: bars of 4 quarter notes begin at 0, 4,
    // 8, and the last one at or before 8.17 is 8.
    EXPECT_NEAR (*start->getPpqPositionOfLastBarStart(), 8.0, 1.0e-9);
    EXPECT_EQ (host.processor->getHostTempoBpm(), 100.0);
    const auto& rhythm = host.processor->getHostRhythmInfo();
    EXPECT_TRUE (rhythm.quantizable);
    // Only the distance into the bar is compared, about 0.17 quarter notes.
    EXPECT_NEAR (*rhythm.startPpq - *rhythm.barStartPpq, ppqAtStart - 8.0, 1.0e-9);
    host.processor->resetToEmpty();
}

TEST (Processor, RecordingWithoutPlayHeadPositionStoresAnAbsentStart)
{
    useTemporaryHome();
    ProcessorHarness host;
    host.playHead.transport = noPosition();
    host.store().startRecording();
    host.process (makeTone (2, 44100 * 2, 44100.0));
    host.stopRecordingAndWait();
    EXPECT_FALSE (host.processor->getRecordingStartPosition().has_value());
    EXPECT_EQ (host.processor->getTimeSignatureText(), "- / -");
    host.processor->resetToEmpty();
}

// The store begins to write before the message thread publishes Recording: a block in between
// is the recording's first, and the start position is that block's, not the next one's.
TEST (Processor, RecordingStartIsThePositionOfTheFirstWrittenBlock)
{
    useTemporaryHome();
    ProcessorHarness host;
    host.playHead.transport = fullTransport (120.0, 4, 4, 0.0, 2.0, true);
    host.store().startRecording();
    ASSERT_TRUE (host.store().isRecording());
    host.processor->setState (ProcessorState::Empty); // as between the store's flag and the state
    host.process (makeTone (2, 512, 44100.0));
    host.processor->setState (ProcessorState::Recording);
    host.process (makeTone (2, 44100 * 2, 44100.0));
    host.stopRecordingAndWait();

    const auto start = host.processor->getRecordingStartPosition();
    ASSERT_TRUE (start.has_value());
    // The first block lasts 512 / 44100 s, or about 0.023 quarter notes at 120 bpm. A start taken
    // from the second block would therefore read about 2.023.
    EXPECT_EQ (*start->getPpqPosition(), 2.0);
    ASSERT_TRUE (host.processor->getHostRhythmInfo().startPpq.has_value());
    EXPECT_EQ (*host.processor->getHostRhythmInfo().startPpq, 2.0);
    host.processor->resetToEmpty();
}

// A bypass during a recording records silence for the bypassed span: later notes keep their
// place against the host's grid. The bypassed input passes unchanged.
TEST (Processor, BypassDuringARecordingKeepsTheTimeLine)
{
    useTemporaryHome();
    ProcessorHarness host;
    host.processor->parameters.getParameter ("MUTE")->setValueNotifyingHost (0.0f);
    const auto second = makeTone (2, 44100, 44100.0);
    host.store().startRecording();
    host.process (second);
    juce::MidiBuffer midi;
    // Integer division gives 86 whole blocks, 44032 samples, slightly less than a second.
    for (int i = 0; i < 44100 / 512; ++i)
    {
        auto block = makeTone (2, 512, 44100.0);
        // The block is processed in place, so a copy is needed for the comparison.
        const auto original = block;
        {
            // processBlockBypassed() is called directly here, so the test takes the callback lock
            // itself, as a host would around a block.
            const juce::ScopedLock lock (host.processor->getCallbackLock());
            host.processor->processBlockBypassed (block, midi);
        }
        ASSERT_EQ (block.getSample (1, 100), original.getSample (1, 100));
    }
    host.process (second);
    host.stopRecordingAndWait();

    const auto& recorded = host.store().getDownsampledBuffer();
    // The integer division comes first and must match the loop above: 86 * 512 / 44100 is about
    // 0.998 s, for an expected total of about 2.998 s.
    const double bypassed = (44100 / 512) * 512 / 44100.0;
    EXPECT_NEAR (recorded.getNumSamples() / 22050.0, 2.0 + bypassed, 0.01);
    // Takes times in seconds and converts them to samples at 22050 Hz, the rate of the downsampled
    // buffer.
    const auto rms = [&] (double from, double to)
    { return recorded.getRMSLevel (0, static_cast<int> (from * 22050), static_cast<int> ((to - from) * 22050)); };
    EXPECT_GT (rms (0.2, 0.8), 0.1f);
    // The bypassed span runs from 1.0 to about 1.998 s. The window stays about 0.1 s away from
    // both edges, where resampling could smear the tone into the silence, so exact zero can be
    // expected.
    EXPECT_EQ (rms (1.1, 1.9), 0.0f);
    EXPECT_GT (rms (2.2, 2.8), 0.1f);
    host.processor->resetToEmpty();
}
