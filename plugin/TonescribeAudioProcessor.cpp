#include "TonescribeAudioProcessor.h"

#include "../ui/TonescribeEditor.h"

#include "notes/JuceHostPosition.h"
#include "notes/NotePipeline.h"

#include <cmath>
#include <limits>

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
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout()), userMessages (makeAlertWindowMessageHandler())
{
    muteValue = parameters.getRawParameterValue ("MUTE");
    jassert (muteValue != nullptr);

    // Note building reads only each key's bend of the contour rows: the engine keeps those alone.
    transcriptionOptions.keepContour = false;

    sourceAudio = std::make_unique<SourceAudioStore> (*this);
    player = std::make_unique<TranscriptionPlayer> (*this);
}

TonescribeAudioProcessor::~TonescribeAudioProcessor()
{
    // A running transcription stops at its next frame; wait for that before anything it uses goes.
    // The members then go in reverse order: job, pool, quantizers, engine, options, player, store.
    engine.cancel();
    // A file's decoding in the background stops at its next step.
    ++jobGeneration;
    jobPool.removeAllJobs (true, -1);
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

    captureRecordingStartAt (sourceAudio->processBlock (buffer), hostPlayHead);

    if (muteValue->load() > 0.5f)
        buffer.clear();

    player->processBlock (buffer);
}

void TonescribeAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    captureRecordingStartAt (sourceAudio->processSilence (buffer.getNumSamples()), getPlayHead());
    ProcessorBase::processBlockBypassed (buffer, midi);
}

void TonescribeAudioProcessor::captureRecordingStartAt (bool firstRecordedBlock, juce::AudioPlayHead* hostPlayHead)
{
    // Keyed to the block that the store wrote first, not to the state, which the message thread
    // publishes after the store has begun to record.
    if (! firstRecordedBlock || ! captureRecordingStart.load())
        return;
    captureRecordingStart = false;
    std::optional<juce::AudioPlayHead::PositionInfo> start;
    if (hostPlayHead != nullptr)
        if (const auto position = hostPlayHead->getPosition())
            start = *position;
    recordingStartPosition.publish (start);
    timeQuantizer.captureHostRhythm (hostPositionFrom (start));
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

void TonescribeAudioProcessor::checkMessageThread() noexcept
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
        ++numCallsOffMessageThread;
}

void TonescribeAudioProcessor::beginNewSource() noexcept
{
    checkMessageThread();
    ++jobGeneration;
}

void TonescribeAudioProcessor::prepareForRecording()
{
    beginNewSource();
    player->reset();

    // The audio callback holds this lock around every block: while it is held no capture runs.
    const juce::ScopedLock lock (getCallbackLock());
    recordingStartPosition.clear();
    timeQuantizer.clearHostRhythm();
    captureRecordingStart = true;
}

void TonescribeAudioProcessor::stopCapturingRecordingStart()
{
    const juce::ScopedLock lock (getCallbackLock());
    captureRecordingStart = false;
}

void TonescribeAudioProcessor::resetToEmpty()
{
    // Leave the recording first: the state can stay Recording for several blocks while the
    // writers stop, and the audio callback must not capture a start again meanwhile.
    stopCapturingRecordingStart();

    // Whatever was queued or deferred for the old source is stale from here on. Nothing may
    // clear what a running job reads: a running job is stopped at its next frame and waited for.
    ++jobGeneration;
    if (jobPool.getNumJobs() > 0)
    {
        engine.cancel();
        jobPool.removeAllJobs (true, -1);
        engine.resumeAfterCancel();
    }

    finalNotes.clear();
    recordingStartPosition.clear();
    hostTempoBpm = -1.0;
    hostTimeSigNumerator = -1;
    hostTimeSigDenominator = -1;
    transcriptionTempoBpm = 120.0;

    engine.clear();

    player->reset();

    sourceAudio->clear();

    timeQuantizer.clearHostRhythm();

    state.store (ProcessorState::Empty);
}

namespace
{
/** Samples of the 22050 Hz copy that can be read: a recording can lose blocks on a full writer queue. */
int readableModelSamples (const SourceAudioStore& store)
{
    const auto counted = store.getNumDownsampledSamples();
    const auto held = static_cast<std::uint64_t> (store.getDownsampledBuffer().getNumSamples());
    return static_cast<int> (
        juce::jmin<std::uint64_t> (counted, held, static_cast<std::uint64_t> (std::numeric_limits<int>::max())));
}
} // namespace

