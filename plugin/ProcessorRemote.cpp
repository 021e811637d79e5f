/*
 * Carries remote calls onto one processor and turns its answers into plain integers, doubles, C
 * strings and small structs. Calls that touch the processor pass through onMessageThread, so the
 * caller's thread waits while the body runs on the message thread. The note edits share editNotes
 * and work on the selection that selectNotes stored earlier, so selecting comes first. Option
 * changes, undo and redo finish pending rebuilds before they return, so a following getFinalNote
 * or getValue reads the new notes. noteMessage fills in the error text and counter that getText
 * and getValue report.
 */
#include "ProcessorRemote.h"

#include "TonescribeAudioProcessor.h"

#include "notes/JuceHostPosition.h"
#include "notes/MidiFileExporter.h"
#include "notes/NoteVelocity.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace tonescribe
{
namespace
{
// Zero means done and 1 means the call ran but was refused or had no effect. A call that found no
// message thread gets a separate code, so a caller can tell "no" from "not asked".
constexpr std::int32_t kResultOk = 0;
constexpr std::int32_t kResultFalse = 1;
// Used by queryInterface alone, for an id this object does not implement.
constexpr std::int32_t kNoInterface = -1;

/**
    Runs `body` on the plug-in's message thread and returns its result: at once when called
    there, else posted to that thread while the caller waits. `failed` comes back when no
    message thread takes the call (none exists, or it is shutting down).
*/
template <typename Result, typename Body>
Result onMessageThread (Result failed, Body&& body)
{
    // Must not create the manager: JUCE takes the thread that creates it as the message thread,
    // which would turn an arbitrary calling thread into that thread.
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr)
        return failed;
    // A call already on the message thread runs in place, so it never waits for a message that
    // only its own thread could handle.
    if (messages->isThisTheMessageThread())
        return body();

    // Lives on the caller's stack, which works because callFunctionOnMessageThread blocks until
    // the function has run. That wait has no time limit, so a caller must not hold a lock that the
    // message thread needs. The result starts as `failed` and is overwritten once the body has
    // run.
    struct Call
    {
        Body* body;
        Result result;
    } call { &body, failed };
    // JUCE takes a plain function pointer here, so the lambda cannot capture and gets everything
    // through the context pointer.
    const auto* done = messages->callFunctionOnMessageThread (
        [] (void* context) -> void*
        {
            auto* pending = static_cast<Call*> (context);
            // The result travels in the struct; the returned pointer only shows that the body ran.
            // JUCE returns null when the message could not be posted, so a non-null value is
            // needed here.
            pending->result = (*pending->body)();
            return pending;
        },
        &call);
    return done != nullptr ? call.result : failed;
}
} // namespace

ProcessorRemote::ProcessorRemote (TonescribeAudioProcessor& owner) : processor (owner) {}

// Runs directly on the calling thread, as it touches no processor state. `object` is written on
// both paths, so it must point to a valid pointer.
std::int32_t ProcessorRemote::queryInterface (const char iid[16], void** object)
{
    // Ids are 16 raw bytes that may include zeros, so they are compared as memory and not as
    // strings.
    if (std::memcmp (iid, kTonescribeRemoteIid, 16) == 0)
    {
        *object = static_cast<TonescribeRemote*> (this);
        return kResultOk;
    }
    *object = nullptr;
    // An unknown id also leaves a null pointer behind, so no stale address remains in the caller's
    // variable.
    return kNoInterface;
}

// Reports the state after the attempt: 0 if the store is recording once the call is over, 1 if it
// is not.
std::int32_t ProcessorRemote::startRecording()
{
    return onMessageThread (kRemoteResultNoMessageThread,
                            [&]() -> std::int32_t
                            {
                                processor.getSourceAudio().startRecording();
                                return processor.getSourceAudio().isRecording() ? kResultOk : kResultFalse;
                            });
}

