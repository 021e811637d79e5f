#pragma once

#include "support/ScriptedPlayHead.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace tonescribe::testing
{
/**
    Feeds `signal` to a prepared processor block by block, the way a host's audio
    callback does (under the processor's callback lock), moves the play head after
    each block and returns what the processor put out. `paceBlock`, when given and
    true after a block, sleeps a little so that writer threads keep up as they
    would under a real-time callback. Header-only: the in-process tests and the
    headless host build it against their own copies of JUCE.
*/
inline juce::AudioBuffer<float> runInBlocks (juce::AudioProcessor& processor, ScriptedPlayHead& playHead,
                                             const juce::AudioBuffer<float>& signal, int blockSize, double sampleRate,
                                             const std::function<bool()>& paceBlock = {})
{
    const int channels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels(), 1);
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

        {
            const juce::ScopedLock lock (processor.getCallbackLock());
            processor.processBlock (block, midi);
        }
        midi.clear();

        for (int channel = 0; channel < channels; ++channel)
            output.copyFrom (channel, start, block, channel, 0, n);
        playHead.advance (n, sampleRate);

        // A quarter of the block's real duration: four times faster than a host, slow enough
        // for the writer threads even on a loaded machine.
        if (paceBlock && paceBlock())
            juce::Thread::sleep (juce::jmax (1, static_cast<int> (n * 250.0 / sampleRate)));
    }
    return output;
}
} // namespace tonescribe::testing
