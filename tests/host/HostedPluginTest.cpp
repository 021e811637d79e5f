/*
 * Drives the built plug-in from the host's side and checks what a DAW and its user would get:
 * identity, layouts, muting, recording, file loading, saved state, threads and the window. Audio
 * and parameters go in through the headless host, commands and read-backs through the remote
 * interface. A take goes from startRecording() or loadAudioFile() through a background job to the
 * transcribed state, so a test either waits for the job or accepts both states. Every test loads
 * its own instance; what they share is the temporary home, where the input files are written.
 */
#include "HostTestSupport.h"

#include "support/AudioFixtures.h"
#include "support/TestEnvironment.h"
#include "tools/headless_host/HeadlessHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

using namespace tonescribe;
using namespace tonescribe::host;
using namespace tonescribe::testing;

namespace
{

// The path of an input file in the temporary home. The folder is made when needed, the file is
// not, and one left by an earlier call with the same name is still there: hence a different name
// in each test that writes one.
juce::File scratch (const juce::String& name)
{
    auto folder = useTemporaryHome().getChildFile ("host-inputs");
    folder.createDirectory();
    return folder.getChildFile (name);
}

juce::File recordingFolder()
{
#if JUCE_WINDOWS
    // %APPDATA% comes from the shell's folder registry, not from the home variable.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Tonescribe");
#else
    return useTemporaryHome().getChildFile (".config").getChildFile ("Tonescribe");
#endif
}

/** Sets a hosted parameter and lets one block carry the change to the plug-in. */
void setParameter (HeadlessHost& host, const juce::String& name, float normalised)
{
    auto* parameter = host.findParameter (name);
    // A fatal assertion in a helper leaves the helper only. The calling test is marked as failed
    // but runs on with the old value, so later failures in it may be mere consequences of this
    // one.
    ASSERT_NE (parameter, nullptr) << name;
    parameter->setValueNotifyingHost (normalised);
    host.process (juce::AudioBuffer<float> (2, host.getBlockSize()));
}
} // namespace

TEST (HostedPlugin, ReportsItsIdentityBusesAndParameters)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    const auto& d = host->description();
    EXPECT_EQ (d.name, "Tonescribe");
    EXPECT_EQ (d.version, "0.1.0");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_TRUE (d.category.startsWith ("Fx")) << d.category;
    EXPECT_FALSE (d.isInstrument);

    auto& plugin = host->plugin();
    EXPECT_EQ (plugin.getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin.getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (plugin.acceptsMidi());
    EXPECT_FALSE (plugin.producesMidi());
    EXPECT_TRUE (plugin.hasEditor());
    EXPECT_EQ (plugin.getTailLengthSeconds(), 0.0);
    EXPECT_NE (host->remote(), nullptr);

    struct Case
    {
        const char* name;
        const char* text;
    };
    for (const auto& c : { Case { "Mute", "On" }, Case { "Audio Level dB", "0" }, Case { "Midi Level dB", "0" } })
    {
        auto* parameter = host->findParameter (c.name);
        ASSERT_NE (parameter, nullptr) << c.name;
        EXPECT_EQ (parameter->getCurrentValueAsText(), c.text) << c.name;
    }
    auto* level = host->findParameter ("Audio Level dB");
    // The ends of the range give its scale: 42 dB from -36 to 6. The default of 0 dB thus lies at
    // 36 / 42 of the way, not in the middle. The 16 is the longest text allowed, in characters.
    EXPECT_EQ (level->getText (0.0f, 16), "-36");
    EXPECT_EQ (level->getText (1.0f, 16), "6");
}

TEST (HostedPlugin, AcceptsMatchingMonoAndStereoLayoutsOnly)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    struct Case
    {
        juce::AudioChannelSet in, out;
        bool accepted;
    };
    // A DAW proposes layouts to an inactive plug-in; setLayout releases it first.
    for (const auto& c :
         { Case { mono, stereo, false }, Case { stereo, mono, false }, Case { mono, mono, true }, Case { stereo, stereo, true } })
    {
        // The two mixed layouts must be refused. Of the accepted ones mono comes first: the
        // plug-in starts in stereo, so both of them are real changes, down to one channel and back
        // to two.
        EXPECT_EQ (host->setLayout (c.in, c.out), c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
        if (c.accepted)
        {
            EXPECT_EQ (host->plugin().getTotalNumInputChannels(), c.in.size());
            EXPECT_EQ (host->plugin().getTotalNumOutputChannels(), c.out.size());
        }
    }
}