// Gives 0 once the request has been passed on, whether or not a recording was running.
std::int32_t ProcessorRemote::stopRecording()
{
    return onMessageThread (kRemoteResultNoMessageThread,
                            [&]() -> std::int32_t
                            {
                                processor.getSourceAudio().stopRecording();
                                return kResultOk;
                            });
}

// The path is read on the message thread while the caller waits, so the caller's string needs to
// stay valid only until this returns. A null path gives 1 and leaves the current audio alone.
std::int32_t ProcessorRemote::loadAudioFile (const char* utf8Path)
{
    return onMessageThread (kRemoteResultNoMessageThread,
                            [&]() -> std::int32_t
                            {
                                if (utf8Path == nullptr)
                                    return kResultFalse;
                                return processor.getSourceAudio().loadAudioFile (juce::String::fromUTF8 (utf8Path))
                                           ? kResultOk
                                           : kResultFalse;
                            });
}

std::int32_t ProcessorRemote::clear()
{
    return onMessageThread (kRemoteResultNoMessageThread,
                            [&]() -> std::int32_t
                            {
                                processor.clearUndoably();
                                return kResultOk;
                            });
}

// The number is the ProcessorState value, from 0 for Empty to 3 for Transcribed. It is a snapshot:
// the state may move on before the caller acts on it.
std::int32_t ProcessorRemote::getState()
{
    return onMessageThread (kRemoteResultNoMessageThread,
                            [&]() -> std::int32_t { return static_cast<std::int32_t> (processor.getState()); });
}

// Returns the length of the whole text in UTF-8 bytes without the closing zero, even if less was
// copied. A caller can pass null first, allocate the length plus one, and call again. For a
// 10-byte text and a capacity of 8, at most 7 bytes and a zero are written and 10 comes back, so a
// result at or above the capacity means the text was cut. It may also change between the two
// calls, so the second result needs the same check.
std::int32_t ProcessorRemote::getText (RemoteText which, char* destination, std::int32_t capacity)
{
    // Zero is a valid length of an empty text, so a missing message thread is reported as -1.
    return onMessageThread (std::int32_t { -1 },
                            [&]() -> std::int32_t
                            {
                                juce::String text;
                                auto& store = processor.getSourceAudio();
                                switch (which)
                                {
                                    case RemoteText::timeSignature:
                                        text = processor.getTimeSignatureText();
                                        break;
                                    case RemoteText::fileName:
                                        text = store.getFileName();
                                        break;
                                    case RemoteText::sourceFile:
                                        text = store.getSourceFile().getFullPathName();
                                        break;
                                    case RemoteText::downsampledFile:
                                        text = store.getDownsampledFile().getFullPathName();
                                        break;
                                    case RemoteText::lastMessage:
                                        text = lastMessage;
                                        break;
                                    // An unknown selector leaves the text empty: the result is 0
                                    // and a given buffer receives just the closing zero.
                                    default:
                                        break;
                                }
                                const auto length = static_cast<std::int32_t> (text.getNumBytesAsUTF8());
                                if (destination != nullptr && capacity > 0)
                                    text.copyToUTF8 (destination, static_cast<size_t> (capacity));
                                return length;
                            });
}

