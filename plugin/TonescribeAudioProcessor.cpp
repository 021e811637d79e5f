#include "TonescribeAudioProcessor.h"

#include "../ui/TonescribeEditor.h"

namespace tonescribe
{
namespace
{
const juce::String kTimeSignatureUnknown = "- / -";

juce::String timeSignatureText (int numerator, int denominator)
{
    return juce::String (numerator) + " / " + juce::String (denominator);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout TonescribeAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "MUTE", 1 }, "Mute", true));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "AUDIO_LEVEL_DB", 1 }, "Audio Level dB",
                                                             juce::NormalisableRange<float> (-36.0f, 6.0f, 1.0f, 1.0f), 0.0f));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "MIDI_LEVEL_DB", 1 }, "Midi Level dB",
                                                             juce::NormalisableRange<float> (-36.0f, 6.0f, 1.0f, 1.0f), 0.0f));
    return layout;
}

TonescribeAudioProcessor::TonescribeAudioProcessor()
    : ProcessorBase (BusesProperties()
                         .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout()),
      userMessages (makeAlertWindowMessageHandler())
{
    muteValue = parameters.getRawParameterValue ("MUTE");
    jassert (muteValue != nullptr);

    sourceAudio = std::make_unique<SourceAudioStore> (*this);
    player = std::make_unique<TranscriptionPlayer> (*this);
}

TonescribeAudioProcessor::~TonescribeAudioProcessor()
{
    // The player reads the store: it goes first.
    player.reset();
    sourceAudio.reset();
}

void TonescribeAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    sourceAudio->prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock);
    player->prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock);
}

void TonescribeAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    auto* hostPlayHead = getPlayHead();
    if (hostPlayHead != nullptr)
    {
        if (const auto position = hostPlayHead->getPosition())
        {
            if (const auto bpm = position->getBpm())
                hostTempoBpm = *bpm;
            if (const auto signature = position->getTimeSignature())
            {
                hostTimeSigNumerator = signature->numerator;
                hostTimeSigDenominator = signature->denominator;
            }
        }
    }

    sourceAudio->processBlock (buffer);

    if (state.load() == ProcessorState::Recording)
    {
        if (! recordingStartCaptured)
        {
            recordingStartCaptured = true;
            std::optional<juce::AudioPlayHead::PositionInfo> start;
            if (hostPlayHead != nullptr)
                if (const auto position = hostPlayHead->getPosition())
                    start = *position;
            recordingStartPosition.publish (start);
        }
    }
    else
    {
        recordingStartCaptured = false;
    }

    if (muteValue->load() > 0.5f)
        buffer.clear();

    player->processBlock (buffer);
}

bool TonescribeAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (isMidiEffect())
        return true;

    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

juce::AudioProcessorEditor* TonescribeAudioProcessor::createEditor()
{
    return new TonescribeEditor (*this);
}

void TonescribeAudioProcessor::resetToEmpty()
{
    recordingStartPosition.clear();
    hostTempoBpm = -1.0;
    hostTimeSigNumerator = -1;
    hostTimeSigDenominator = -1;
    transcriptionTempoBpm = 120.0;

    recordingStartCaptured = false;

    player->reset();

    sourceAudio->clear();

    state.store (ProcessorState::Empty);
}

void TonescribeAudioProcessor::startTranscriptionJob()
{
    if (sourceAudio->getNumDownsampledSamples() < static_cast<std::uint64_t> (SourceAudioStore::kModelSampleRate))
    {
        resetToEmpty();
        return;
    }
}

juce::String TonescribeAudioProcessor::getTimeSignatureText() const
{
    if (const auto start = getRecordingStartPosition())
        if (const auto signature = start->getTimeSignature())
            return timeSignatureText (signature->numerator, signature->denominator);

    const int numerator = hostTimeSigNumerator.load();
    const int denominator = hostTimeSigDenominator.load();
    if (numerator < 1 || denominator < 1)
        return kTimeSignatureUnknown;
    return timeSignatureText (numerator, denominator);
}

std::optional<juce::AudioPlayHead::PositionInfo> TonescribeAudioProcessor::getRecordingStartPosition() const
{
    if (auto published = recordingStartPosition.read())
        return *published;
    return std::nullopt;
}

std::int32_t TonescribeAudioProcessor::queryIAudioProcessor (const Steinberg::TUID iid, void** object)
{
    return remote.queryInterface (reinterpret_cast<const char*> (iid), object);
}

void TonescribeAudioProcessor::showUserMessage (const juce::String& title, const juce::String& text)
{
    remote.noteMessage (title, text);
    if (userMessages)
        userMessages (title, text);
}
} // namespace tonescribe
