#pragma once

#include "plugin/TonescribeAudioProcessor.h"
#include "support/BlockRunner.h"
#include "support/ScriptedPlayHead.h"

#include <memory>
#include <utility>
#include <vector>

namespace juce
{
// The framework's own step of its message loop (its modal loops are not built here).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace tonescribe::testing
{
/** One processor driven in-process like a host would: layout, prepare, blocks, a scripted play head. */
struct ProcessorHarness
{
    explicit ProcessorHarness (double rate = 44100.0, int block = 512, bool mono = false) : sampleRate (rate), blockSize (block)
    {
        processor = std::make_unique<TonescribeAudioProcessor>();
        processor->setUserMessageHandler ([this] (const juce::String& title, const juce::String& text)
                                          { messages.emplace_back (title, text); });
        if (mono)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::mono());
            layout.outputBuses.add (juce::AudioChannelSet::mono());
            processor->setBusesLayout (layout);
        }
        processor->setPlayHead (&playHead);
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
    }

    /** Feeds `signal` block by block; returns what the processor put out. Recordings are paced. */
    juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& signal)
    {
        return runInBlocks (*processor, playHead, signal, blockSize, sampleRate,
                            [this] { return processor->getSourceAudio().isRecording(); });
    }

    SourceAudioStore& store() { return processor->getSourceAudio(); }

    /** Runs what other threads posted to the message thread (the test's own thread). */
    static void dispatchMessages()
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
    }

    /** Stops the recording and waits while the job thread reads the take back and the message
        thread takes it over; the state is then Transcribing (a job queued), or Empty. */
    void stopRecordingAndWait (int timeoutMs = 20000)
    {
        store().stopRecording();
        waitForReadBack (timeoutMs);
    }

    /** Waits for a take being read back (after any way a recording ended). */
    void waitForReadBack (int timeoutMs = 20000)
    {
        for (int waited = 0; waited < timeoutMs && store().isReadingBack(); waited += 2)
        {
            dispatchMessages();
            juce::Thread::sleep (2);
        }
        dispatchMessages();
    }

    /** True once a source is in: its job is queued, running or done. */
    bool tookTheSource() const
    {
        const auto s = processor->getState();
        return s == ProcessorState::Transcribing || s == ProcessorState::Transcribed;
    }

    /** Waits for the transcription job; true when the processor reached Transcribed. */
    bool waitUntilTranscribed (int timeoutMs = 30000)
    {
        for (int waited = 0; waited < timeoutMs && processor->getState() == ProcessorState::Transcribing; waited += 5)
            juce::Thread::sleep (5);
        return processor->getState() == ProcessorState::Transcribed;
    }
    ProcessorState state() const { return processor->getState(); }

    double sampleRate;
    int blockSize;
    ScriptedPlayHead playHead;
    std::vector<std::pair<juce::String, juce::String>> messages;
    std::unique_ptr<TonescribeAudioProcessor> processor;
};
} // namespace tonescribe::testing
