#include "ProcessorRemote.h"

#include "TonescribeAudioProcessor.h"

#include <cstring>

namespace tonescribe
{
namespace
{
constexpr std::int32_t kResultOk = 0;
constexpr std::int32_t kResultFalse = 1;
constexpr std::int32_t kNoInterface = -1;
} // namespace

ProcessorRemote::ProcessorRemote (TonescribeAudioProcessor& owner) : processor (owner) {}

std::int32_t ProcessorRemote::queryInterface (const char iid[16], void** object)
{
    if (std::memcmp (iid, kTonescribeRemoteIid, 16) == 0)
    {
        *object = static_cast<TonescribeRemote*> (this);
        return kResultOk;
    }
    *object = nullptr;
    return kNoInterface;
}

std::int32_t ProcessorRemote::startRecording()
{
    processor.getSourceAudio().startRecording();
    return processor.getSourceAudio().isRecording() ? kResultOk : kResultFalse;
}

std::int32_t ProcessorRemote::stopRecording()
{
    processor.getSourceAudio().stopRecording();
    return kResultOk;
}

std::int32_t ProcessorRemote::loadAudioFile (const char* utf8Path)
{
    if (utf8Path == nullptr)
        return kResultFalse;
    return processor.getSourceAudio().loadAudioFile (juce::String::fromUTF8 (utf8Path)) ? kResultOk : kResultFalse;
}

std::int32_t ProcessorRemote::clear()
{
    processor.resetToEmpty();
    return kResultOk;
}

std::int32_t ProcessorRemote::getState()
{
    return static_cast<std::int32_t> (processor.getState());
}

std::int32_t ProcessorRemote::getText (RemoteText which, char* destination, std::int32_t capacity)
{
    juce::String text;
    auto& store = processor.getSourceAudio();
    switch (which)
    {
        case RemoteText::timeSignature: text = processor.getTimeSignatureText(); break;
        case RemoteText::fileName: text = store.getFileName(); break;
        case RemoteText::sourceFile: text = store.getSourceFile().getFullPathName(); break;
        case RemoteText::downsampledFile: text = store.getDownsampledFile().getFullPathName(); break;
        case RemoteText::lastMessage: text = lastMessage; break;
        default: break;
    }
    const auto length = static_cast<std::int32_t> (text.getNumBytesAsUTF8());
    if (destination != nullptr && capacity > 0)
        text.copyToUTF8 (destination, static_cast<size_t> (capacity));
    return length;
}

double ProcessorRemote::getValue (RemoteValue which)
{
    auto& store = processor.getSourceAudio();
    switch (which)
    {
        case RemoteValue::numDownsampledSamples: return static_cast<double> (store.getNumDownsampledSamples());
        case RemoteValue::sourceSampleRate: return store.getSourceSampleRate();
        case RemoteValue::sourceChannels: return store.getSourceBuffer().getNumChannels();
        case RemoteValue::sourceSamples: return store.getSourceBuffer().getNumSamples();
        case RemoteValue::durationSeconds: return store.getDurationSeconds();
        case RemoteValue::hostTempoBpm: return processor.getHostTempoBpm();
        case RemoteValue::numMessages: return numMessages;
        default: return 0.0;
    }
}

void ProcessorRemote::noteMessage (const juce::String& title, const juce::String& text)
{
    lastMessage = title + "\n" + text;
    ++numMessages;
}
} // namespace tonescribe
