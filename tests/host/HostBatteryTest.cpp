// The checks a strict plug-in validator makes, run through our headless host on the built
// bundle: cold and warm starts, saved state, parameters from several threads, every rate and
// block size with clean output, bus layouts, odd host calls and play heads, repeated cycles
// without leaks, and clearing and destruction in every state.
#include "HostTestSupport.h"

#include "support/AudioFixtures.h"
#include "support/TestEnvironment.h"
#include "tools/headless_host/HeadlessHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace tonescribe;
using namespace tonescribe::host;
using namespace tonescribe::testing;

namespace
{
const juce::File kBundle (TONESCRIBE_VST3_BUNDLE);

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TONESCRIBE_ASAN 1
#endif
#endif
#if defined(TONESCRIBE_ASAN)
// Keeps the bundle's library loaded for the whole process. Objects the module makes once per
// load (the wrapper's factory) would be reported, nameless, as leaks once the host unloads
// it; kept loaded, every leak report names the plug-in's frames and means a real leak.
[[maybe_unused]] void* const keptModule = ::dlopen (
    kBundle.getChildFile ("Contents/x86_64-linux/Tonescribe.so").getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NODELETE);
#endif

enum State
{
    kEmpty = 0,
    kRecording = 1,
    kTranscribing = 2,
    kTranscribed = 3
};

juce::File scratch (const juce::String& name)
{
    auto folder = useTemporaryHome().getChildFile ("battery-inputs");
    folder.createDirectory();
    return folder.getChildFile (name);
}

juce::File recordingFolder()
{
    return useTemporaryHome().getChildFile (".config").getChildFile ("Tonescribe");
}

int filesInRecordingFolder()
{
    return recordingFolder().getNumberOfChildFiles (juce::File::findFiles);
}

/** A tone file of `seconds` at 44.1 kHz, written once per name. */
juce::File toneFile (const juce::String& name, double seconds)
{
    const auto file = scratch (name);
    if (! file.existsAsFile())
        EXPECT_TRUE (writeAudioFile (file, "wav", makeTone (2, static_cast<int> (44100 * seconds), 44100.0), 44100.0));
    return file;
}

/** True when every sample is finite and none is subnormal; names the first offender. */
::testing::AssertionResult cleanOutput (const juce::AudioBuffer<float>& buffer, int numSamples = -1)
{
    const int length = numSamples < 0 ? buffer.getNumSamples() : numSamples;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < length; ++i)
        {
            const float x = buffer.getSample (channel, i);
            if (! std::isfinite (x) || std::fpclassify (x) == FP_SUBNORMAL)
                return ::testing::AssertionFailure() << "sample " << i << " of channel " << channel << " is " << x;
        }
    return ::testing::AssertionSuccess();
}

/** Processes one block of `numSamples` directly, as a host with its own block sizes does. */
::testing::AssertionResult processOneBlock (HeadlessHost& host, juce::AudioBuffer<float>& block, int numSamples, float level,
                                            int& phase)
{
    auto& plugin = host.plugin();
    const int channels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels(), 1);
    block.setSize (channels, numSamples, false, false, true);
    for (int i = 0; i < numSamples; ++i, ++phase)
        for (int channel = 0; channel < channels; ++channel)
            block.setSample (channel, i, level * static_cast<float> (std::sin (0.05 * phase * (channel + 1))));
    juce::MidiBuffer midi;
    {
        const juce::ScopedLock lock (plugin.getCallbackLock());
        plugin.processBlock (block, midi);
    }
    host.playHead.advance (numSamples, host.getSampleRate());
    return cleanOutput (block);
}

bool waitForState (TonescribeRemote& remote, int state, int timeoutMs = 60000)
{
    for (int waited = 0; waited < timeoutMs && remote.getState() != state; waited += 10)
        HeadlessHost::pumpMessages (10);
    return remote.getState() == state;
}

/** Brings a fresh plug-in into `state` (playing when asked, for Transcribed). */
void bringInto (HeadlessHost& host, int state, bool playing = false)
{
    auto& remote = *host.remote();
    if (state == kRecording)
    {
        ASSERT_EQ (remote.startRecording(), 0);
        host.process (makeTone (2, 44100, 44100.0), true);
    }
    else if (state == kTranscribing)
    {
        // Long enough that the job is still running when the test acts.
        ASSERT_EQ (remote.loadAudioFile (toneFile ("long.wav", 240.0).getFullPathName().toRawUTF8()), 0);
        for (int waited = 0; waited < 5000 && remote.getValue (RemoteValue::numQueuedJobs) < 1.0; waited += 5)
            juce::Thread::sleep (5);
    }
    else if (state == kTranscribed)
    {
        ASSERT_EQ (remote.loadAudioFile (toneFile ("short.wav", 2.0).getFullPathName().toRawUTF8()), 0);
        ASSERT_TRUE (waitForState (remote, kTranscribed));
        if (playing)
        {
            remote.setPlaying (1);
            host.process (juce::AudioBuffer<float> (2, 4096));
        }
    }
    ASSERT_EQ (remote.getState(), state);
}