void TonescribeAudioProcessor::startTranscriptionJob()
{
    if (readableModelSamples (*sourceAudio) < kModelSampleRate)
    {
        resetToEmpty();
        return;
    }
    const int generation = jobGeneration.load();
    jobPool.addJob ([this, generation] { runTranscriptionJob (generation); });
}

void TonescribeAudioProcessor::runOnJobThread (std::function<void()> work)
{
    checkMessageThread();
    jobPool.addJob (std::move (work));
}

void TonescribeAudioProcessor::runTranscriptionJob (int generation)
{
    try
    {
        if (! isCurrentSource (generation))
            return;
        engine.setOptions (transcriptionOptions);
        engine.transcribe (sourceAudio->getDownsampledBuffer().getReadPointer (0), readableModelSamples (*sourceAudio));
        ++numModelRuns;
        if (! isCurrentSource (generation))
            return;
        runPostProcessing();
        const double hostTempo = hostTempoBpm.load();
        transcriptionTempoBpm = hostTempo > 0.0 ? hostTempo : 120.0;
        publishIfCurrent (generation, ProcessorState::Transcribed);
    }
    catch (const TranscriptionCancelled&)
    {
        // Whoever cancelled is clearing up.
    }
    catch (const std::exception& error)
    {
        failTranscription (generation, userTextForEngineError (error));
    }
}

void TonescribeAudioProcessor::publishIfCurrent (int generation, ProcessorState result)
{
    // Only the job of the current source may leave Transcribing; a newer source has its own state.
    auto expected = ProcessorState::Transcribing;
    if (isCurrentSource (generation))
        state.compare_exchange_strong (expected, result);
}

void TonescribeAudioProcessor::failTranscription (int generation, const juce::String& error)
{
    // Leave Transcribing at once; the message thread clears up and tells the user.
    publishIfCurrent (generation, ProcessorState::Empty);
    juce::WeakReference<TonescribeAudioProcessor> self (this);
    juce::MessageManager::callAsync (
        [self, generation, error]
        {
            auto* processor = self.get();
            if (processor == nullptr)
                return;
            // A newer source (a recording or a file started meanwhile) is left alone.
            if (processor->isCurrentSource (generation))
                processor->resetToEmpty();
            processor->showUserMessage ("Transcription failed.", error);
        });
}

void TonescribeAudioProcessor::runPostProcessing()
{
    scaleQuantizer.setOptions (noteOptions);
    timeQuantizer.setOptions (rhythmOptions);
    finalNotes = postProcessNotes (engine.noteEvents(), scaleQuantizer, timeQuantizer);

    player->setNotes (finalNotes);
}

void TonescribeAudioProcessor::rerunNoteCreation()
{
    checkMessageThread();
    if (state.load() != ProcessorState::Transcribed)
        return;
    engine.setOptions (transcriptionOptions);
    engine.rebuildNotes();
    runPostProcessing();
}

void TonescribeAudioProcessor::rerunPostProcessing()
{
    checkMessageThread();
    if (state.load() != ProcessorState::Transcribed)
        return;
    runPostProcessing();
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

void TonescribeAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    // The parameter tree holds the three parameters and nothing else.
    if (const auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destination);
}

void TonescribeAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = data != nullptr && sizeInBytes > 0 ? getXmlFromBinary (data, sizeInBytes) : nullptr;
    const bool ours = xml != nullptr && xml->hasTagName (parameters.state.getType());

    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        // Anything missing or unreadable falls back to the parameter's default.
        float normalised = ranged->getDefaultValue();
        if (ours)
        {
            if (const auto* saved = xml->getChildByAttribute ("id", ranged->getParameterID()))
            {
                const auto text = saved->getStringAttribute ("value").trim();
                const double value = text.getDoubleValue();
                if (text.isNotEmpty() && text.containsOnly ("0123456789+-.eE") && std::isfinite (value))
                    normalised =
                        ranged->convertTo0to1 (ranged->getNormalisableRange().snapToLegalValue (static_cast<float> (value)));
            }
        }
        ranged->setValueNotifyingHost (normalised);
    }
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
