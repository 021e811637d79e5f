/*
 * Hosts one VST3 plug-in without a window: it finds the plug-in's description, creates the
 * instance, looks for the remote interface and prepares playback. After loading, signals pass
 * through process(), which cuts them into blocks at the prepared rate and size while moving the
 * shared play head. The remote pointer belongs to the hosted component and is usable only as long
 * as the instance lives.
 */
#include "HeadlessHost.h"

#include "support/BlockRunner.h"

#include <pluginterfaces/vst/ivstcomponent.h>

namespace tonescribe::host
{
namespace
{
/** Finds the VST3 component of a hosted instance and asks it for our remote interface. */
struct RemoteFinder final : juce::ExtensionsVisitor
{
    // Called back from getExtensions() during loading. If the component or the interface is
    // absent, the pointer stays null and loading still succeeds.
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
    auto module = bundle;
#if JUCE_WINDOWS
    // JUCE's Windows VST3 hosting opens only the module binary inside the bundle folder.
    if (bundle.isDirectory())
        module = bundle.getChildFile ("Contents").getChildFile ("x86_64-win").getChildFile (bundle.getFileName());
#endif
    format.findAllTypesForFile (types, module.getFullPathName());
    if (types.isEmpty())
    {
        error = "no VST3 plug-in class found in " + module.getFullPathName();
        return nullptr;
    }

    // Created with new because the private constructor is out of reach for std::make_unique. An
    // early return below destroys the half-built host, which is why the destructor checks for a
    // missing instance.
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
        // The plug-in is released and detached from the play head while both still exist, and the
        // remote pointer is dropped before the instance it came from.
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
    // The layout is changed only while the plug-in is released. It is prepared again even after a
    // refusal, so the host remains ready to process.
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
    return testing::runInBlocks (*instance, playHead, signal, blockSize, sampleRate, [realTimePacing] { return realTimePacing; });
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
    // The first call, without a buffer, only asks for the length. A text of 5 bytes then gets 6,
    // and the zeroed block guarantees a terminator.
    const auto length = remote.getText (which, nullptr, 0);
    juce::HeapBlock<char> text (static_cast<size_t> (length) + 1, true);
    remote.getText (which, text.get(), length + 1);
    return juce::String::fromUTF8 (text.get());
}
} // namespace tonescribe::host
