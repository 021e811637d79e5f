#pragma once

#include "plugin/TonescribeRemote.h"
#include "support/ScriptedPlayHead.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tonescribe::host
{
/**
    Loads one VST3 bundle through JUCE's VST3 hosting, the way a DAW does
    (GetPluginFactory, the component and the controller), and drives it
    block by block with a scripted play head. Message thread only.
*/
class HeadlessHost
{
public:
    /** Loads the first plug-in class of the bundle; null with `error` set when that fails. */
    static std::unique_ptr<HeadlessHost> load (const juce::File& bundle, double sampleRate, int blockSize, juce::String& error);

    ~HeadlessHost();

    juce::AudioPluginInstance& plugin() noexcept { return *instance; }
    const juce::PluginDescription& description() const noexcept { return pluginDescription; }

    /** The plug-in's remote-control interface, or null when it offers none. */
    TonescribeRemote* remote() const noexcept { return remoteControl; }

    /** Applies a layout of one main input and one main output; false when the plug-in refuses it. */
    bool setLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output);

    /** Releases and prepares the plug-in at a new rate and block size. */
    void prepare (double sampleRate, int blockSize);

    /** Runs `signal` through the plug-in in blocks; returns the output. Moves the play head. */
    juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& signal, bool realTimePacing = false);

    /** Lets the plug-in's asynchronous work on the message thread run for a while. */
    static void pumpMessages (int milliseconds);

    /** The parameter with this name, or null. */
    juce::AudioProcessorParameter* findParameter (const juce::String& name) const;

    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockSize() const noexcept { return blockSize; }

    testing::ScriptedPlayHead playHead;

private:
    HeadlessHost() = default;

    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription pluginDescription;
    TonescribeRemote* remoteControl = nullptr;
    double sampleRate = 44100.0;
    int blockSize = 512;
};

/** A text of the remote interface as a string. */
juce::String remoteText (TonescribeRemote& remote, RemoteText which);
} // namespace tonescribe::host
