#include "TonescribeAudioProcessor.h"

#include "../ui/TonescribeEditor.h"
#include "FreeMemory.h"

#include "notes/BeatTracker.h"
#include "notes/JuceHostPosition.h"
#include "notes/NotePipeline.h"
#include "notes/PlaybackMessages.h"
#include "transcription/ParallelRun.h"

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
    cancelPendingUpdate();
}

void TonescribeAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    sourceAudio->prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock);
    player->prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock);
}

void TonescribeAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto position = readHostPosition (buffer.getNumSamples());
    captureRecordingStartAt (sourceAudio->processBlock (buffer), position);

    if (muteValue->load() > 0.5f)
        buffer.clear();

    player->processBlock (buffer);
}

void TonescribeAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The recording goes on with silence, and the host's time line with it.
    const auto position = readHostPosition (buffer.getNumSamples());
    captureRecordingStartAt (sourceAudio->processSilence (buffer.getNumSamples()), position);
    ProcessorBase::processBlockBypassed (buffer, midi);
}

std::optional<HostPosition> TonescribeAudioProcessor::readHostPosition (int numSamples)
{
    // Kept across blocks: a host may give its position only when its transport changes, and no
    // bar start (LV2); the keeper moves the last one on and derives the bar start.
    std::optional<HostPosition> reported;
    if (auto* hostPlayHead = getPlayHead())
        if (const auto position = hostPlayHead->getPosition())
            reported = hostPositionFrom (*position);
    const auto position = hostPosition.next (reported, numSamples, getSampleRate());
    if (position.has_value())
    {
        if (position->bpm)
            hostTempoBpm = *position->bpm;
        if (position->timeSignature)
        {
            hostTimeSigNumerator = position->timeSignature->first;
            hostTimeSigDenominator = position->timeSignature->second;
        }
    }
    return position;
}

void TonescribeAudioProcessor::captureRecordingStartAt (bool firstRecordedBlock, const std::optional<HostPosition>& position)
{
    // Keyed to the block that the store wrote first, not to the state, which the message thread
    // publishes after the store has begun to record.
    if (! firstRecordedBlock || ! captureRecordingStart.load())
        return;
    captureRecordingStart = false;
    std::optional<juce::AudioPlayHead::PositionInfo> start;
    if (position.has_value())
        start = positionInfoFrom (*position);
    recordingStartPosition.publish (start);
    timeQuantizer.captureHostRhythm (position);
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
    // A job of the old source may still be finishing: it may write the lists, not the history.
    forgetEdits (false);
}

void TonescribeAudioProcessor::forgetEdits (bool lists)
{
    // The history belongs to the transcription it edits; a cleared one kept for undo goes too.
    parkedTake.reset();
    if (lists)
        editableNotes->reset();
    else
        editableNotes->clearHistory();
    const juce::ScopedLock lock (rebuildLock);
    rebuildResult.reset();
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
    {
        // A rebuild removed before it ran will never clear its flag.
        const juce::ScopedLock lock (rebuildLock);
        rebuildActive = false;
    }

    forgetEdits (true);
    {
        const juce::ScopedLock notesGuard (notesLock);
        engine.clear();
    }
    setRhythmGrid (std::nullopt);
    recordingStartPosition.clear();
    hostTempoBpm = -1.0;
    hostTimeSigNumerator = -1;
    hostTimeSigDenominator = -1;
    transcriptionTempoBpm = 120.0;
    rhythmFoundInTake = false;

    player->reset();

    sourceAudio->clear();
    // The encoded copy for saving belongs to the source just dropped (a cleared take kept for undo
    // has it encoded again when it comes back).
    recall.forgetSavedAudio();

    timeQuantizer.clearHostRhythm();

    state.store (ProcessorState::Empty);
    TranscriptionInProgress::giveFreeMemoryBackWhenIdle();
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
    jobProgress.store (0.0);
    jobPool.addJob (
        [this, generation]
        {
            // The job's own steps count against the process's cores, as the pool's threads do.
            const WorkerPool::Slot slot (WorkerPool::shared());
            runTranscriptionJob (generation);
        });
}

void TonescribeAudioProcessor::runOnJobThread (std::function<void()> work)
{
    checkMessageThread();
    jobPool.addJob (
        [work = std::move (work)]
        {
            const WorkerPool::Slot slot (WorkerPool::shared());
            work();
        });
}