TEST (HostedPlugin, MuteSilencesTheInputAtEveryRateAndBlockSize)
{
    struct Case
    {
        double rate;
        int block;
    };
    for (const auto& c : { Case { 44100.0, 512 }, Case { 48000.0, 64 }, Case { 96000.0, 2048 }, Case { 22050.0, 100 } })
    {
        auto host = loadPlugin (c.rate, c.block);
        ASSERT_NE (host, nullptr);
        const auto input = makeTone (2, c.block * 8, c.rate);
        const auto muted = host->process (input);
        EXPECT_EQ (muted.getMagnitude (0, muted.getNumSamples()), 0.0f) << c.rate;

        setParameter (*host, "Mute", 0.0f);
        const auto open = host->process (input);
        // One sample of the fourth block stands for the whole: index 3 * 512 + 5 = 1541 in the
        // first case. With the block that setParameter() ran, four full blocks have passed since
        // the switch. Exact equality asks for an input that comes through undelayed and at unity
        // gain.
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ (open.getSample (channel, c.block * 3 + 5), input.getSample (channel, c.block * 3 + 5)) << c.rate;
    }
}

TEST (HostedPlugin, RecordingWritesBothFilesAndReadsThemBack)
{
    struct Case
    {
        double rate;
        int block;
        bool mono;
    };
    for (const auto& c : { Case { 44100.0, 512, false }, Case { 48000.0, 256, true } })
    {
        auto host = loadPlugin (c.rate, c.block);
        ASSERT_NE (host, nullptr);
        if (c.mono)
            ASSERT_TRUE (host->setLayout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono()));
        auto& remote = *host->remote();
        const int channels = c.mono ? 1 : 2;
        const double seconds = 2.0;
        const int length = static_cast<int> (seconds * c.rate);

        ASSERT_EQ (remote.startRecording(), 0);
        // The states by number, as the tests use them: 0 empty, 1 recording, 2 transcribing, 3
        // transcribed.
        EXPECT_EQ (remote.getState(), 1);
        host->process (makeTone (channels, length, c.rate), true);
        // Both paths are copied while the take exists. After clear() they are needed once more, to
        // see that the files are gone.
        const juce::File sourceFile (remoteText (remote, RemoteText::sourceFile));
        const juce::File downsampledFile (remoteText (remote, RemoteText::downsampledFile));
        remote.stopRecording();
        // Transcribing, or already Transcribed: a short take's job can end before the state is read.
        EXPECT_GE (remote.getState(), 2);
        EXPECT_EQ (sourceFile.getParentDirectory(), recordingFolder());

        const auto downsampledLength = expectRecordingFiles (sourceFile, downsampledFile, c.rate, channels, length);
        ASSERT_GT (downsampledLength, 0);

        // Read back into memory after the stop, on the job thread, then taken over on the message
        // thread: on Windows that is this one, so its messages are dispatched while waiting.
        for (int i = 0; i < 2000 && remote.getValue (RemoteValue::sourceSamples) != length; ++i)
            HeadlessHost::pumpMessages (5);
        // The loop above gives up after 2000 rounds of 5 ms, about ten seconds, without failing by
        // itself. This check is what reports a read-back that never came.
        EXPECT_EQ (remote.getValue (RemoteValue::sourceSamples), length);
        EXPECT_EQ (remote.getValue (RemoteValue::sourceChannels), channels);
        EXPECT_EQ (remote.getValue (RemoteValue::numDownsampledSamples), static_cast<double> (downsampledLength));

        remote.clear();
        EXPECT_FALSE (sourceFile.exists());
        EXPECT_FALSE (downsampledFile.exists());
    }
}

TEST (HostedPlugin, RecordingFilesGoWithThePlugin)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    auto& remote = *host->remote();
    remote.startRecording();
    host->process (makeTone (2, 44100 * 2, 44100.0), true);
    remote.stopRecording();
    const juce::File sourceFile (remoteText (remote, RemoteText::sourceFile));
    // The file has to be seen first: without this the last check would also pass for a take that
    // was never written.
    ASSERT_TRUE (sourceFile.existsAsFile());
    // Destroyed without waiting for the transcription, so a job may still be running. `remote`
    // belongs to the plug-in and must not be used from here on; the path was copied out before.
    host.reset();
    EXPECT_FALSE (sourceFile.exists());
}

