/*
 * Turns the processor's settings, view and take into the bytes a host stores, and sets the
 * processor up again from such bytes. Saving gathers a ProjectState from the processor, takes the
 * encoded audio from a cache or encodes it now, then writes the state out. Restoring empties the
 * processor first, applies the settings, and then rebuilds the take from its embedded audio or
 * from its file. The cache is tied to the store's source serial, while running encodings are tied
 * to the source generation, so a replaced source neither supplies old bytes nor keeps an encoder
 * busy. Separate mutexes guard the cache, the encoding and the last view, because saves may come
 * from threads other than the message thread.
 */
#include "ProjectRecall.h"

#include "AudioFileIO.h"
#include "ProjectAudioCodec.h"
#include "TonescribeAudioProcessor.h"

#include "notes/JuceHostPosition.h"
#include "notes/StateFormat.h"
#include "transcription/ParallelRun.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tonescribe
{
namespace
{
/** A parameters-only state of the first release is an XML text of five elements: anything with
    more is not one, and is never given to the XML parser (deep nesting overflows its stack). */
constexpr int kMaxLegacyElements = 64;
// Older states longer than this are refused before their tags are counted or their text is parsed;
// exactly 16384 bytes still passes.
constexpr int kMaxLegacyStateBytes = 16384;

// Filled by position, so the order here has to follow SavedView's fields; applySettings copies the
// same fields back by name.
SavedView savedViewOf (const EditorViewState& view)
{
    return { view.pixelsPerSecond, view.scrollSeconds, view.rowHeight, view.topNote, view.followPlayback, view.windowScale };
}

// Whole minutes for messages, rounded to the nearest: 1200 seconds gives "20" and 100 seconds
// gives "2".
juce::String minutesText (double seconds)
{
    return juce::String (juce::roundToInt (seconds / 60.0));
}
} // namespace

ProjectRecall::ProjectRecall (TonescribeAudioProcessor& owner) : processor (owner) {}

// The wait has no time limit (-1), because queued and running jobs hold `this` and read the
// processor's store.
ProjectRecall::~ProjectRecall()
{
    // The processor has made every source stale by now: a running encoding stops at its next chunk.
    encoderPool.removeAllJobs (true, -1);
}

// Only the message thread reads the processor's live view state. Other threads get the copy made
// by the last call there or by applySettings, which may lag behind what the window shows.
SavedView ProjectRecall::currentView()
{
    const std::lock_guard<std::mutex> guard (viewMutex);
    if (juce::MessageManager::existsAndIsCurrentThread())
        lastView = savedViewOf (processor.viewState);
    return lastView;
}

// Looks in the cache, then takes encodeMutex and looks again before encoding. The caller shares
// ownership of the result, so its bytes stay valid even if the cache is dropped or replaced while
// a save is still copying them.
std::shared_ptr<const ProjectRecall::EncodedAudio> ProjectRecall::encodedAudio (int generation)
{
    const auto& store = processor.getSourceAudio();
    const auto cached = [this, &store]() -> std::shared_ptr<const EncodedAudio>
    {
        const std::lock_guard<std::mutex> guard (cacheMutex);
        // An entry with another serial belongs to an earlier source and counts as a miss.
        if (cache != nullptr && cache->serial == store.getSourceSerial())
            return cache;
        return nullptr;
    };
    if (auto hit = cached())
        return hit;

    const std::lock_guard<std::mutex> encoding (encodeMutex);
    // A thread that waited for encodeMutex usually finds here what the thread before it encoded;
    // without this second look it would encode the same source again.
    if (auto hit = cached())
        return hit;

    auto encoded = std::make_shared<EncodedAudio>();
    // Stays false when the store has no samples or the encoder stops or fails, and the caller then
    // gets null.
    bool ok = false;
    store.readSourceAudio (
        [&] (const juce::AudioBuffer<float>& audio, double rate, std::uint64_t serial)
        {
            if (audio.getNumSamples() == 0 || audio.getNumChannels() == 0)
                return;
            const auto stop = [this, generation] { return ! processor.isCurrentSource (generation); };
            // Taken from the same read that hands over the samples, so the serial is sure to
            // belong to the bytes encoded from them.
            encoded->serial = serial;
            // Must agree with the two channels at most that encodeSavedAudio keeps, since decoding
            // demands the exact channel count stored beside the bytes.
            encoded->numChannels = juce::jmin (2, audio.getNumChannels());
            if (rate > kMaxSavedAudioRate)
            {
                juce::AudioBuffer<float> lower;
                // The frame count is taken from the resampled buffer, not the source: ten seconds
                // at 96000 Hz hold 960000 frames but come out as about 480000 at 48000 Hz, and
                // decoding refuses a stream whose length differs from the saved count.
                resampleBuffer (audio, lower, rate, kMaxSavedAudioRate);
                encoded->rate = kMaxSavedAudioRate;
                encoded->numFrames = lower.getNumSamples();
                ok = encodeSavedAudio (lower, kMaxSavedAudioRate, encoded->bytes, stop);
            }
            else
            {
                encoded->rate = rate;
                encoded->numFrames = audio.getNumSamples();
                // Pages of a source held in files leave the resident set as they are encoded.
                ok = encodeSavedAudio (audio, rate, encoded->bytes, stop, [&store, &audio] (int start, int count)
                                       { store.releaseReadSource (audio, start, count); });
            }
        });
    if (! ok)
        return nullptr;
    // Counts finished encodings, including one whose source was replaced before it could be
    // cached.
    ++numEncodings;
    const std::lock_guard<std::mutex> guard (cacheMutex);
    // A source that replaced this one meanwhile keeps its own cache.
    if (encoded->serial == store.getSourceSerial())
        cache = encoded;
    return encoded;
}

void ProjectRecall::prepareSavedAudio (int generation)
{
    // The same limit as in save: a take of exactly the maximum length is encoded, a longer one is
    // not, as save would not use its audio.
    if (processor.getSourceAudio().getDurationSeconds() > maxSavedAudioSeconds.load())
        return;
    // The pool has a single thread, so requests run one after another and the caller returns at
    // once.
    encoderPool.addJob (
        [this, generation]
        {
            // The encoding counts against the process's cores, as a transcription's steps do.
            const WorkerPool::Slot slot (WorkerPool::shared());
            // The source may have changed while the job was queued or waiting for its slot.
            if (processor.isCurrentSource (generation))
                (void)encodedAudio (generation);
        });
}

void ProjectRecall::forgetSavedAudio()
{
    // Swapped out under the lock but released after it, so freeing a large block does not hold up
    // a thread that is looking in the cache. A save that still shares the entry keeps it alive
    // until it is done.
    std::shared_ptr<const EncodedAudio> old;
    {
        const std::lock_guard<std::mutex> guard (cacheMutex);
        std::swap (old, cache);
    }
}

// Works in three steps: copy the settings and the take, decide how the take's audio is kept, and
// write the result behind whatever `destination` already holds.
void ProjectRecall::save (juce::MemoryBlock& destination)
{
    ProjectState state;
    auto& parameters = processor.parameters;
    // The returned pointers are used unchecked, so these ids must exist in the parameter tree;
    // applySettings uses the same three.
    state.parameters.mute = parameters.getRawParameterValue ("MUTE")->load();
    state.parameters.audioLevelDb = parameters.getRawParameterValue ("AUDIO_LEVEL_DB")->load();
    state.parameters.midiLevelDb = parameters.getRawParameterValue ("MIDI_LEVEL_DB")->load();

    const auto& t = processor.transcriptionOptions;
    const auto& n = processor.noteOptions;
    const auto& r = processor.rhythmOptions;
    // Also filled by position, so a new option has to be added at the matching place here and in
    // applySettings. The tempo at the end is the exception: restore sets it itself.
    state.options = SavedOptions { t.noteSensibility.load(),   t.splitSensibility.load(), t.minNoteDurationMs.load(),
                                   t.pitchBendMode.load(),     n.lowestNote.load(),       n.highestNote.load(),
                                   n.keyRoot.load(),           n.scaleKind.load(),        n.snapMode.load(),
                                   r.timeDivisionIndex.load(), r.quantizeForce.load(),    processor.getTranscriptionTempoBpm() };
    state.view = currentView();

    // Declared out here because the SavedAudio made below only points into these bytes; they must
    // live until both write passes are over.
    std::shared_ptr<const EncodedAudio> audio;
    {
        // The notes change only under this lock; a new source first clears them under it too.
        const juce::ScopedLock notesGuard (processor.notesLock);
        const auto processorState = processor.getState();
        auto& store = processor.getSourceAudio();
        const bool transcribed = processorState == ProcessorState::Transcribed;
        // In other states, or with a source of no length, the project gets the settings and the
        // view but no take.
        if ((transcribed || processorState == ProcessorState::Transcribing) && store.getDurationSeconds() > 0.0)
        {
            SavedTake take;
            // A source without a file name counts as a recording, and only a recording carries a
            // host start position.
            take.kind = store.getFileName().isEmpty() ? SourceKind::recording : SourceKind::file;
            take.fileName = store.getFileName().toStdString();
            take.path = store.getSourcePath().toStdString();
            take.durationSeconds = store.getDurationSeconds();
            take.transcribed = transcribed;
            if (take.kind == SourceKind::recording)
                if (const auto start = processor.getRecordingStartPosition())
                    take.recordingStart = hostPositionFrom (*start);
            take.rhythm = processor.rhythmGrid;
            take.rhythmFoundInTake = processor.rhythmFoundInTake;
            // A take saved in mid-transcription has no notes; restoreTake sees the flag and starts
            // the transcription again.
            if (transcribed)
            {
                // A shared, unchanging copy: the window's edits swap in new lists, never change this one.
                const auto shown = processor.editableNotes->sharedNotes();
                take.finalNotes = *shown;
                take.rawNotes = processor.engine.noteEvents();
            }
            state.take = std::move (take);
        }
    }

    // Runs after notesLock is released, since encoding a long take here could otherwise block
    // whoever needs the notes.
    if (state.take)
    {
        const int generation = processor.getSourceGeneration();
        if (state.take->durationSeconds <= maxSavedAudioSeconds.load())
            audio = encodedAudio (generation);
        // Dense audio can pass the length limit and still be too big: the bound is 64 MB, or
        // 67108864 bytes, and exactly that many are kept. Beyond it the take is treated like one
        // that is too long.
        if (audio != nullptr && audio->bytes.getSize() > kMaxSavedAudioBytes)
            audio.reset();
        // With audio the take is self-contained. Without it, the take survives only if it has a
        // path to read from and notes to show; otherwise it is dropped and just the settings are
        // saved.
        if (audio != nullptr)
            state.take->audio = SavedAudio { audio->rate,
                                             static_cast<std::uint32_t> (audio->numChannels),
                                             static_cast<std::uint64_t> (audio->numFrames),
                                             AudioCodec::flac16,
                                             static_cast<const std::uint8_t*> (audio->bytes.getData()),
                                             audio->bytes.getSize() };
        else if (state.take->path.empty() || ! state.take->transcribed)
            state.take.reset(); // nothing to bring it back from
        else if (state.take->kind == SourceKind::recording)
        {
            // The project refers to the recording file from now on: no clean-up may delete it.
            juce::WeakReference<TonescribeAudioProcessor> self (&processor);
            // May run after save has returned, so it checks that the processor still exists and
            // still holds the same source; otherwise it would keep the files of a different
            // recording.
            const auto keep = [self, generation]
            {
                if (auto* owner = self.get())
                    if (owner->isCurrentSource (generation))
                        owner->getSourceAudio().keepRecordingFiles();
            };
            if (juce::MessageManager::existsAndIsCurrentThread())
                keep();
            else
                juce::MessageManager::callAsync (keep);
        }
    }

    // Sized once: an autosave of a long take copies its audio a single time.
    const auto start = destination.getSize();
    // The first pass only adds up the sizes of the pieces and the second copies them. Both must
    // produce the same bytes, so `state` and the audio it points to may not change in between.
    std::size_t total = 0;
    writeProjectState (state, [&total] (const std::uint8_t*, std::size_t size) { total += size; });
    destination.setSize (start + total);
    // Fetched after setSize, which may move the block and leave an earlier pointer dangling.
    auto* out = static_cast<std::uint8_t*> (destination.getData()) + start;
    writeProjectState (state,
                       [&out] (const std::uint8_t* data, std::size_t size)
                       {
                           std::memcpy (out, data, size);
                           out += size;
                       });
}

// Also called with a default ProjectState to bring back the defaults. The transcription tempo is
// not touched here.
void ProjectRecall::applySettings (const ProjectState& state)
{
    const auto setParameter = [this] (const char* id, float value)
    {
        // An id that the tree does not know is skipped. The saved values are in the parameter's
        // own units, while the host is notified with a value from 0 to 1, hence the conversion.
        if (auto* parameter = processor.parameters.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };
    setParameter ("MUTE", state.parameters.mute);
    setParameter ("AUDIO_LEVEL_DB", state.parameters.audioLevelDb);
    setParameter ("MIDI_LEVEL_DB", state.parameters.midiLevelDb);

    const auto& o = state.options;
    auto& t = processor.transcriptionOptions;
    auto& n = processor.noteOptions;
    auto& r = processor.rhythmOptions;
    t.noteSensibility = o.noteSensibility;
    t.splitSensibility = o.splitSensibility;
    t.minNoteDurationMs = o.minNoteDurationMs;
    t.pitchBendMode = o.pitchBendMode;
    n.lowestNote = o.lowestNote;
    n.highestNote = o.highestNote;
    n.keyRoot = o.keyRoot;
    n.scaleKind = o.scaleKind;
    n.snapMode = o.snapMode;
    r.timeDivisionIndex = o.timeDivisionIndex;
    r.quantizeForce = o.quantizeForce;

    auto& view = processor.viewState;
    view.pixelsPerSecond = state.view.pixelsPerSecond;
    view.scrollSeconds = state.view.scrollSeconds;
    view.rowHeight = state.view.rowHeight;
    view.topNote = state.view.topNote;
    view.followPlayback = state.view.followPlayback;
    view.windowScale = state.view.windowScale;
    // Updated along with the live view, so a save from another thread right after a restore does
    // not write the previous project's view.
    const std::lock_guard<std::mutex> guard (viewMutex);
    lastView = state.view;
}

void ProjectRecall::restore (const void* data, int sizeInBytes)
{
    // The restore wins: a recording ends without being kept, a job is stopped and waited for.
    processor.resetToEmpty();
    {
        const std::lock_guard<std::mutex> guard (cacheMutex);
        cache.reset();
    }

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    // Null data or a size of zero or less becomes an empty span, which the checks below can take
    // without a case of its own.
    const auto size = data != nullptr && sizeInBytes > 0 ? static_cast<std::size_t> (sizeInBytes) : std::size_t { 0 };
    if (! looksLikeProjectState (bytes, size))
    {
        // The defaults go in first, so a parameter that an older state lacks does not keep its
        // value from the previous session.
        applySettings (ProjectState {});
        restoreParametersOnly (data, static_cast<int> (size));
        return;
    }

    const auto result = readProjectState (bytes, size);
    // Applied before the status is looked at, so the previous session's settings are replaced even
    // when the state cannot be used and a message follows.
    applySettings (result.state);
    if (result.status == StateReadStatus::newerVersion)
    {
        processor.showUserMessage ("Could not restore the saved state.",
                                   "It was saved by a newer version of Tonescribe; the plug-in starts with its defaults.");
        return;
    }
    if (result.status != StateReadStatus::ok)
    {
        processor.showUserMessage ("Could not restore the saved state.", "It is damaged; the plug-in starts with its defaults.");
        return;
    }
    // Set only for a state that was read without error, and before the take, whose restoring may
    // start a transcription.
    processor.setTranscriptionTempoBpm (result.state.options.transcriptionTempoBpm);
    if (result.state.take)
        restoreTake (*result.state.take);
}

// Size, tag count and root name are checked in turn, and a state that fails one of them changes
// nothing. Eight bytes or fewer are just the header of the framework's binary XML, with no text
// behind it.
void ProjectRecall::restoreParametersOnly (const void* data, int sizeInBytes)
{
    // The first release saved the parameter tree alone, as the framework's binary XML.
    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > kMaxLegacyStateBytes)
        return;
    const auto* text = static_cast<const char*> (data);
    // Counts opening and closing tags alike: `<A><B/></A>` gives 3. Since each nested element
    // needs a '<' of its own, the limit also bounds the nesting depth before the parser sees the
    // text.
    if (std::count (text, text + sizeInBytes, '<') > kMaxLegacyElements)
        return;
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    // XML with another root, such as a different plug-in's state, is ignored.
    if (xml == nullptr || ! xml->hasTagName (processor.parameters.state.getType()))
        return;
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;
        if (const auto* saved = xml->getChildByAttribute ("id", ranged->getParameterID()))
        {
            const auto valueText = saved->getStringAttribute ("value").trim();
            const double value = valueText.getDoubleValue();
            // The text is checked as well as the number: "0.5abc" would otherwise pass as 0.5 and
            // empty text as 0, while "nan" fails on its letters and an overflow to infinity fails
            // isfinite. The value is then snapped to the parameter's legal range before it is set.
            if (valueText.isNotEmpty() && valueText.containsOnly ("0123456789+-.eE") && std::isfinite (value))
                ranged->setValueNotifyingHost (
                    ranged->convertTo0to1 (ranged->getNormalisableRange().snapToLegalValue (static_cast<float> (value))));
        }
    }
}