void TonescribeAudioProcessor::runTranscriptionJob (int generation)
{
    // The spectrum, the networks' scratch and the note builder's lists are gone when this ends.
    const TranscriptionInProgress inProgress;
    try
    {
        if (! isCurrentSource (generation))
            return;
        const auto options = ShapingOptions::read (transcriptionOptions, noteOptions, rhythmOptions);
        engine.setOptions (transcriptionOptions);
        jobProgress.store (0.0);
        engine.transcribe (sourceAudio->getDownsampledBuffer().getReadPointer (0), readableModelSamples (*sourceAudio),
                           [this] (double share) { jobProgress.store (share); });
        engineBuiltWith = options;
        ++numModelRuns;
        if (! isCurrentSource (generation))
            return;
        takeRhythm();
        auto shaping = options;
        shaping.grid = rhythmGrid;
        auto notes = runPostProcessing (shaping);
        player->setNotes (notes);
        editableNotes->setTranscribed (std::move (notes));
        recordedOptions = shaping;
        publishIfCurrent (generation, ProcessorState::Transcribed);
        // The next save of the project finds the take's audio encoded.
        if (isCurrentSource (generation))
            recall.prepareSavedAudio (generation);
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

void TonescribeAudioProcessor::takeRhythm()
{
    // A recording made while the host played keeps the host's rhythm; anything else gets the
    // one found in it (120 bpm, 4/4 from the start when no beat is found), for the user to correct.
    if (const auto& host = timeQuantizer.getHostRhythmInfo(); host.quantizable)
    {
        rhythmFoundInTake = false;
        transcriptionTempoBpm = *host.tempoBpm;
        setRhythmGrid (positionOfRhythm (host));
        return;
    }
    const auto found = analyseBeats (engine.onsetPosteriorgram(), engine.notePosteriorgram());
    // A tenth of a bpm, as the tempo field and a DAW show it. Without a beat, a tempo the host
    // reported (a recording made with its transport stopped) stands in for the default.
    const double hostTempo = hostTempoBpm.load();
    const double bpm =
        juce::jlimit (5.0, 900.0, found.found || hostTempo <= 0.0 ? std::round (found.tempoBpm * 10.0) / 10.0 : hostTempo);
    // A time signature the host reported is the project's: it is kept, with the bar line found.
    std::pair<std::int32_t, std::int32_t> signature { found.numerator, found.denominator };
    if (hostTimeSigNumerator.load() >= 1 && hostTimeSigDenominator.load() >= 1)
        signature = { hostTimeSigNumerator.load(), hostTimeSigDenominator.load() };
    // The first bar line in the music stays where it was found.
    const double firstBarLine = found.barOffsetSeconds > 0.0 ? found.barSeconds() - found.barOffsetSeconds : 0.0;
    const double bar = signature.first * (4.0 / signature.second) * 60.0 / bpm;
    setRhythmGrid (positionForTakeRhythm (bpm, signature, barOffsetForDownbeat (firstBarLine, bar)));
    rhythmFoundInTake = true;
    transcriptionTempoBpm = bpm;
}

void TonescribeAudioProcessor::setRhythm (double bpm, int numerator, int denominator, double firstBarLine)
{
    checkMessageThread();
    if (state.load() != ProcessorState::Transcribed || ! (bpm > 0.0) || numerator < 1 || denominator < 1)
        return;
    const std::pair<std::int32_t, std::int32_t> signature { numerator, denominator };
    const double bar = numerator * (4.0 / denominator) * 60.0 / bpm;
    // The new grid is an option change like any other: one undo step, the notes made again on it.
    setRhythmGrid (positionForTakeRhythm (bpm, signature, barOffsetForDownbeat (firstBarLine, bar)));
    transcriptionTempoBpm = bpm;
    optionsChanged();
}

void TonescribeAudioProcessor::setTranscriptionTempoBpm (double bpm)
{
    const auto& rhythm = rhythmGridInfo;
    if (state.load() == ProcessorState::Transcribed && rhythm.quantizable && bpm != transcriptionTempoBpm.load())
        setRhythm (bpm, rhythm.timeSignature->first, rhythm.timeSignature->second, firstBarLineSeconds (rhythm));
    else
        transcriptionTempoBpm = bpm;
}

std::optional<HostPosition> TonescribeAudioProcessor::getExportPosition() const
{
    if (rhythmGrid)
        return rhythmGrid;
    return hostPositionFrom (getRecordingStartPosition());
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

NoteList TonescribeAudioProcessor::runPostProcessing (const ShapingOptions& options)
{
    // Job thread: the engine and both quantizers belong to it.
    if (options.rebuildsNotesFrom (engineBuiltWith))
    {
        TranscriptionOptions building;
        building.noteSensibility = options.noteSensibility;
        building.splitSensibility = options.splitSensibility;
        building.minNoteDurationMs = options.minNoteDurationMs;
        building.pitchBendMode = transcriptionOptions.pitchBendMode.load();
        building.networkThreads = transcriptionOptions.networkThreads.load();
        building.keepContour = transcriptionOptions.keepContour.load();
        engine.setOptions (building);
        engine.rebuildNotes();
        ++numNoteRebuilds;
        engineBuiltWith = options;
    }
    TranscriptionOptions unusedTranscription;
    NoteOptions notes;
    RhythmOptions rhythm;
    options.writeTo (unusedTranscription, notes, rhythm);
    scaleQuantizer.setOptions (notes);
    timeQuantizer.captureHostRhythm (options.grid);
    timeQuantizer.setOptions (rhythm);
    return postProcessNotes (engine.noteEvents(), scaleQuantizer, timeQuantizer);
}

void TonescribeAudioProcessor::optionsChanged()
{
    checkMessageThread();
    if (state.load() != ProcessorState::Transcribed)
        return;
    auto now = currentOptions();
    if (now == recordedOptions)
        return;
    if (engine.frameCount() == 0 && now.rebuildsNotesFrom (engineBuiltWith))
    {
        // A take restored with a project holds no posteriorgrams: the models run again over its
        // audio, which replaces the notes and their history. Without audio (its file is gone)
        // only the note and rhythm options can apply.
        if (sourceAudio->getNumDownsampledSamples() >= static_cast<std::uint64_t> (kModelSampleRate))
        {
            recordedOptions = now;
            forgetEdits (false);
            state.store (ProcessorState::Transcribing);
            startTranscriptionJob();
            return;
        }
        now.noteSensibility = engineBuiltWith.noteSensibility;
        now.splitSensibility = engineBuiltWith.splitSensibility;
        now.minNoteDurationMs = engineBuiltWith.minNoteDurationMs;
        if (now == recordedOptions)
            return;
    }
    const auto before = recordedOptions;
    recordedOptions = now;
    editableNotes->recordOptionChange (before, now);
}

void TonescribeAudioProcessor::writeOptions (const ShapingOptions& options)
{
    if (! (options == currentOptions()))
    {
        options.writeTo (transcriptionOptions, noteOptions, rhythmOptions);
        if (options.grid != rhythmGrid)
        {
            setRhythmGrid (options.grid);
            if (options.grid && options.grid->bpm)
                transcriptionTempoBpm = *options.grid->bpm;
        }
        ++optionsRevision;
    }
    recordedOptions = options;
}

ShapingOptions TonescribeAudioProcessor::currentOptions() const noexcept
{
    auto options = ShapingOptions::read (transcriptionOptions, noteOptions, rhythmOptions);
    options.grid = rhythmGrid;
    return options;
}

void TonescribeAudioProcessor::setRhythmGrid (std::optional<HostPosition> grid)
{
    rhythmGrid = std::move (grid);
    captureHostRhythm (rhythmGridInfo, rhythmGrid);
}

void TonescribeAudioProcessor::requestRebuild (const ShapingOptions& options)
{
    bool queue = false;
    {
        const juce::ScopedLock lock (rebuildLock);
        rebuildRequest.revision += 1;
        rebuildRequest.generation = jobGeneration.load();
        rebuildRequest.options = options;
        queue = ! rebuildActive;
        rebuildActive = true;
    }
    if (queue)
        jobPool.addJob (
            [this]
            {
                const WorkerPool::Slot slot (WorkerPool::shared());
                runRebuilds();
            });
}

void TonescribeAudioProcessor::runRebuilds()
{
    // Job thread: rebuilds until no newer request came in meanwhile, so a knob drag has at most
    // this rebuild running and one request waiting.
    for (;;)
    {
        Rebuild request;
        {
            const juce::ScopedLock lock (rebuildLock);
            request.revision = rebuildRequest.revision;
            request.generation = rebuildRequest.generation;
            request.options = rebuildRequest.options;
        }
        if (isCurrentSource (request.generation))
        {
            try
            {
                auto notes = runPostProcessing (request.options);
                request.events = buildPlaybackMessages (notes);
                request.notes = std::make_shared<const NoteList> (std::move (notes));
                {
                    const juce::ScopedLock lock (rebuildLock);
                    rebuildResult = std::move (request);
                }
                triggerAsyncUpdate();
            }
            catch (const std::exception&)
            {
                // Only allocation can fail here; the shown notes stay.
            }
        }
        const juce::ScopedLock lock (rebuildLock);
        if (rebuildRequest.revision == request.revision || ! isCurrentSource (rebuildRequest.generation))
        {
            rebuildActive = false;
            return;
        }
    }
}

bool TonescribeAudioProcessor::isRebuilding() const
{
    const juce::ScopedLock lock (rebuildLock);
    return rebuildActive;
}

void TonescribeAudioProcessor::handleAsyncUpdate()
{
    std::optional<Rebuild> result;
    {
        const juce::ScopedLock lock (rebuildLock);
        std::swap (result, rebuildResult);
    }
    if (! result || ! isCurrentSource (result->generation) || state.load() != ProcessorState::Transcribed ||
        result->revision <= installedRevision)
        return;
    installedRevision = result->revision;
    player->setEvents (std::move (result->events));
    editableNotes->installRebuild (std::move (result->notes));
}

void TonescribeAudioProcessor::finishPendingRebuilds()
{
    checkMessageThread();
    while (isRebuilding())
        juce::Thread::sleep (1);
    handleUpdateNowIfNeeded();
}

bool TonescribeAudioProcessor::undo()
{
    checkMessageThread();
    if (canUndoClear())
    {
        restoreParkedTake();
        return true;
    }
    return state.load() == ProcessorState::Transcribed && editableNotes->undo();
}

void TonescribeAudioProcessor::clearUndoably()
{
    checkMessageThread();
    if (state.load() != ProcessorState::Transcribed)
    {
        resetToEmpty();
        return;
    }
    finishPendingRebuilds();
    auto take = std::make_unique<ParkedTake>();
    take->audio = sourceAudio->takeAway();
    take->results = engine.takeResults();
    // The posteriorgrams wait in files too: only an undo reads them again.
    take->parkedRows = parkPosteriorgrams (take->results, SourceAudioStore::getHeldAudioFolder());
    take->notes = std::exchange (editableNotes, std::make_unique<EditableNotes> (notesOwner()));
    take->recordingStart = getRecordingStartPosition();
    take->hostTempoBpm = hostTempoBpm.load();
    take->transcriptionTempoBpm = transcriptionTempoBpm.load();
    take->timeSigNumerator = hostTimeSigNumerator.load();
    take->timeSigDenominator = hostTimeSigDenominator.load();
    take->recordedOptions = recordedOptions;
    take->engineBuiltWith = engineBuiltWith;
    take->rhythmFoundInTake = rhythmFoundInTake;
    resetToEmpty();
    parkedTake = std::move (take);
}

void TonescribeAudioProcessor::restoreParkedTake()
{
    auto take = std::move (parkedTake);
    sourceAudio->restore (std::move (take->audio));
    unparkPosteriorgrams (take->parkedRows, take->results);
    engine.restoreResults (std::move (take->results));
    editableNotes = std::move (take->notes);
    // The options come back with the notes they made (the controls follow).
    writeOptions (take->recordedOptions);
    engineBuiltWith = take->engineBuiltWith;
    hostTempoBpm = take->hostTempoBpm;
    hostTimeSigNumerator = take->timeSigNumerator;
    hostTimeSigDenominator = take->timeSigDenominator;
    transcriptionTempoBpm = take->transcriptionTempoBpm;
    rhythmFoundInTake = take->rhythmFoundInTake;
    {
        // No recording runs in Empty, so the audio callback captures nothing meanwhile.
        const juce::ScopedLock lock (getCallbackLock());
        if (take->recordingStart)
            recordingStartPosition.publish (take->recordingStart);
        timeQuantizer.captureHostRhythm (hostPositionFrom (take->recordingStart));
    }
    player->setNotes (editableNotes->notes());
    state.store (ProcessorState::Transcribed);
    recall.prepareSavedAudio (jobGeneration.load());
}

bool TonescribeAudioProcessor::redo()
{
    checkMessageThread();
    return state.load() == ProcessorState::Transcribed && editableNotes->redo();
}

void TonescribeAudioProcessor::playNotes (const NoteList& notes)
{
    player->setNotes (notes);
}

juce::String TonescribeAudioProcessor::getTimeSignatureText() const
{
    if (const auto& rhythm = rhythmGridInfo; rhythm.quantizable && state.load() == ProcessorState::Transcribed)
        return timeSignatureText (rhythm.timeSignature->first, rhythm.timeSignature->second);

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
    recall.save (destination);
}

void TonescribeAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    recall.restore (data, sizeInBytes);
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
