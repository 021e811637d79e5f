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
#include <memory>
#include <optional>
#include <vector>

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

    /** Audio thread, while the host bypasses the plug-in: the input passes; a running recording
        records silence for the block, keeping the host's time line. */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using PluginHelpers::ProcessorBase::processBlockBypassed;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorEditor* createEditor() override;

    /** Message thread: saves MUTE and both levels (nothing of the audio or the notes). */
    void getStateInformation (juce::MemoryBlock& destination) override;

    /** Message thread: restores the three parameters; an empty, foreign or damaged state gives their defaults. */
    void setStateInformation (const void* data, int sizeInBytes) override;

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

    /**
        Message thread, called by the store just before it publishes Recording: the new source
        makes any job or deferred clean-up of the old one stale, the player stops, and the next
        audio block captures the host position of the recording's start.
    */
    void prepareForRecording();

    /** Message or set-up thread: the audio callback captures no recording start from now on. */
    void stopCapturingRecordingStart();

    /** Message thread: a loaded file becomes the source; a job or clean-up of an older source goes stale. */
    void beginNewSource() noexcept;

    /**
        Any thread: how often an operation that belongs to the message thread (a new source, a
        re-run) was entered on another one. Stays 0 while every caller keeps to the message thread.
    */
    int getNumCallsOffMessageThread() const noexcept { return numCallsOffMessageThread.load(); }

    /** Message thread (or the caller of the store): queues the transcription of the source audio. */
    void startTranscriptionJob();

    /** Message thread: queues other work of the current source (a long file's decoding) on the job
        thread. The work checks isCurrentSource() to stop once a newer source or a reset supersedes it. */
    void runOnJobThread (std::function<void()> work);

    /** Any thread: the generation of the current source, advanced by every new source and reset. */
    int getSourceGeneration() const noexcept { return jobGeneration.load(); }

    /** Any thread: whether `generation` is still that of the current source. */
    bool isCurrentSource (int generation) const noexcept { return jobGeneration.load() == generation; }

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
    void runTranscriptionJob (int generation);
    void runPostProcessing();
    void failTranscription (int generation, const juce::String& error);
    void checkMessageThread() noexcept;
    void publishIfCurrent (int generation, ProcessorState result);
    /** Audio thread: takes the recording's start position at the block that begins its files. */
    void captureRecordingStartAt (bool firstRecordedBlock, juce::AudioPlayHead* hostPlayHead);

    std::atomic<ProcessorState> state { ProcessorState::Empty };
    std::unique_ptr<SourceAudioStore> sourceAudio;
    std::unique_ptr<TranscriptionPlayer> player;
    TranscriptionOptions transcriptionOptions;
    NoteOptions noteOptions;
    RhythmOptions rhythmOptions;

    // Set when a recording starts, cleared by the audio callback once it has taken the start
    // position, or by the message thread to stop capturing. Changed by other threads only under
    // the callback lock, so no capture runs while they clear what it writes.
    std::atomic<bool> captureRecordingStart { false };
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
    // Advanced by every new source; a job or a deferred clean-up acts only for its own source.
    std::atomic<int> jobGeneration { 0 };
    std::atomic<int> numModelRuns { 0 };
    std::atomic<int> numCallsOffMessageThread { 0 };

    std::atomic<float>* muteValue = nullptr;
    UserMessageHandler userMessages;
    ProcessorRemote remote { *this };

    JUCE_DECLARE_WEAK_REFERENCEABLE (TonescribeAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TonescribeAudioProcessor)
};
} // namespace tonescribe