// Puts counts, times and flags into one double; flags come back as 1.0 or 0.0.
double ProcessorRemote::getValue (RemoteValue which)
{
    // NaN marks a missing message thread because 0.0 is an ordinary answer here. NaN compares
    // unequal to everything, itself included, so callers have to test for it with isnan.
    return onMessageThread (std::numeric_limits<double>::quiet_NaN(),
                            [&]() -> double
                            {
                                auto& store = processor.getSourceAudio();
                                switch (which)
                                {
                                    case RemoteValue::numDownsampledSamples:
                                        return static_cast<double> (store.getNumDownsampledSamples());
                                    case RemoteValue::sourceSampleRate:
                                        return store.getSourceSampleRate();
                                    case RemoteValue::sourceChannels:
                                        return store.getSourceBuffer().getNumChannels();
                                    case RemoteValue::sourceSamples:
                                        return store.getSourceBuffer().getNumSamples();
                                    case RemoteValue::durationSeconds:
                                        return store.getDurationSeconds();
                                    case RemoteValue::hostTempoBpm:
                                        return processor.getHostTempoBpm();
                                    case RemoteValue::numMessages:
                                        return numMessages;
                                    case RemoteValue::playerPositionSeconds:
                                        return processor.getPlayer().getPositionSeconds();
                                    case RemoteValue::audioPositionSeconds:
                                        return processor.getPlayer().getAudioPositionSeconds();
                                    case RemoteValue::isPlaying:
                                        return processor.getPlayer().isPlaying() ? 1.0 : 0.0;
                                    // The count is 0 outside Transcribed, which matches
                                    // getFinalNote: it refuses every index in those states.
                                    case RemoteValue::numFinalNotes:
                                        return processor.getState() == ProcessorState::Transcribed
                                                   ? static_cast<double> (processor.getFinalNotes().size())
                                                   : 0.0;
                                    case RemoteValue::numModelRuns:
                                        return processor.getNumModelRuns();
                                    case RemoteValue::transcriptionTempoBpm:
                                        return processor.getTranscriptionTempoBpm();
                                    case RemoteValue::quantizable:
                                        return processor.getHostRhythmInfo().quantizable ? 1.0 : 0.0;
                                    case RemoteValue::numQueuedJobs:
                                        return processor.getNumQueuedJobs();
                                    case RemoteValue::callsOffMessageThread:
                                        return processor.getNumCallsOffMessageThread();
                                    case RemoteValue::numSelectedNotes:
                                        return static_cast<double> (processor.getEditableNotes().getSelection().size());
                                    case RemoteValue::canUndo:
                                        return processor.getEditableNotes().canUndo() ? 1.0 : 0.0;
                                    case RemoteValue::canRedo:
                                        return processor.getEditableNotes().canRedo() ? 1.0 : 0.0;
                                    case RemoteValue::hasEdits:
                                        return processor.getEditableNotes().hasEdits() ? 1.0 : 0.0;
                                    case RemoteValue::numPlaybackEvents:
                                        return static_cast<double> (processor.getPlayer().copyEvents().size());
                                    // An unknown selector reads as 0.0 and cannot be told apart
                                    // from a real zero.
                                    default:
                                        return 0.0;
                                }
                            });
}

// Any non-zero argument means play. The result compares the player's state afterwards with the
// wish, so a start that the player did not carry out gives 1, while stopping a stopped player
// gives 0.
std::int32_t ProcessorRemote::setPlaying (std::int32_t shouldPlay)
{
    return onMessageThread (kRemoteResultNoMessageThread,
                            [&]() -> std::int32_t
                            {
                                processor.getPlayer().setPlaying (shouldPlay != 0);
                                return processor.getPlayer().isPlaying() == (shouldPlay != 0) ? kResultOk : kResultFalse;
                            });
}

std::int32_t ProcessorRemote::rewind()
{
    return onMessageThread (kRemoteResultNoMessageThread,
                            [&]() -> std::int32_t
                            {
                                processor.getPlayer().reset();
                                return kResultOk;
                            });
}

// The position goes to the player even when it lies outside the audio; the result only tells
// whether it was inside. With 10 seconds of audio, 0.0 and 9.9 give 0, while -1.0 and 10.0 give 1,
// as the end itself is excluded.
std::int32_t ProcessorRemote::seek (double seconds)
{
    return onMessageThread (kRemoteResultNoMessageThread,
                            [&]() -> std::int32_t
                            {
                                const bool inside = seconds >= 0.0 && seconds < processor.getSourceAudio().getDurationSeconds();
                                processor.getPlayer().seek (seconds);
                                return inside ? kResultOk : kResultFalse;
                            });
}

