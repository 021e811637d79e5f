#pragma once

#include "PluginHelpers.h"
#include "ProcessorRemote.h"
#include "ProcessorState.h"
#include "PublishedValue.h"
#include "SourceAudioStore.h"
#include "TranscriptionPlayer.h"
#include "UserMessages.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <optional>

namespace tonescribe
{
/** The audio processor that the host creates: identity, parameters, state machine, and the owner of all processing. */
class TonescribeAudioProcessor : public PluginHelpers::ProcessorBase
{
public:
    TonescribeAudioProcessor();
    ~TonescribeAudioProcessor() override;

    const juce::String getName() const override { return "Tonescribe"; }

    /** Set-up thread. */
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;

    /** Audio thread. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using PluginHelpers::ProcessorBase::processBlock;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorEditor* createEditor() override;

    /** Publishes the TonescribeRemote interface to VST3 hosts. */
    std::int32_t queryIAudioProcessor (const Steinberg::TUID iid, void** object) override;

    /** Any thread. */
    ProcessorState getState() const noexcept { return state.load(); }

    /** Any thread; the store and the job move the state machine. */
    void setState (ProcessorState newState) noexcept { state.store (newState); }

    /** The parameter tree, for attachments. */
    juce::AudioProcessorValueTreeState parameters;

    /** Message thread. */
    SourceAudioStore& getSourceAudio() noexcept { return *sourceAudio; }

    /** Message thread: play, pause, rewind, seek, position. */
    TranscriptionPlayer& getPlayer() noexcept { return *player; }

    /** Message thread: returns everything to Empty. */
    void resetToEmpty();

    /** Message thread (or the caller of the store): starts transcribing the source audio. */
    void startTranscriptionJob();

    /** Message thread: the time signature for display, or "- / -". */
    juce::String getTimeSignatureText() const;

    /** Any thread: the host position taken at the first block of the last recording. */
    std::optional<juce::AudioPlayHead::PositionInfo> getRecordingStartPosition() const;

    double getHostTempoBpm() const noexcept { return hostTempoBpm.load(); }
    double getTranscriptionTempoBpm() const noexcept { return transcriptionTempoBpm.load(); }
    void setTranscriptionTempoBpm (double bpm) noexcept { transcriptionTempoBpm.store (bpm); }

    /** Message thread: shows an error to the user (alert box unless replaced). */
    void showUserMessage (const juce::String& title, const juce::String& text);

    /** Replaces how errors reach the user, for hosts without a screen and for tests. */
    void setUserMessageHandler (UserMessageHandler handler) { userMessages = std::move (handler); }

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

private:
    std::atomic<ProcessorState> state { ProcessorState::Empty };
    std::unique_ptr<SourceAudioStore> sourceAudio;
    std::unique_ptr<TranscriptionPlayer> player;

    bool recordingStartCaptured = false; // audio thread only
    std::atomic<double> hostTempoBpm { -1.0 };
    std::atomic<int> hostTimeSigNumerator { -1 };
    std::atomic<int> hostTimeSigDenominator { -1 };
    std::atomic<double> transcriptionTempoBpm { 120.0 };

    // Written once by the audio thread at the first block of a recording; read by other threads.
    PublishedValue<std::optional<juce::AudioPlayHead::PositionInfo>> recordingStartPosition;

    std::atomic<float>* muteValue = nullptr;
    UserMessageHandler userMessages;
    ProcessorRemote remote { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TonescribeAudioProcessor)
};
} // namespace tonescribe
