/*
 * Counts heap allocations while the audio callback runs, idle and recording, and expects none. A
 * last test proves that the counter notices an allocation at all, without which the zeros would
 * mean nothing.
 */
#include "support/AllocationCounter.h"
#include "support/AudioFixtures.h"
#include "support/ProcessorHarness.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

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
    // Stopping comes after the count, so it may allocate.
    host.store().stopRecording();
    host.processor->resetToEmpty();
}

TEST (RealTimeSafety, TheCounterSeesAllocations)
{
    ScopedAllocationCounter counter;
    std::vector<float> buffer (100);
    // Writing through a volatile pointer keeps the compiler from removing the unused vector and
    // its allocation.
    volatile float* escape = buffer.data();
    escape[0] = 1.0f;
    EXPECT_GE (counter.count(), 1u);
}
