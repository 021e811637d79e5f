#pragma once

#include "EditorViewState.h"
#include "EditableNotes.h"
#include "ParkedResults.h"
#include "PluginHelpers.h"
#include "ProcessorRemote.h"
#include "ProcessorState.h"
#include "ProjectRecall.h"
#include "PublishedValue.h"
#include "ShapingOptions.h"
#include "SourceAudioStore.h"
#include "TranscriptionPlayer.h"
#include "UserMessages.h"

#include "notes/HostPositionKeeper.h"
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
class TonescribeAudioProcessor : public PluginHelpers::ProcessorBase, private EditableNotes::Owner, private juce::AsyncUpdater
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

    /** The host's thread of choice, never the audio thread: saves the parameters, the options, the
        view and the take with its notes and audio (see ProjectRecall). Does not block the audio thread. */
    void getStateInformation (juce::MemoryBlock& destination) override;

    /** Message thread: restores a saved project; an empty, foreign, damaged or newer state gives the defaults. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** How the window shows the take; it outlives the editor and is saved with the project. Message thread. */
    EditorViewState& getViewState() noexcept { return viewState; }

    /** The project's saving and restoring (limits, the encoded audio). */
    ProjectRecall& getProjectRecall() noexcept { return recall; }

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
        Message thread, the clear button: as resetToEmpty(), but a transcription that was shown is
        kept aside (its audio, posteriorgrams, notes and history) until a new source comes, so that
        undo() in Empty brings it back as it was.
    */
    void clearUndoably();

    /** Message thread: true when undo() would bring back a cleared transcription. */
    bool canUndoClear() const noexcept { return parkedTake != nullptr && state.load() == ProcessorState::Empty; }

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

    /**
        Message thread: after a transcription or rhythm option changed; only while Transcribed.
        Records the change as an undo step and queues the rebuild on the job thread (see
        optionsChanged()); returns at once.
    */
    void rerunNoteCreation() { optionsChanged(); }

    /** Message thread: after a note option changed; as rerunNoteCreation(). */
    void rerunPostProcessing() { optionsChanged(); }

    /**
        Message thread, only while Transcribed: the options that shape the notes changed. The notes
        are made again from the stored transcription on the job thread: note creation and
        post-processing when a transcription option changed, post-processing alone otherwise.
        Changes in quick succession (a knob drag) share one rebuild running and one waiting, and
        one undo step, whose undo gives back the option values and the notes shown before, edits
        included. Nothing happens when no such option changed (the pitch-bend mode).
    */
    void optionsChanged();

    /**
        Message thread: waits for a queued or running rebuild and shows its result. Edits, undo and
        redo call it first, so each applies to the notes its step belongs to; automation calls it
        to see an option's effect.
    */
    void finishPendingRebuilds() override;

    /** Any thread: true while a rebuild is queued or running. */
    bool isRebuilding() const;

    /** Message thread: the edited notes, their selection and their undo history. */
    EditableNotes& getEditableNotes() noexcept { return *editableNotes; }
    const EditableNotes& getEditableNotes() const noexcept { return *editableNotes; }

    /** Message thread: undoes the last step of the current transcription's history, or a clear; false when there is none. */
    bool undo();

    /** Message thread: redoes the last undone step; false when there is none. */
    bool redo();

    /** Any thread: counts the option writes of undo and redo, so the controls know to follow. */
    int getOptionsRevision() const noexcept { return optionsRevision.load(); }

    /** Any thread: the share of the running transcription done, 0..1 (0 while its features are computed). */
    double getJobProgress() const noexcept { return jobProgress.load(); }

    /** Any thread: transcription jobs queued or running. */
    int getNumQueuedJobs() const { return jobPool.getNumJobs(); }

    /** Message thread, while Transcribed: the notes as shown, after all post-processing and the user's edits. */
    const std::vector<NoteEvent>& getFinalNotes() const noexcept { return editableNotes->notes(); }

    /**
        Message thread: while Transcribed, the rhythm grid of the shown notes (the host's, found in
        the take, or corrected); before, the host rhythm captured at the start of the last recording.
    */
    const HostRhythmInfo& getHostRhythmInfo() const noexcept
    {
        return state.load() == ProcessorState::Transcribed ? rhythmGridInfo : timeQuantizer.getHostRhythmInfo();
    }

    /** Message thread: forgets the host rhythm (a loaded file is never time-quantized). */
    void clearHostRhythm() { timeQuantizer.clearHostRhythm(); }

    /** The option records; the editor writes their fields, then asks for the matching re-run. */
    TranscriptionOptions& getTranscriptionOptions() noexcept { return transcriptionOptions; }
    NoteOptions& getNoteOptions() noexcept { return noteOptions; }
    RhythmOptions& getRhythmOptions() noexcept { return rhythmOptions; }

    /** Any thread: how many times option changes have run note creation again since construction. */
    int getNumNoteRebuilds() const noexcept { return numNoteRebuilds.load(); }

    /** How many times the models have run since construction (a rebuild does not count). */
    int getNumModelRuns() const noexcept { return numModelRuns.load(); }

    /** Message thread: the time signature for display, or "- / -". */
    juce::String getTimeSignatureText() const;

    /** Any thread: the host position taken at the first block of the last recording. */
    std::optional<juce::AudioPlayHead::PositionInfo> getRecordingStartPosition() const;

    double getHostTempoBpm() const noexcept { return hostTempoBpm.load(); }
    double getTranscriptionTempoBpm() const noexcept { return transcriptionTempoBpm.load(); }

    /**
        Message thread: the tempo of the MIDI file. While Transcribed with a rhythm grid it is the
        grid's tempo as well: the first bar line after the start stays where it is, the notes are
        quantized again.
    */
    void setTranscriptionTempoBpm (double bpm);

    /**
        Message thread, while Transcribed: sets the rhythm that time quantization, the beat grid
        and the MIDI file use (tempo in quarter notes per minute, a time signature and the first
        bar line at or after the take's start, in seconds), then re-runs the post-processing.
        The user's correction of what was found in a file or taken from the host.
    */
    void setRhythm (double bpm, int numerator, int denominator, double firstBarLineSeconds);

    /** Message thread: whether the current rhythm was found in the take (a loaded file, or a
        recording made while the host was not playing) rather than taken from the host. */
    bool isRhythmFoundInTake() const noexcept { return rhythmFoundInTake; }

    /**
        Message thread, while Transcribed: the position that the MIDI file is aligned to: that of
        the rhythm grid when there is one (the host's, found, or corrected), else the recording's start.
    */
    std::optional<HostPosition> getExportPosition() const;

    /** Message thread: shows an error to the user (alert box unless replaced). */
    void showUserMessage (const juce::String& title, const juce::String& text);

    /** Replaces how errors reach the user, for hosts without a screen and for tests. */
    void setUserMessageHandler (UserMessageHandler handler) { userMessages = std::move (handler); }


    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

