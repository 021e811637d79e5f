#pragma once

#include "PluginHelpers.h"
#include "ProcessorRemote.h"
#include "ProcessorState.h"
#include "PublishedValue.h"
#include "SourceAudioStore.h"
#include "TranscriptionPlayer.h"
#include "UserMessages.h"

#include "notes/NoteEvent.h"
#include "notes/ScaleQuantizer.h"
#include "notes/TimeQuantizer.h"
#include "transcription/TranscriptionEngine.h"
#include "transcription/TranscriptionOptions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <vector>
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

    /** Message thread (or the caller of the store): queues the transcription of the source audio. */
    void startTranscriptionJob();

    /** Message thread: after a transcription or rhythm option changed; only while Transcribed. */
    void rerunNoteCreation();

    /** Message thread: after a note option changed; only while Transcribed. */
    void rerunPostProcessing();

    /** Any thread: transcription jobs queued or running. */
    int getNumQueuedJobs() const { return jobPool.getNumJobs(); }

    /** Message thread, while Transcribed: the notes after all post-processing. */
    const std::vector<NoteEvent>& getFinalNotes() const noexcept { return finalNotes; }

    /** Message thread: the host rhythm captured at the start of the last recording. */
    const HostRhythmInfo& getHostRhythmInfo() const noexcept { return timeQuantizer.getHostRhythmInfo(); }

    /** Message thread: forgets the host rhythm (a loaded file is never time-quantized). */
    void clearHostRhythm() { timeQuantizer.clearHostRhythm(); }

    /** The option records; the editor writes their fields, then asks for the matching re-run. */
    TranscriptionOptions& getTranscriptionOptions() noexcept { return transcriptionOptions; }
    NoteOptions& getNoteOptions() noexcept { return noteOptions; }
    RhythmOptions& getRhythmOptions() noexcept { return rhythmOptions; }

    /** How many times the models have run since construction (a rebuild does not count). */
    int getNumModelRuns() const noexcept { return numModelRuns.load(); }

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
    void runTranscriptionJob();
    void runPostProcessing();
    void failTranscription (int generation, const juce::String& error);

    std::atomic<ProcessorState> state { ProcessorState::Empty };
    std::unique_ptr<SourceAudioStore> sourceAudio;
    std::unique_ptr<TranscriptionPlayer> player;
    TranscriptionOptions transcriptionOptions;
    NoteOptions noteOptions;
    RhythmOptions rhythmOptions;

    bool recordingStartCaptured = false; // audio thread only
    std::atomic<double> hostTempoBpm { -1.0 };
    std::atomic<int> hostTimeSigNumerator { -1 };
    std::atomic<int> hostTimeSigDenominator { -1 };
    std::atomic<double> transcriptionTempoBpm { 120.0 };

    TranscriptionEngine engine;
    ScaleQuantizer scaleQuantizer;
    TimeQuantizer timeQuantizer;
    std::vector<NoteEvent> finalNotes;

    // Written once by the audio thread at the first block of a recording; read by other threads.
    PublishedValue<std::optional<juce::AudioPlayHead::PositionInfo>> recordingStartPosition;

    juce::ThreadPool jobPool { 1 };
    std::function<void()> transcriptionJob;
    std::atomic<int> jobGeneration { 0 };
    std::atomic<int> numModelRuns { 0 };

    std::atomic<float>* muteValue = nullptr;
    UserMessageHandler userMessages;
    ProcessorRemote remote { *this };

    JUCE_DECLARE_WEAK_REFERENCEABLE (TonescribeAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TonescribeAudioProcessor)
};
} // namespace tonescribe
