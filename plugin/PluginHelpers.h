#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace PluginHelpers
{
/**
    The fixed answers of the plug-in boiler-plate, so the processor only states what it does.
    The VST3 extension lets a processor publish extra interfaces through its IComponent.
*/
struct ProcessorBase : juce::AudioProcessor, juce::VST3ClientExtensions
{
    using juce::AudioProcessor::AudioProcessor;

    void releaseResources() override {}
    void memoryWarningReceived() override {}

    // Double precision is not offered.
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override {}
    bool supportsDoublePrecisionProcessing() const override { return false; }

    bool canAddBus (bool) const override { return false; }
    bool canRemoveBus (bool) const override { return false; }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool supportsMPE() const override { return false; }
    bool isMidiEffect() const override { return false; }

    void reset() override {}
    juce::AudioProcessorParameter* getBypassParameter() const override { return nullptr; }

    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
};
} // namespace PluginHelpers