// Works in three steps: the first switch stores the limited value, the second asks for the
// earliest stage that depends on it, and then the pending rebuilds are finished. Out-of-range
// values are pulled to the nearest limit and still give 0, so a caller cannot see from the result
// that its value was changed.
std::int32_t ProcessorRemote::setOption (RemoteOption which, double value)
{
    return onMessageThread (
        kRemoteResultNoMessageThread,
        [&]() -> std::int32_t
        {
            // Rounds to the nearest whole number, then limits it to 0..last. With last = 2, a
            // value of 1.6 gives 2, 7.0 gives 2 and -3.0 gives 0.
            const auto index = [value] (int last) { return juce::jlimit (0, last, static_cast<int> (std::lround (value))); };
            const auto real = [value] (double low, double high) { return static_cast<float> (juce::jlimit (low, high, value)); };
            // These have to be references: the assignments below must reach the processor's own
            // options, from which the rebuilds and the MIDI export take their values.
            auto& transcription = processor.getTranscriptionOptions();
            auto& notes = processor.getNoteOptions();
            auto& rhythm = processor.getRhythmOptions();

            switch (which)
            {
                case RemoteOption::noteSensibility:
                    transcription.noteSensibility = real (0.05, 0.95);
                    break;
                case RemoteOption::splitSensibility:
                    transcription.splitSensibility = real (0.05, 0.95);
                    break;
                case RemoteOption::minNoteDurationMs:
                    transcription.minNoteDurationMs = real (35.0, 580.0);
                    break;
                case RemoteOption::pitchBendMode:
                    transcription.pitchBendMode = index (1);
                    break;
                case RemoteOption::lowestNote:
                    // The value counts upward from note 21 and is not itself a MIDI note: 0 gives
                    // 21, 39 gives 60, and 87 or more gives 108. The highest note uses the same
                    // scale.
                    notes.lowestNote = 21 + index (87);
                    break;
                case RemoteOption::highestNote:
                    notes.highestNote = 21 + index (87);
                    break;
                case RemoteOption::keyRoot:
                    notes.keyRoot = index (11);
                    break;
                case RemoteOption::scaleKind:
                    notes.scaleKind = index (2);
                    break;
                case RemoteOption::snapMode:
                    notes.snapMode = index (1);
                    break;
                case RemoteOption::timeDivisionIndex:
                    rhythm.timeDivisionIndex = index (11);
                    break;
                case RemoteOption::quantizeForce:
                    rhythm.quantizeForce = real (0.0, 1.0);
                    break;
                case RemoteOption::transcriptionTempoBpm:
                    // Goes through the processor's setter and returns here, so neither the second
                    // switch nor the wait for rebuilds applies to the tempo.
                    processor.setTranscriptionTempoBpm (juce::jlimit (5.0, 900.0, value));
                    return kResultOk;
                default:
                    // An unknown option leaves before anything is stored or rebuilt.
                    return kResultFalse;
            }

            // A new option has to be placed in both switches. One that is added only above falls
            // into the default below and gets post-processing alone, which is too little if note
            // creation reads it.
            switch (which)
            {
                // The pitch-bend mode only matters after note creation; the stages stay as they are.
                case RemoteOption::pitchBendMode:
                    break;
                // These feed note creation, so the notes have to be made again from that stage on.
                // The two rhythm options belong to this group as well.
                case RemoteOption::noteSensibility:
                case RemoteOption::splitSensibility:
                case RemoteOption::minNoteDurationMs:
                case RemoteOption::timeDivisionIndex:
                case RemoteOption::quantizeForce:
                    processor.rerunNoteCreation();
                    break;
                default:
                    // Reached by the note range, key, scale and snap options, for which the
                    // created notes are kept and only the later stage runs again.
                    processor.rerunPostProcessing();
                    break;
            }
            // Automation sees the option's effect at once; the window never waits like this.
            processor.finishPendingRebuilds();
            return kResultOk;
        });
}

