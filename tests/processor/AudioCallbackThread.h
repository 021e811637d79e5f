#pragma once

#include "support/AudioFixtures.h"
#include "support/ProcessorHarness.h"

#include <atomic>
#include <thread>

namespace tonescribe::testing
{
/**
    A host's audio callback on a thread of its own: feeds the harness's processor a tone
    block after block, under the callback lock, while the test thread acts as the message
    thread. Runs from construction until stop() or destruction.
*/
class AudioCallbackThread
{
public:
    explicit AudioCallbackThread (ProcessorHarness& harness) : host (harness), thread ([this] { run(); }) {}
    ~AudioCallbackThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    /** Waits until `count` more blocks have been processed. */
    void waitForBlocks (int count)
    {
        const int target = blocks.load() + count;
        while (blocks.load() < target && running.load())
            juce::Thread::sleep (1);
    }

private:
    void run()
    {
        const auto tone = makeTone (2, host.blockSize, host.sampleRate);
        juce::AudioBuffer<float> block (2, host.blockSize);
        juce::MidiBuffer midi;
        while (running.load())
        {
            block.makeCopyOf (tone, true);
            {
                const juce::ScopedLock lock (host.processor->getCallbackLock());
                host.processor->processBlock (block, midi);
            }
            host.playHead.advance (host.blockSize, host.sampleRate);
            ++blocks;
            // Faster than real time, slow enough for the recording's writer threads.
            juce::Thread::sleep (3);
        }
    }

    ProcessorHarness& host;
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread thread;
};
} // namespace tonescribe::testing
