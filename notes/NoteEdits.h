#pragma once

// The edits a user makes to a note list, as pure functions: each returns a new list and the
// selection that follows the edited notes, and leaves its input unchanged. Untouched notes keep
// their place in the list. Afterwards no two notes of one pitch overlap (the earlier one ends
// where the later one starts, as after the note pipeline), so every note-on keeps its own
// note-off in the player and in the MIDI file.

#include "notes/NoteEvent.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace tonescribe
{
using NoteList = std::vector<NoteEvent>;
/** Indices into a note list, ascending, without repeats. */
using NoteSelection = std::vector<std::size_t>;

/** A list after an edit, and the indices of the notes the edit touched or added. */
struct EditedNotes
{
    NoteList notes;
    NoteSelection selection;
};

/** Lowest and highest note an edit may produce (the keyboard's range). */
inline constexpr int kLowestEditableNote = 21;
inline constexpr int kHighestEditableNote = 108;
/** The shortest note a resize leaves, in seconds. */
inline constexpr double kShortestEditedNoteSeconds = 0.01;

/** Which end of a note a resize drags. */
enum class NoteEdge
{
    start,
    end
};

/**
    Moves the selected notes by `deltaSeconds` and `deltaSemitones` together, bends and all. The
    group moves as one: the shift is limited so no note starts before 0 or leaves 21..108.
*/
EditedNotes moveNotes (const NoteList& notes, const NoteSelection& selection, double deltaSeconds, int deltaSemitones);

/**
    Moves one end of every selected note by `deltaSeconds`; each note keeps at least
    kShortestEditedNoteSeconds and starts at 0 or later. Bends keep their times: a later start
    drops the bends before it, an earlier one pads with no bend, a shorter note drops those past
    its end.
*/
EditedNotes resizeNotes (const NoteList& notes, const NoteSelection& selection, NoteEdge edge, double deltaSeconds);

/** Appends `note` (times limited to start at 0 or later and last at least kShortestEditedNoteSeconds); it is the selection. */
EditedNotes addNote (const NoteList& notes, NoteEvent note);

/** Removes the selected notes; the selection is empty. */
EditedNotes deleteNotes (const NoteList& notes, const NoteSelection& selection);

/** Changes the MIDI velocity of every selected note by `deltaVelocity`, limited to 1..127. */
EditedNotes changeVelocity (const NoteList& notes, const NoteSelection& selection, int deltaVelocity);

/** The amplitude (0..1) whose MIDI velocity is `velocity` (1..127). */
double amplitudeOfVelocity (int velocity) noexcept;

/** A new note of `midiNote` from `startSeconds` lasting `lengthSeconds`, frames and amplitude filled in. */
NoteEvent makeNote (int midiNote, double startSeconds, double lengthSeconds, int velocity);

/** The selection of every note of a list of `size`. */
NoteSelection selectAll (std::size_t size);

/** `selection` with `index` added (or removed when `toggle` and already there). */
NoteSelection withNote (const NoteSelection& selection, std::size_t index, bool toggle);

/** The notes that sound somewhere in [fromSeconds, toSeconds] and lie in lowestNote..highestNote. */
NoteSelection notesInArea (const NoteList& notes, double fromSeconds, double toSeconds, int lowestNote, int highestNote);

/** The note of `midiNote` that sounds at `seconds` (the last one in the list, drawn on top), if any. */
std::optional<std::size_t> noteAt (const NoteList& notes, double seconds, int midiNote);

/** Drops indices that lie outside a list of `size` and sorts the rest without repeats. */
NoteSelection validSelection (NoteSelection selection, std::size_t size);

/** `seconds` on the nearest line of a grid of `stepSeconds` through `originSeconds`; unchanged without a step above 0. */
double snapToGrid (double seconds, double originSeconds, double stepSeconds) noexcept;
} // namespace tonescribe