// Meant for a loop over 0 up to numFinalNotes. Each call is separate and the list may shrink in
// between, so the index is checked every time; on a result of 1 the struct has not been written.
std::int32_t ProcessorRemote::getFinalNote (std::int32_t index, RemoteNote* note)
{
    return onMessageThread (kRemoteResultNoMessageThread,
                            [&]() -> std::int32_t
                            {
                                const auto& notes = processor.getFinalNotes();
                                if (note == nullptr || processor.getState() != ProcessorState::Transcribed || index < 0 ||
                                    static_cast<std::size_t> (index) >= notes.size())
                                    return kResultFalse;
                                const auto& source = notes[static_cast<std::size_t> (index)];
                                note->timeBegin = source.timeBegin;
                                note->timeEnd = source.timeEnd;
                                note->midiNote = source.midiNote;
                                // The MIDI velocity is derived from the note's amplitude by the
                                // same noteVelocity that the preview loudness uses, so the two
                                // agree.
                                note->velocity = noteVelocity (source.amplitude);
                                // Only the number of bend values is handed out, not the values
                                // themselves.
                                note->numBends = static_cast<std::int32_t> (source.bendBins.size());
                                return kResultOk;
                            });
}

// Refuses a null path or a state without notes before any file is touched. The path should be
// absolute, since juce::File does not resolve relative ones.
std::int32_t ProcessorRemote::exportMidiFile (const char* utf8Path)
{
    return onMessageThread (kRemoteResultNoMessageThread,
                            [&]() -> std::int32_t
                            {
                                if (utf8Path == nullptr || processor.getState() != ProcessorState::Transcribed)
                                    return kResultFalse;
                                MidiFileExporter exporter;
                                // Writes the final notes, edits included in whatever form the
                                // processor holds them, with the transcription tempo rather than
                                // the host's present one. The bend mode is atomic and is loaded
                                // once, so the whole file uses a single mode.
                                const bool written = exporter.writeMidiFile (
                                    processor.getFinalNotes(), juce::File (juce::String::fromUTF8 (utf8Path)),
                                    processor.getExportPosition(), processor.getTranscriptionTempoBpm(),
                                    processor.getTranscriptionOptions().pitchBendMode.load());
                                return written ? kResultOk : kResultFalse;
                            });
}

// Common path of the edits below. `edit` gets the notes and selection as const and returns the
// changed pair, so it needs no access to the processor; storing the outcome is left to the
// editable notes. The wrappers capture their arguments by value, and `edit` itself stays alive
// here while the message thread runs it.
std::int32_t ProcessorRemote::editNotes (const char* name,
                                         std::function<EditedNotes (const NoteList&, const NoteSelection&)> edit)
{
    return onMessageThread (kRemoteResultNoMessageThread,
                            [&]() -> std::int32_t
                            {
                                if (processor.getState() != ProcessorState::Transcribed)
                                    return kResultFalse;
                                return processor.getEditableNotes().edit (name, edit) ? kResultOk : kResultFalse;
                            });
}

// Replaces the selection, so a null array or a count of 0 clears it. Negative indices are dropped:
// { 2, -1, 5 } selects 2 and 5. Others go to setSelection as given.
std::int32_t ProcessorRemote::selectNotes (const std::int32_t* indices, std::int32_t count)
{
    return onMessageThread (kRemoteResultNoMessageThread,
                            [&]() -> std::int32_t
                            {
                                if (processor.getState() != ProcessorState::Transcribed)
                                    return kResultFalse;
                                NoteSelection selection;
                                for (std::int32_t i = 0; indices != nullptr && i < count; ++i)
                                    if (indices[i] >= 0)
                                        selection.push_back (static_cast<std::size_t> (indices[i]));
                                processor.getEditableNotes().setSelection (std::move (selection));
                                return kResultOk;
                            });
}

// Needs a selection made beforehand, like the move, resize and velocity edits; the result is 1 if
// the edit changed nothing.
std::int32_t ProcessorRemote::deleteSelectedNotes()
{
    return editNotes ("Delete notes",
                      [] (const NoteList& notes, const NoteSelection& selection) { return deleteNotes (notes, selection); });
}