// The audio goes into the store first, then the rhythm grid is set, and last the notes are put
// back or the transcription is started. Damaged embedded audio ends the restore with an empty
// processor, whereas an unreadable file still leaves the notes.
void ProjectRecall::restoreTake (const SavedTake& take)
{
    auto& store = processor.getSourceAudio();
    const auto path = juce::String::fromUTF8 (take.path.c_str(), static_cast<int> (take.path.size()));
    const auto name = juce::String::fromUTF8 (take.fileName.c_str(), static_cast<int> (take.fileName.size()));
    processor.beginNewSource();

    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    juce::String notice;
    if (take.audio)
    {
        const auto& saved = *take.audio;
        if (! decodeSavedAudio (saved.data, saved.size, saved.sampleRate, static_cast<int> (saved.numChannels),
                                static_cast<std::int64_t> (saved.numFrames), audio))
        {
            // Undoes beginNewSource, so no half-restored take stays behind.
            processor.resetToEmpty();
            processor.showUserMessage ("Could not restore the saved take.",
                                       "Its audio in the project is damaged; the plug-in starts empty.");
            return;
        }
        rate = saved.sampleRate;
        // Saved again unchanged, the take's audio is these bytes: no encoding needed.
        auto encoded = std::make_shared<EncodedAudio>();
        encoded->rate = rate;
        // These figures can be taken over as saved, because decoding succeeds only when the stream
        // agrees with them.
        encoded->numChannels = static_cast<int> (saved.numChannels);
        encoded->numFrames = static_cast<std::int64_t> (saved.numFrames);
        encoded->bytes.append (saved.data, saved.size);
        if (! store.restoreSource (std::move (audio), rate, name, path, take.durationSeconds))
        {
            processor.resetToEmpty();
            processor.showUserMessage ("Could not restore the saved take.", "There is not enough memory for its audio.");
            return;
        }
        // Read after the store has taken the audio, because lookups compare the cached serial with
        // the store's current one. The cache filled this way does not raise numEncodings.
        encoded->serial = store.getSourceSerial();
        const std::lock_guard<std::mutex> guard (cacheMutex);
        cache = std::move (encoded);
    }
    else
    {
        // Too long to be saved with the project: its file is read again, when it is still there.
        const auto longTake = "A project keeps a take's audio up to " + minutesText (maxSavedAudioSeconds.load()) +
                              " minutes or " + juce::String (kMaxSavedAudioBytes >> 20) + " MB, and this one is longer. ";
        const auto read = readAudioFileChecked (path, audio, rate);
        if (read.usable() && audio.getNumSamples() > 0)
            notice = longTake + "It is read from " + path + ".";
        else
        {
            // Drops whatever the read left in the buffer; the source keeps its length through the
            // saved duration passed below.
            audio.setSize (0, 0);
            notice = longTake + path + " could not be read: the notes are shown without their audio.";
        }
        // Not fatal here, unlike with embedded audio: save keeps a take without audio only when it
        // is transcribed, so there are notes to show.
        if (! store.restoreSource (std::move (audio), rate, name, path, take.durationSeconds))
            notice = longTake + "There is not enough memory to read it: the notes are shown without their audio.";
    }

    if (take.recordingStart)
    {
        processor.recordingStartPosition.publish (positionInfoFrom (*take.recordingStart));
        // Has to come before the grid is chosen below, which may be derived from the host rhythm
        // captured here.
        processor.timeQuantizer.captureHostRhythm (*take.recordingStart);
    }
    // The grid as it was saved: found in the take, the host's, or the user's correction of either.
    // A state of the first format has none of its own: its recording's start is its grid.
    if (take.rhythm)
        processor.setRhythmGrid (take.rhythm);
    else if (take.recordingStart)
        processor.setRhythmGrid (positionOfRhythm (processor.timeQuantizer.getHostRhythmInfo()));
    processor.rhythmFoundInTake = take.rhythmFoundInTake;

    if (! take.transcribed)
    {
        // Saved while it was being transcribed: it is transcribed again.
        processor.setState (ProcessorState::Transcribing);
        processor.startTranscriptionJob();
    }
    else
    {
        {
            // Needed because save copies the raw notes under the same lock, possibly on another
            // thread.
            const juce::ScopedLock notesGuard (processor.notesLock);
            processor.engine.restoreNoteEvents (take.rawNotes);
        }
        // The saved options made the saved notes (the raw ones were built with its transcription
        // options); the notes come back as shown, edits included, with a history of their own.
        processor.recordedOptions = processor.currentOptions();
        processor.engineBuiltWith = processor.recordedOptions;
        processor.editableNotes->setTranscribed (take.finalNotes);
        processor.player->setNotes (processor.editableNotes->notes());
        // Set last: save copies notes only in this state, so the raw and the shown lists must both
        // be in place by then.
        processor.setState (ProcessorState::Transcribed);
    }
    // Filled only on the path without embedded audio, and shown once the take is in place.
    if (notice.isNotEmpty())
        processor.showUserMessage ("The take's audio was not saved with the project.", notice);
}
} // namespace tonescribe