// The host's bypass reaches the plug-in as processBlockBypassed: a recording records silence for
// the bypassed second, so the take keeps the host's time line (3 s, not 2).
TEST (HostedPlugin, BypassDuringARecordingKeepsTheTimeLine)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    auto* bypass = host->plugin().getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    auto& remote = *host->remote();
    ASSERT_EQ (remote.startRecording(), 0);
    host->process (makeTone (2, 44100, 44100.0), true);
    // The bypass is switched between two process() calls, so exactly the middle second is
    // bypassed. The tone is fed in all the same.
    bypass->setValueNotifyingHost (1.0f);
    host->process (makeTone (2, 44100, 44100.0), true);
    bypass->setValueNotifyingHost (0.0f);
    host->process (makeTone (2, 44100, 44100.0), true);
    remote.stopRecording();
    ASSERT_TRUE (waitUntilTranscribed (remote));
    // Three seconds at 22050 Hz are 66150 samples; a take that left out the bypassed second would
    // have 44100 and give 2.0. The tolerance of 0.02 s is 441 samples.
    EXPECT_NEAR (remote.getValue (RemoteValue::numDownsampledSamples) / 22050.0, 3.0, 0.02);
    remote.clear();
}

TEST (HostedPlugin, TimeSignatureTextFollowsTheHost)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    auto& remote = *host->remote();
    const juce::AudioBuffer<float> block (2, 512);

    // The position is taken up in the audio callback, so each change of the play head is followed
    // by a block before the text is read. A host that gives no position shows as dashes.
    host->playHead.transport = noPosition();
    host->process (block);
    EXPECT_EQ (remoteText (remote, RemoteText::timeSignature), "- / -");

    host->playHead.transport = fullTransport (100.0, 3, 4, 0.0, 0.0, true);
    host->process (block);
    EXPECT_EQ (remoteText (remote, RemoteText::timeSignature), "3 / 4");
    EXPECT_EQ (remote.getValue (RemoteValue::hostTempoBpm), 100.0);

    host->playHead.transport = fullTransport (100.0, 6, 8, 4.5, 5.0, true);
    remote.startRecording();
    host->process (makeTone (2, 44100, 44100.0), true);
    // The host goes over to 4/4 halfway through the take. The text has to stay at the 6/8 the
    // recording began with, even for the block processed after the stop.
    host->playHead.transport.numerator = 4;
    host->playHead.transport.denominator = 4;
    host->process (makeTone (2, 44100, 44100.0), true);
    remote.stopRecording();
    host->process (block);
    EXPECT_EQ (remoteText (remote, RemoteText::timeSignature), "6 / 8");
    remote.clear();
}

TEST (HostedPlugin, LoadsEveryFormatToTranscribing)
{
    struct Case
    {
        const char* name;
        const char* format;
        double rate;
        int channels;
    };
    const Case cases[] = { { "take.wav", "wav", 44100.0, 2 },
                           { "take.aiff", "aiff", 96000.0, 1 },
                           { "take.flac", "flac", 48000.0, 2 },
                           { "take.ogg", "ogg", 48000.0, 2 } };
    auto host = loadPlugin (44100.0, 512);
    ASSERT_NE (host, nullptr);
    auto& remote = *host->remote();
    for (const auto& c : cases)
    {
        const auto file = scratch (c.name);
        const int length = static_cast<int> (c.rate * 1.5);
        ASSERT_TRUE (writeAudioFile (file, c.format, makeTone (c.channels, length, c.rate), c.rate));
        remote.clear();
        ASSERT_EQ (remote.loadAudioFile (file.getFullPathName().toRawUTF8()), 0) << c.name;
        // Transcribing, or already Transcribed: a short file's job can end before the state is read.
        EXPECT_GE (remote.getState(), 2) << c.name;
        EXPECT_EQ (remoteText (remote, RemoteText::fileName), "take");
        // The source is held at the host's rate whatever the file's own is: 44100 also for the
        // 96000 Hz file. The name is given without its extension, hence the same text for all
        // four.
        EXPECT_EQ (remote.getValue (RemoteValue::sourceSampleRate), 44100.0);
        // The count follows from the file's own rate: at 44100 Hz, 66150 samples give floor (66152
        // / 2) = 33076; at 96000 Hz, 144000 samples give floor (144002 / 4.3537) = 33075. Ogg may
        // be off by up to 64 samples, the others not at all.
        EXPECT_NEAR (remote.getValue (RemoteValue::numDownsampledSamples), std::floor ((length + 2) / (c.rate / 22050.0)),
                     std::string (c.format) == "ogg" ? 64.0 : 0.0)
            << c.name;
    }

    remote.clear();
    const juce::String mp3 = juce::String (TONESCRIBE_FIXTURES_DIR) + "/audio/stereo_48k_id3.mp3";
    ASSERT_EQ (remote.loadAudioFile (mp3.toRawUTF8()), 0);
    EXPECT_GE (remote.getState(), 2);
    EXPECT_EQ (remoteText (remote, RemoteText::fileName), "stereo_48k_id3");
    // 1.5 s exactly: the encoder's delay and padding, given in the file's LAME header, are cut off.
    EXPECT_EQ (remote.getValue (RemoteValue::numDownsampledSamples), std::floor ((1.5 * 48000.0 + 2) / (48000.0 / 22050.0)));
    remote.clear();
}