std::int32_t ProcessorRemote::moveSelectedNotes (double seconds, std::int32_t semitones)
{
    return editNotes ("Move notes", [=] (const NoteList& notes, const NoteSelection& selection)
                      { return moveNotes (notes, selection, seconds, semitones); });
}

// Edge 0 means the start of the notes; any other number means their end.
std::int32_t ProcessorRemote::resizeSelectedNotes (std::int32_t edge, double seconds)
{
    return editNotes ("Resize notes", [=] (const NoteList& notes, const NoteSelection& selection)
                      { return resizeNotes (notes, selection, edge == 0 ? NoteEdge::start : NoteEdge::end, seconds); });
}

// Takes an end time, while makeNote takes a length: a note from 1.5 to 2.0 seconds is made with a
// length of 0.5. The present selection plays no part.
std::int32_t ProcessorRemote::addNote (double timeBegin, double timeEnd, std::int32_t midiNote, std::int32_t velocity)
{
    // The namespace is spelled out because the plain name would find this class's own addNote,
    // which takes other arguments.
    return editNotes ("Add note", [=] (const NoteList& notes, const NoteSelection&)
                      { return tonescribe::addNote (notes, makeNote (midiNote, timeBegin, timeEnd - timeBegin, velocity)); });
}

std::int32_t ProcessorRemote::changeSelectedVelocity (std::int32_t delta)
{
    return editNotes ("Change velocity", [=] (const NoteList& notes, const NoteSelection& selection)
                      { return changeVelocity (notes, selection, delta); });
}

// The result tells only whether a step was undone. Pending rebuilds are finished in either case,
// so the call may take as long as a rebuild does.
std::int32_t ProcessorRemote::undo()
{
    return onMessageThread (kRemoteResultNoMessageThread,
                            [&]() -> std::int32_t
                            {
                                const bool done = processor.undo();
                                // A redone option change rebuilds: automation sees its result at once.
                                processor.finishPendingRebuilds();
                                return done ? kResultOk : kResultFalse;
                            });
}

std::int32_t ProcessorRemote::redo()
{
    return onMessageThread (kRemoteResultNoMessageThread,
                            [&]() -> std::int32_t
                            {
                                const bool done = processor.redo();
                                // A redone option change rebuilds: automation sees its result at once.
                                processor.finishPendingRebuilds();
                                return done ? kResultOk : kResultFalse;
                            });
}

// Looks into a fresh copy of the player's events on each call, so a full read costs one copy per
// event. An index is meaningful only while the events stay unchanged.
std::int32_t ProcessorRemote::getPlaybackEvent (std::int32_t index, RemotePlaybackEvent* event)
{
    return onMessageThread (kRemoteResultNoMessageThread,
                            [&]() -> std::int32_t
                            {
                                const auto events = processor.getPlayer().copyEvents();
                                if (event == nullptr || index < 0 || static_cast<std::size_t> (index) >= events.size())
                                    return kResultFalse;
                                const auto& message = events[static_cast<std::size_t> (index)];
                                event->seconds = message.getTimeStamp();
                                event->midiNote = message.getNoteNumber();
                                // Zero marks a note-off: a note-on at velocity 100 reports 100,
                                // and its note-off reports 0 whatever release velocity it carries.
                                event->velocity = message.isNoteOn() ? message.getVelocity() : 0;
                                return kResultOk;
                            });
}

// Does not switch threads itself: getText and getValue read both fields on the message thread
// without a lock, so it must be called there.
void ProcessorRemote::noteMessage (const juce::String& title, const juce::String& text)
{
    // The first newline separates title and text, provided the title has none. Only the latest
    // message is kept.
    lastMessage = title + "\n" + text;
    // Lets a caller notice a repeated message whose text is the same as before; nothing in this
    // class sets it back.
    ++numMessages;
}
} // namespace tonescribe