int numThreads()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

juce::int64 residentBytes()
{
    const auto fields = juce::StringArray::fromTokens (juce::File ("/proc/self/statm").loadFileAsString(), " ", "");
    return fields[1].getLargeIntValue() * 4096;
}

const char* const kStateNames[] = { "Empty", "Recording", "Transcribing", "Transcribed" };
} // namespace

TEST (HostBattery, OpensColdAndWarmAndReportsTheSameInfo)
{
    juce::PluginDescription first;
    for (int round = 0; round < 3; ++round)
    {
        auto host = loadPlugin (round == 0 ? 44100.0 : 96000.0, round == 0 ? 512 : 64);
        ASSERT_NE (host, nullptr);
        if (round == 0)
            first = host->description();
        EXPECT_TRUE (host->description().isDuplicateOf (first));
        EXPECT_EQ (host->plugin().getName(), "Tonescribe");
        EXPECT_EQ (host->plugin().getTailLengthSeconds(), 0.0);
        EXPECT_FALSE (host->plugin().acceptsMidi());
        // The three of the processor, and the bypass that the VST3 wrapper adds.
        juce::StringArray names;
        for (auto* parameter : host->plugin().getParameters())
            names.add (parameter->getName (64));
        for (const auto* name : { "Mute", "Audio Level dB", "Midi Level dB" })
            EXPECT_TRUE (names.contains (name)) << names.joinIntoString (", ");
        juce::AudioBuffer<float> block;
        int phase = 0;
        EXPECT_TRUE (processOneBlock (*host, block, host->getBlockSize(), 0.5f, phase));
    }
}

TEST (HostBattery, EmptyAndGarbageStateIsIgnored)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    juce::Random random (20);
    std::vector<juce::MemoryBlock> states { juce::MemoryBlock(), juce::MemoryBlock (1, true), juce::MemoryBlock (4096, true) };
    for (int n = 0; n < 8; ++n)
    {
        juce::MemoryBlock garbage (static_cast<size_t> (1 + random.nextInt (20000)));
        random.fillBitsRandomly (garbage.getData(), garbage.getSize());
        states.push_back (garbage);
    }
    juce::MemoryBlock saved;
    host->plugin().getStateInformation (saved);
    states.push_back (saved);
    juce::AudioBuffer<float> block;
    int phase = 0;
    for (const auto& state : states)
    {
        host->plugin().setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        host->plugin().setCurrentProgramStateInformation (state.getData(), static_cast<int> (state.getSize()));
        EXPECT_TRUE (processOneBlock (*host, block, 512, 0.5f, phase));
        EXPECT_EQ (host->remote()->getState(), kEmpty);
    }
}

// Parameters set at random from two threads at once while the audio runs on a third.
TEST (HostBattery, ParametersFromTwoThreadsAtOnce)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    const auto parameters = host->plugin().getParameters();
    ASSERT_GE (parameters.size(), 3);
    std::atomic<bool> stop { false };
    std::atomic<bool> dirty { false };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> block;
            int phase = 0;
            while (! stop.load())
                if (! processOneBlock (*host, block, 256, 0.5f, phase))
                    dirty = true;
        });
    std::vector<std::thread> setters;
    for (int t = 0; t < 2; ++t)
        setters.emplace_back (
            [&, t]
            {
                juce::Random random (t + 1);
                for (int i = 0; i < 3000; ++i)
                {
                    auto* parameter = parameters[random.nextInt (parameters.size())];
                    // (The hosting side's getText needs the message thread: a host calls it there.)
                    parameter->setValueNotifyingHost (random.nextFloat());
                    parameter->getValue();
                }
            });
    for (auto& setter : setters)
        setter.join();
    stop = true;
    audio.join();
    EXPECT_FALSE (dirty.load());
    for (auto* parameter : parameters)
    {
        EXPECT_GE (parameter->getValue(), 0.0f);
        EXPECT_LE (parameter->getValue(), 1.0f);
    }
}