TEST (HostedPlugin, BadFileShowsItsMessageAndEndsEmpty)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    auto& remote = *host->remote();
    const auto bad = scratch ("broken.flac");
    // The text starts with the four letters that open a FLAC stream, so neither the extension nor
    // the start of the file gives it away.
    bad.replaceWithText ("fLaC but not really");
    EXPECT_EQ (remote.loadAudioFile (bad.getFullPathName().toRawUTF8()), 1);
    EXPECT_EQ (remote.getState(), 0);
    EXPECT_EQ (remote.getValue (RemoteValue::numMessages), 1.0);
    EXPECT_EQ (remoteText (remote, RemoteText::lastMessage),
               "Could not load the audio file.\nCheck your file format (Accepted formats: .wav, .aiff, .flac, .mp3, .ogg).");
    HeadlessHost::pumpMessages (100);
}

TEST (HostedPlugin, SavedStateBringsTheParametersAndTheTakeBack)
{
    juce::MemoryBlock saved;
    double savedSamples = 0.0;
    {
        auto host = loadPlugin();
        ASSERT_NE (host, nullptr);
        setParameter (*host, "Mute", 0.0f);
        // Decibels to the normalised value: (dB + 36) / 42, so -12 gives 24 / 42 and 3 gives 39 /
        // 42.
        setParameter (*host, "Audio Level dB", 24.0f / 42.0f); // -12 dB
        setParameter (*host, "Midi Level dB", 39.0f / 42.0f);  // 3 dB
        const auto file = scratch ("state.wav");
        ASSERT_TRUE (writeAudioFile (file, "wav", makeTone (1, 44100 * 2, 44100.0), 44100.0));
        ASSERT_EQ (host->remote()->loadAudioFile (file.getFullPathName().toRawUTF8()), 0);
        // Saved right after the load, without waiting: the state may hold a take without its
        // notes, and has to be enough to transcribe it afresh.
        host->plugin().getStateInformation (saved);
        savedSamples = host->remote()->getValue (RemoteValue::numDownsampledSamples);
    }

    // A reopened session: the settings are back, and the take saved while it was being
    // transcribed is transcribed again.
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    host->plugin().setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    const auto input = makeTone (2, 512 * 8, 44100.0);
    const auto output = host->process (input);
    EXPECT_EQ (host->findParameter ("Mute")->getCurrentValueAsText(), "Off");
    EXPECT_EQ (host->findParameter ("Audio Level dB")->getCurrentValueAsText(), "-12");
    EXPECT_EQ (host->findParameter ("Midi Level dB")->getCurrentValueAsText(), "3");
    // The input is equal to the last bit although Audio Level stands at -12 dB: that level does
    // not touch the live input.
    EXPECT_EQ (output.getSample (1, 2000), input.getSample (1, 2000)); // MUTE off: the input is heard
    EXPECT_NEAR (savedSamples, 44100.0, 2.0);
    EXPECT_EQ (host->remote()->getValue (RemoteValue::numDownsampledSamples), savedSamples);
    EXPECT_TRUE (waitUntilTranscribed (*host->remote()));

    // A session whose plug-in chunk is not ours, or is damaged, gives the defaults without harm.
    juce::MemoryBlock foreign, garbage;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SOMETHING_ELSE"), foreign);
    for (int i = 0; i < 100; ++i)
        garbage.append ("\x7f\x00\xfe", 3);
    for (const auto* chunk : { &foreign, &garbage })
    {
        juce::XmlElement session ("VST3PluginState");
        // The chunk is wrapped as the hosting code expects it. Handed over bare, it would not
        // reach the plug-in as its component state.
        session.createNewChildElement ("IComponent")->addTextElement (chunk->toBase64Encoding());
        juce::MemoryBlock hostState;
        juce::AudioProcessor::copyXmlToBinary (session, hostState);
        host->plugin().setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
        host->process (input);
        // The instance still has Mute off, the two levels and the take of the restored session, so
        // the first round shows that a chunk it cannot read resets all of them rather than leaving
        // them as they were.
        EXPECT_EQ (host->findParameter ("Mute")->getCurrentValueAsText(), "On");
        EXPECT_EQ (host->findParameter ("Audio Level dB")->getCurrentValueAsText(), "0");
        EXPECT_EQ (host->findParameter ("Midi Level dB")->getCurrentValueAsText(), "0");
        EXPECT_EQ (host->remote()->getState(), 0);
    }
}

