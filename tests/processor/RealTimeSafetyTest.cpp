#include "support/AllocationCounter.h"
#include "support/AudioFixtures.h"
#include "support/ProcessorHarness.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace tonescribe;
using namespace tonescribe::testing;

namespace
{
/** Runs `blocks` audio callbacks on prepared buffers and returns the allocations they made. */
std::size_t allocationsInBlocks (ProcessorHarness& host, int blocks)
{
    juce::AudioBuffer<float> block = makeTone (2, host.blockSize, host.sampleRate);
    juce::MidiBuffer midi;
    // Starts after the buffers exist; the play head's advance() is inside the counted stretch too.
    ScopedAllocationCounter counter;
    for (int i = 0; i < blocks; ++i)
    {
        host.processor->processBlock (block, midi);
        host.playHead.advance (host.blockSize, host.sampleRate);
    }
    return counter.count();
}
} // namespace

TEST (RealTimeSafety, ProcessBlockAllocatesNothingIdleOrRecording)
{
    useTemporaryHome();
    ProcessorHarness host (48000.0, 256);
    host.playHead.transport = fullTransport (120.0, 3, 4, 0.0, 0.25, true);

    // Warm up once so that lazily created framework state exists.
    host.process (makeTone (2, 256 * 4, 48000.0));
    EXPECT_EQ (allocationsInBlocks (host, 50), 0u) << "idle";

    host.store().startRecording();
    ASSERT_TRUE (host.store().isRecording());
    EXPECT_EQ (allocationsInBlocks (host, 50), 0u) << "recording, including its first block";
    host.stopRecordingAndWait();
    host.processor->resetToEmpty();
}

// Full chords of all 88 keys, struck and released inside one large block, again and again: far
// more events in a block than a melody ever brings.
TEST (RealTimeSafety, DensePlaybackInLargeBlocksAllocatesNothing)
{
    const auto home = useTemporaryHome();
    for (const int block : { 512, 4096 })
    {
        SCOPED_TRACE (block);
        ProcessorHarness host (44100.0, block);
        const auto file = home.getChildFile ("dense-source.wav");
        ASSERT_TRUE (writeAudioFile (file, "wav", juce::AudioBuffer<float> (1, 44100 * 3), 44100.0));
        ASSERT_TRUE (host.store().loadAudioFile (file.getFullPathName()));
        for (int i = 0; i < 2000 && host.processor->getNumQueuedJobs() > 0; ++i)
            juce::Thread::sleep (5);
        host.processor->setState (ProcessorState::Transcribed);

        std::vector<juce::MidiMessage> events;
        for (double chord = 0.0; chord < 2.9; chord += 0.03)
            for (int note = 21; note <= 108; ++note)
            {
                events.push_back (juce::MidiMessage::noteOn (1, note, 0.8f).withTimeStamp (chord));
                events.push_back (
                    juce::MidiMessage::noteOff (1, note, static_cast<juce::uint8> (0)).withTimeStamp (chord + 0.01));
            }
        std::stable_sort (events.begin(), events.end(),
                          [] (const auto& a, const auto& b) { return a.getTimeStamp() < b.getTimeStamp(); });
        // A pass over a single note warms the synthesiser up; the dense list is counted from its
        // first block on.
        host.processor->getPlayer().setEvents (
            { juce::MidiMessage::noteOn (1, 60, 0.8f).withTimeStamp (0.1),
              juce::MidiMessage::noteOff (1, 60, static_cast<juce::uint8> (0)).withTimeStamp (0.2) });
        host.processor->getPlayer().setPlaying (true);
        allocationsInBlocks (host, 44100 / block);
        host.processor->getPlayer().setEvents (events);
        host.processor->getPlayer().seek (0.0);
        EXPECT_EQ (allocationsInBlocks (host, 44100 * 2 / block), 0u);
        EXPECT_TRUE (host.processor->getPlayer().isPlaying());
    }
}

TEST (RealTimeSafety, TheCounterSeesAllocations)
{
    {
        ScopedAllocationCounter counter;
        std::vector<float> buffer (100);
        volatile float* escape = buffer.data();
        escape[0] = 1.0f;
        EXPECT_GE (counter.count(), 1u);
    }
    if (countsMallocToo())
    {
        // JUCE's containers grow with malloc and realloc.
        ScopedAllocationCounter counter;
        juce::MidiBuffer midi;
        for (int i = 0; i < 200; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), i);
        EXPECT_GE (counter.count(), 1u);
    }
}