// Every rate and block size, fixed and varying, with the input passed through (mute off) and a
// transcription playing: no NaN, infinity or subnormal ever leaves the plug-in.
TEST (HostBattery, EveryRateAndBlockSizeGivesCleanOutput)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    host->findParameter ("Mute")->setValueNotifyingHost (0.0f);
    bringInto (*host, kTranscribed, true);
    juce::Random random (7);
    juce::AudioBuffer<float> block;
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
        for (const int size : { 1, 16, 64, 128, 512, 1024, 0 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, block " + (size == 0 ? juce::String ("varying") : juce::String (size)));
            host->prepare (rate, size == 0 ? 1024 : size);
            host->remote()->setPlaying (1);
            int phase = 0;
            for (int done = 0; done < static_cast<int> (rate * 0.1);)
            {
                const int n = size == 0 ? 1 + random.nextInt (1024) : size;
                // Then silence: the voices' and filters' tails must not decay through subnormals.
                const float level = done < rate * 0.05 ? 0.5f : 0.0f;
                ASSERT_TRUE (processOneBlock (*host, block, n, level, phase));
                done += n;
            }
        }
    EXPECT_EQ (host->remote()->getState(), kTranscribed);
}

// Accepted exactly when the output is mono or stereo and the input matches it, or a bus is off.
TEST (HostBattery, EveryBusCombinationIsAcceptedOrRefusedByTheRules)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    const juce::AudioChannelSet sets[] = { juce::AudioChannelSet::disabled(),     juce::AudioChannelSet::mono(),
                                           juce::AudioChannelSet::stereo(),       juce::AudioChannelSet::createLCR(),
                                           juce::AudioChannelSet::quadraphonic(), juce::AudioChannelSet::create5point1() };
    for (const auto& input : sets)
        for (const auto& output : sets)
        {
            SCOPED_TRACE (input.getDescription() + " (" + juce::String (input.size()) + ") -> " + output.getDescription() + " (" +
                          juce::String (output.size()) + ")");
            // VST3 lets a host switch a bus off whatever the layout rules say (the wrapper then keeps
            // the bus's last layout in mind), and the plug-in must still process. Layouts of
            // enabled buses follow the rules.
            const bool accepted = host->setLayout (input, output);
            const bool rule =
                (output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo()) && input == output;
            if (! input.isDisabled() && ! output.isDisabled())
                EXPECT_EQ (accepted, rule);
            juce::AudioBuffer<float> block;
            int phase = 0;
            EXPECT_TRUE (processOneBlock (*host, block, 512, 0.5f, phase));
        }
    EXPECT_TRUE (host->setLayout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()));
}

// Calls a careless host makes: prepare twice without release, a block larger than prepared,
// no play head, one without tempo, a stopped and a looping transport.
TEST (HostBattery, OddHostCallsAndPlayHeads)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    auto& plugin = host->plugin();
    auto& remote = *host->remote();
    host->findParameter ("Mute")->setValueNotifyingHost (0.0f);
    juce::AudioBuffer<float> block;
    int phase = 0;

    // (A block larger than prepared overruns the VST3 wrapper's own buffers before the processor
    // sees it, which the VST3 rules forbid a host to send; the processor's own handling of
    // such blocks is checked in-process.)
    plugin.prepareToPlay (48000.0, 256);
    plugin.prepareToPlay (96000.0, 128);
    EXPECT_TRUE (processOneBlock (*host, block, 128, 0.5f, phase));

    ASSERT_EQ (remote.startRecording(), 0);
    auto withoutTempo = fullTransport (120.0, 3, 4, 0.0, 1.0, true);
    withoutTempo.bpm.reset();
    const HostTransport transports[] = { noPosition(), fullTransport (120.0, 4, 4, 0.0, 0.0, false), withoutTempo,
                                         fullTransport (140.0, 7, 8, 0.0, 0.0, true) };
    for (const auto& transport : transports)
    {
        host->playHead.transport = transport;
        for (int i = 0; i < 200; ++i)
        {
            // The last transport loops: every 50 blocks it jumps back to its start.
            if (transport.bpm == 140.0 && i % 50 == 0)
                host->playHead.transport.ppq = 0.0;
            EXPECT_TRUE (processOneBlock (*host, block, 128, 0.5f, phase));
            if (i % 20 == 0)
                juce::Thread::sleep (1);
        }
    }
    host->playHead.transport = noPosition();
    plugin.setPlayHead (nullptr);
    EXPECT_TRUE (processOneBlock (*host, block, 128, 0.5f, phase));
    plugin.setPlayHead (&host->playHead);

    ASSERT_EQ (remote.stopRecording(), 0);
    EXPECT_TRUE (waitForState (remote, kTranscribed));
    EXPECT_EQ (remote.getValue (RemoteValue::hostTempoBpm), 140.0);
    EXPECT_EQ (remote.getValue (RemoteValue::numMessages), 0.0);
}