TEST (HostedPlugin, RemoteCallsFromAnyThreadRunOnThePluginsMessageThread)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    auto& remote = *host->remote();
    const auto onAnotherThread = [] (const std::function<void()>& call)
    {
#if JUCE_WINDOWS
        // The plug-in's message thread is the host's own on Windows: it must dispatch meanwhile.
        std::atomic<bool> done { false };
        std::thread thread (
            [&]
            {
                call();
                done = true;
            });
        // Joining at once would deadlock: the call waits for this thread to dispatch its message,
        // and this thread would wait for the call to return. `done` is set after the call, so
        // dispatching goes on until it has come back.
        while (! done)
            HeadlessHost::pumpMessages (5);
#else
        std::thread thread (call);
#endif
        thread.join();
    };

    std::int32_t started = -1, state = -1;
    onAnotherThread (
        [&]
        {
            started = remote.startRecording();
            state = remote.getState();
        });
    EXPECT_EQ (started, 0);
    EXPECT_EQ (state, 1);
    host->process (makeTone (2, 44100 * 2, 44100.0), true);
    onAnotherThread ([&] { remote.stopRecording(); });
    EXPECT_GE (remote.getState(), 2);
    for (int waited = 0; waited < 60000 && remote.getState() == 2; waited += 20)
        HeadlessHost::pumpMessages (20);
    EXPECT_EQ (remote.getState(), 3);
    onAnotherThread ([&] { remote.setOption (RemoteOption::keyRoot, 5.0); });
    const auto bad = scratch ("wrong-thread.flac");
    bad.replaceWithText ("not audio");
    std::int32_t loaded = -1;
    onAnotherThread ([&] { loaded = remote.loadAudioFile (bad.getFullPathName().toRawUTF8()); });
    EXPECT_EQ (loaded, 1);
    // The failed load has dropped the finished take as well: the state was 3 before.
    EXPECT_EQ (remote.getState(), 0);
    onAnotherThread ([&] { remote.clear(); });

    // The processor counts its message-thread operations entered on any other thread.
    EXPECT_EQ (remote.getValue (RemoteValue::callsOffMessageThread), 0.0);
    HeadlessHost::pumpMessages (100);
}

TEST (HostedPlugin, EditorOpensAndClosesRepeatedly)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no X display";
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    for (int round = 0; round < 2; ++round)
    {
        // createEditorIfNeeded() hands back the editor that is open, if there is one, and the
        // caller has to delete it. It must be gone before the next round, or no new window would
        // be made, and before the host is.
        std::unique_ptr<juce::AudioProcessorEditor> editor (host->plugin().createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        HeadlessHost::pumpMessages (200);
        EXPECT_EQ (editor->getWidth(), 1000);
        EXPECT_EQ (editor->getHeight(), 640);
        host->process (makeTone (2, 2048, 44100.0));
        editor.reset();
        HeadlessHost::pumpMessages (50);
    }
}
