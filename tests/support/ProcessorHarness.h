#pragma once

#include "plugin/TonescribeAudioProcessor.h"
#include "support/ScriptedPlayHead.h"

#include <memory>
#include <utility>
#include <vector>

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

    /** Feeds `signal` block by block; returns what the processor put out. */
    juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& signal)
    {
        const int channels = juce::jmax (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
        juce::AudioBuffer<float> output (channels, signal.getNumSamples());
        juce::AudioBuffer<float> block (channels, blockSize);
        juce::MidiBuffer midi;
        for (int start = 0; start < signal.getNumSamples(); start += blockSize)
        {
            const int n = juce::jmin (blockSize, signal.getNumSamples() - start);
            block.setSize (channels, n, false, false, true);
            block.clear();
            for (int channel = 0; channel < juce::jmin (channels, signal.getNumChannels()); ++channel)
                block.copyFrom (channel, 0, signal, channel, start, n);
            processor->processBlock (block, midi);
            for (int channel = 0; channel < channels; ++channel)
                output.copyFrom (channel, start, block, channel, 0, n);
            playHead.advance (n, sampleRate);
            // The writer threads drain their queues on their own time: pace recordings like a host's
            // real-time callback would, only faster.
            if (processor->getSourceAudio().isRecording())
                juce::Thread::sleep (1);
        }
        return output;
    }

    SourceAudioStore& store() { return processor->getSourceAudio(); }
    ProcessorState state() const { return processor->getState(); }

    double sampleRate;
    int blockSize;
    ScriptedPlayHead playHead;
    std::vector<std::pair<juce::String, juce::String>> messages;
    std::unique_ptr<TonescribeAudioProcessor> processor;
};
} // namespace tonescribe::testing