TEST (HostBattery, EditorColdWarmAndWhileProcessing)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no X display";
    // Cold: the editor before anything has been processed.
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    for (int round = 0; round < 3; ++round)
    {
        std::atomic<bool> stop { false };
        std::atomic<bool> dirty { false };
        std::thread audio;
        if (round == 2)
        {
            bringInto (*host, kTranscribed, true);
            audio = std::thread (
                [&]
                {
                    juce::AudioBuffer<float> block;
                    int phase = 0;
                    while (! stop.load())
                        if (! processOneBlock (*host, block, 512, 0.3f, phase))
                            dirty = true;
                });
        }
        std::unique_ptr<juce::AudioProcessorEditor> editor (host->plugin().createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        HeadlessHost::pumpMessages (300);
        editor.reset();
        HeadlessHost::pumpMessages (30);
        stop = true;
        if (audio.joinable())
            audio.join();
        EXPECT_FALSE (dirty.load());
        // Warm rounds follow processing.
        host->process (makeTone (2, 4096, 44100.0));
    }
}

// Record-transcribe and load-transcribe-play, three times each: no file, thread or memory stays.
TEST (HostBattery, RepeatedCyclesLeaveNoFilesThreadsOrMemory)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    auto& remote = *host->remote();
    const auto file = toneFile ("cycle.wav", 3.0);
    int threadsAfterFirst = 0;
    juce::int64 memoryAfterFirst = 0;
    for (int cycle = 0; cycle < 4; ++cycle)
    {
        SCOPED_TRACE (cycle);
        ASSERT_EQ (remote.startRecording(), 0);
        host->process (makeTone (2, 44100 * 2, 44100.0), true);
        ASSERT_EQ (remote.stopRecording(), 0);
        ASSERT_TRUE (waitForState (remote, kTranscribed));
        remote.clear();
        EXPECT_EQ (filesInRecordingFolder(), 0);

        ASSERT_EQ (remote.loadAudioFile (file.getFullPathName().toRawUTF8()), 0);
        ASSERT_TRUE (waitForState (remote, kTranscribed));
        remote.setPlaying (1);
        EXPECT_TRUE (cleanOutput (host->process (juce::AudioBuffer<float> (2, 44100))));
        remote.clear();
        EXPECT_EQ (remote.getState(), kEmpty);
        HeadlessHost::pumpMessages (50);

        if (cycle == 0)
        {
            threadsAfterFirst = numThreads();
            memoryAfterFirst = residentBytes();
        }
    }
    EXPECT_LE (numThreads(), threadsAfterFirst);
    // Two transcriptions per cycle hold some 10 MB each while they are shown; none may stay.
    // (AddressSanitizer keeps freed memory in quarantine; its leak check stands in there.)
#if ! defined(TONESCRIBE_ASAN)
    EXPECT_LT (residentBytes() - memoryAfterFirst, 40 * 1024 * 1024);
#else
    juce::ignoreUnused (memoryAfterFirst);
#endif
    EXPECT_EQ (remote.getValue (RemoteValue::numMessages), 0.0);
}

TEST (HostBattery, ClearInEveryState)
{
    for (int state = kEmpty; state <= kTranscribed; ++state)
        for (const bool playing : { false, true })
        {
            if (playing && state != kTranscribed)
                continue;
            SCOPED_TRACE (juce::String (kStateNames[state]) + (playing ? " playing" : ""));
            auto host = loadPlugin();
            ASSERT_NE (host, nullptr);
            bringInto (*host, state, playing);
            auto& remote = *host->remote();
            const double runsBefore = remote.getValue (RemoteValue::numModelRuns);
            remote.clear();
            EXPECT_EQ (remote.getState(), kEmpty);
            EXPECT_EQ (remote.getValue (RemoteValue::numDownsampledSamples), 0.0);
            EXPECT_EQ (remote.getValue (RemoteValue::numQueuedJobs), 0.0);
            // A running transcription was stopped, not finished.
            EXPECT_EQ (remote.getValue (RemoteValue::numModelRuns), runsBefore);
            EXPECT_EQ (filesInRecordingFolder(), 0);
            HeadlessHost::pumpMessages (50);
            EXPECT_EQ (remote.getValue (RemoteValue::numMessages), 0.0);
            juce::AudioBuffer<float> block;
            int phase = 0;
            EXPECT_TRUE (processOneBlock (*host, block, 512, 0.5f, phase));
        }
}

TEST (HostBattery, DestructionInEveryState)
{
    for (int state = kEmpty; state <= kTranscribed; ++state)
        for (const bool withEditor : { false, true })
        {
            if (withEditor && juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
                continue;
            SCOPED_TRACE (juce::String (kStateNames[state]) + (withEditor ? " with its editor open" : ""));
            auto host = loadPlugin();
            ASSERT_NE (host, nullptr);
            bringInto (*host, state, state == kTranscribed);
            std::unique_ptr<juce::AudioProcessorEditor> editor;
            if (withEditor)
            {
                editor.reset (host->plugin().createEditorIfNeeded());
                editor->addToDesktop (0);
                HeadlessHost::pumpMessages (50);
            }
            editor.reset();
            host.reset();
            EXPECT_EQ (filesInRecordingFolder(), 0);
            HeadlessHost::pumpMessages (20);
        }
}
