#include "HeadlessHost.h"

#include <pluginterfaces/vst/ivstcomponent.h>

namespace tonescribe::host
{
namespace
{
/** Finds the VST3 component of a hosted instance and asks it for our remote interface. */
struct RemoteFinder final : juce::ExtensionsVisitor
{
    void visitVST3Client (const VST3Client& client) override
    {
        auto* component = client.getIComponentPtr();
        if (component == nullptr)
            return;
        void* object = nullptr;
        if (component->queryInterface (kTonescribeRemoteIid, &object) == Steinberg::kResultOk && object != nullptr)
            remote = static_cast<TonescribeRemote*> (object);
    }

    TonescribeRemote* remote = nullptr;
};
} // namespace

std::unique_ptr<HeadlessHost> HeadlessHost::load (const juce::File& bundle, double rate, int block, juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    if (types.isEmpty())
    {
        error = "no VST3 plug-in class found in " + bundle.getFullPathName();
        return nullptr;
    }

    std::unique_ptr<HeadlessHost> host (new HeadlessHost());
    host->pluginDescription = *types[0];
    host->instance = format.createInstanceFromDescription (host->pluginDescription, rate, block, error);
    if (host->instance == nullptr)
    {
        if (error.isEmpty())
            error = "the plug-in could not be instantiated";
        return nullptr;
    }

    RemoteFinder finder;
    host->instance->getExtensions (finder);
    host->remoteControl = finder.remote;
    host->instance->setPlayHead (&host->playHead);
    host->prepare (rate, block);
    return host;
}

HeadlessHost::~HeadlessHost()
{
    if (instance != nullptr)
    {
        instance->releaseResources();
        instance->setPlayHead (nullptr);
    }
    remoteControl = nullptr;
    instance.reset();
}

bool HeadlessHost::setLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);
    instance->releaseResources();
    const bool accepted = instance->setBusesLayout (layout);
    prepare (sampleRate, blockSize);
    return accepted;
}

void HeadlessHost::prepare (double rate, int block)
{
    sampleRate = rate;
    blockSize = block;
    instance->releaseResources();
    instance->setRateAndBufferSizeDetails (rate, block);
    instance->prepareToPlay (rate, block);
}

juce::AudioBuffer<float> HeadlessHost::process (const juce::AudioBuffer<float>& signal, bool realTimePacing)
{
    const int channels = juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels(), 1);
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
            const juce::ScopedLock lock (instance->getCallbackLock());
            instance->processBlock (block, midi);
        }
        midi.clear();

        for (int channel = 0; channel < channels; ++channel)
            output.copyFrom (channel, start, block, channel, 0, n);
        playHead.advance (n, sampleRate);

        // The plug-in's writer threads drain their queues on their own time, as under a real-time callback.
        if (realTimePacing)
            juce::Thread::sleep (1);
    }
    return output;
}

void HeadlessHost::pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

juce::AudioProcessorParameter* HeadlessHost::findParameter (const juce::String& name) const
{
    for (auto* parameter : instance->getParameters())
        if (parameter->getName (1024) == name)
            return parameter;
    return nullptr;
}

juce::String remoteText (TonescribeRemote& remote, RemoteText which)
{
    const auto length = remote.getText (which, nullptr, 0);
    juce::HeapBlock<char> text (static_cast<size_t> (length) + 1, true);
    remote.getText (which, text.get(), length + 1);
    return juce::String::fromUTF8 (text.get());
}
} // namespace tonescribe::host