private:
    void runTranscriptionJob (int generation);
    /** Job thread, after the engine: the host's rhythm of a recording, or the one found in the take. */
    void takeRhythm();
    /** The rhythm grid the notes are quantized and exported on; none for no grid. Message thread,
        or the job thread before it publishes Transcribed. */
    void setRhythmGrid (std::optional<HostPosition> grid);
    /** Message thread: the three option records and the rhythm grid. */
    ShapingOptions currentOptions() const noexcept;
    NoteList runPostProcessing (const ShapingOptions& options);
    void runRebuilds();
    void handleAsyncUpdate() override;
    void playNotes (const NoteList& notes) override;
    void writeOptions (const ShapingOptions& options) override;
    void requestRebuild (const ShapingOptions& options) override;
    void forgetEdits (bool lists);
    EditableNotes::Owner& notesOwner() noexcept { return *this; }
    void failTranscription (int generation, const juce::String& error);
    void checkMessageThread() noexcept;
    void publishIfCurrent (int generation, ProcessorState result);
    /** Audio thread: takes the recording's start position at the block that begins its files. */
    /** Audio thread: the host's position for this block, kept and moved on by the keeper. */
    std::optional<HostPosition> readHostPosition (int numSamples);
    /** Audio thread: takes the recording's start at the first block the store wrote. */
    void captureRecordingStartAt (bool firstRecordedBlock, const std::optional<HostPosition>& position);

    std::atomic<ProcessorState> state { ProcessorState::Empty };
    std::unique_ptr<SourceAudioStore> sourceAudio;
    std::unique_ptr<TranscriptionPlayer> player;
    TranscriptionOptions transcriptionOptions;
    NoteOptions noteOptions;
    RhythmOptions rhythmOptions;
    EditorViewState viewState;

    // Set when a recording starts, cleared by the audio callback once it has taken the start
    // position, or by the message thread to stop capturing. Changed by other threads only under
    // the callback lock, so no capture runs while they clear what it writes.
    std::atomic<bool> captureRecordingStart { false };
    // Audio thread only: the host's position, kept and moved on across blocks it leaves out.
    HostPositionKeeper hostPosition;
    std::atomic<double> hostTempoBpm { -1.0 };
    std::atomic<int> hostTimeSigNumerator { -1 };
    std::atomic<int> hostTimeSigDenominator { -1 };
    std::atomic<double> transcriptionTempoBpm { 120.0 };
    // Written by the job before it publishes Transcribed, then by the message thread.
    bool rhythmFoundInTake = false;

    TranscriptionEngine engine;
    ScaleQuantizer scaleQuantizer;
    TimeQuantizer timeQuantizer;
    // Held while the engine's note events are replaced, and by a save that copies them (a host
    // may save on any thread). Never taken by the audio thread.
    juce::CriticalSection notesLock;
    // The rhythm grid of the shown notes, as the position a host would report at the take's
    // start, and the rhythm record drawn from it. Written by the job before it publishes
    // Transcribed, then by the message thread.
    std::optional<HostPosition> rhythmGrid;
    HostRhythmInfo rhythmGridInfo;
    // The shown notes; built by the job during Transcribing, changed on the message thread after.
    std::unique_ptr<EditableNotes> editableNotes = std::make_unique<EditableNotes> (notesOwner());

    /** A cleared transcription kept for undo, with what the processor held of it. */
    struct ParkedTake
    {
        SourceAudioStore::Take audio;
        /** Without its posteriorgrams when they went to files (parkedRows). */
        TranscriptionEngine::Results results;
        ParkedPosteriorgrams parkedRows;
        std::unique_ptr<EditableNotes> notes;
        std::optional<juce::AudioPlayHead::PositionInfo> recordingStart;
        double hostTempoBpm = -1.0, transcriptionTempoBpm = 120.0;
        int timeSigNumerator = -1, timeSigDenominator = -1;
        ShapingOptions recordedOptions, engineBuiltWith;
        bool rhythmFoundInTake = false;
    };
    // Message thread.
    std::unique_ptr<ParkedTake> parkedTake;
    void restoreParkedTake();
    // The option values of the shown notes: written by the job before it publishes Transcribed,
    // then by the message thread. The options the engine's notes were last built with: job thread.
    ShapingOptions recordedOptions, engineBuiltWith;
    std::atomic<int> optionsRevision { 0 };

    /** A rebuild asked for by the message thread, or one done by the job thread. */
    struct Rebuild
    {
        int revision = 0, generation = 0;
        ShapingOptions options;
        std::shared_ptr<const NoteList> notes;
        std::vector<juce::MidiMessage> events;
    };
    // The newest request, the newest result and whether a rebuild job is queued or running.
    juce::CriticalSection rebuildLock;
    Rebuild rebuildRequest;
    std::optional<Rebuild> rebuildResult;
    bool rebuildActive = false;
    int installedRevision = 0;

    // Written once by the audio thread at the first block of a recording; read by other threads.
    PublishedValue<std::optional<juce::AudioPlayHead::PositionInfo>> recordingStartPosition;

    juce::ThreadPool jobPool { 1 };
    // Advanced by every new source; a job or a deferred clean-up acts only for its own source.
    std::atomic<int> jobGeneration { 0 };
    std::atomic<int> numModelRuns { 0 };
    std::atomic<double> jobProgress { 0.0 };
    std::atomic<int> numNoteRebuilds { 0 };
    std::atomic<int> numCallsOffMessageThread { 0 };

    std::atomic<float>* muteValue = nullptr;
    UserMessageHandler userMessages;
    ProcessorRemote remote { *this };
    friend class ProjectRecall;
    ProjectRecall recall { *this };

    JUCE_DECLARE_WEAK_REFERENCEABLE (TonescribeAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TonescribeAudioProcessor)
};
} // namespace tonescribe
