/*
 * Applies a user's edits to a copy of the note list and works out which notes are selected
 * afterwards. Edits that change times or pitches, or add a note, flag the edited notes in a mask
 * and pass both through settled(), because settling may drop notes and shift indices; the
 * surviving flags become the new selection. Deleting and velocity changes skip that step. Times in
 * seconds and frame numbers are stored side by side, so an edit of time has to update both.
 */
#include "NoteEdits.h"
#include "NotePipeline.h"

#include "notes/FrameTime.h"
#include "notes/NoteVelocity.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tonescribe
{
namespace
{
const double kFrameSeconds = frameToSeconds (1);

// Rounds to the nearest frame, halves away from zero, so equal shifts forward and back give
// opposite frame counts.
std::int32_t framesIn (double seconds)
{
    return static_cast<std::int32_t> (std::lround (seconds / kFrameSeconds));
}

/**
    In place: the settling of the note pipeline (each pitch's earlier note ends where its next
    note starts; what is left shorter than a microsecond goes; bends end with their note), with
    `marked` (one flag per note) following the notes that remain. Returns the marked indices.
*/
NoteSelection settle (NoteList& notes, std::vector<bool> marked)
{
    settleNoteTimes (notes, &marked);
    NoteSelection selection;
    for (std::size_t i = 0; i < marked.size(); ++i)
        if (marked[i])
            selection.push_back (i);
    return selection;
}

// Takes indices in any order and with repeats; those outside the list are ignored.
std::vector<bool> maskOf (const NoteSelection& selection, std::size_t size)
{
    std::vector<bool> mask (size, false);
    for (const auto index : selection)
        if (index < size)
            mask[index] = true;
    return mask;
}

EditedNotes settled (NoteList notes, const std::vector<bool>& mask)
{
    // Must finish before the list is moved into the result, as it changes the list in place.
    auto selection = settle (notes, mask);
    return { std::move (notes), std::move (selection) };
}
} // namespace

// The lower limit is 1 because a MIDI note-on with velocity 0 acts as a note-off. Velocity 64
// gives 64 / 127, about 0.504.
double amplitudeOfVelocity (int velocity) noexcept
{
    return std::clamp (velocity, 1, 127) / 127.0;
}

// The length counts from the limited start: -0.5 s with a length of 1 s gives 0 to 1 s. Frames
// round outward, start down and end up, so they cover the whole note and number at least one.
NoteEvent makeNote (int midiNote, double startSeconds, double lengthSeconds, int velocity)
{
    NoteEvent note;
    note.midiNote = std::clamp (midiNote, kLowestEditableNote, kHighestEditableNote);
    note.timeBegin = std::max (0.0, startSeconds);
    note.timeEnd = note.timeBegin + std::max (kShortestEditedNoteSeconds, lengthSeconds);
    note.frameBegin = static_cast<std::int32_t> (std::floor (note.timeBegin / kFrameSeconds));
    note.frameEnd = std::max (note.frameBegin + 1, static_cast<std::int32_t> (std::ceil (note.timeEnd / kFrameSeconds)));
    note.amplitude = amplitudeOfVelocity (velocity);
    return note;
}

EditedNotes moveNotes (const NoteList& notes, const NoteSelection& rawSelection, double deltaSeconds, int deltaSemitones)
{
    const auto selection = validSelection (rawSelection, notes.size());
    if (selection.empty())
        return { notes, {} };

    double earliest = notes[selection.front()].timeBegin;
    int lowest = kHighestEditableNote, highest = kLowestEditableNote;
    for (const auto index : selection)
    {
        earliest = std::min (earliest, notes[index].timeBegin);
        lowest = std::min (lowest, notes[index].midiNote);
        highest = std::max (highest, notes[index].midiNote);
    }
    // With the earliest note at 0.3 s, a shift of -1 s becomes -0.3 s for the whole group. The
    // inner max keeps the limit from turning into a forced move to the right.
    deltaSeconds = std::max (deltaSeconds, -std::max (0.0, earliest));
    // Pitches 30 and 100 allow -9 to +8, so +12 becomes +8. Including 0 in both bounds keeps them
    // in order for clamp even when a note already lies outside the range.
    deltaSemitones =
        std::clamp (deltaSemitones, std::min (0, kLowestEditableNote - lowest), std::max (0, kHighestEditableNote - highest));

    auto moved = notes;
    // One rounded count serves the whole group, which preserves every note's frame length. Bends
    // count from frameBegin and need no change.
    const auto frames = framesIn (deltaSeconds);
    for (const auto index : selection)
    {
        auto& note = moved[index];
        note.timeBegin += deltaSeconds;
        note.timeEnd += deltaSeconds;
        note.frameBegin += frames;
        note.frameEnd += frames;
        note.midiNote += deltaSemitones;
    }
    return settled (std::move (moved), maskOf (selection, notes.size()));
}

EditedNotes resizeNotes (const NoteList& notes, const NoteSelection& rawSelection, NoteEdge edge, double deltaSeconds)
{
    const auto selection = validSelection (rawSelection, notes.size());
    auto resized = notes;
    for (const auto index : selection)
    {
        auto& note = resized[index];
        if (edge == NoteEdge::end)
        {
            note.timeEnd = std::max (note.timeBegin + kShortestEditedNoteSeconds, note.timeEnd + deltaSeconds);
            // Derived from the whole new length instead of the shift, so repeated small drags do
            // not add up rounding errors.
            note.frameEnd = std::max (note.frameBegin + 1, note.frameBegin + framesIn (note.timeEnd - note.timeBegin));
            continue;
        }

        // A note from 1.0 to 1.5 s dragged by +2 s starts at 1.49 s. The inner max keeps the
        // bounds in order for a note ending before 0.01 s.
        const double start =
            std::clamp (note.timeBegin + deltaSeconds, 0.0, std::max (0.0, note.timeEnd - kShortestEditedNoteSeconds));
        // Uses the limited start, and must be read before timeBegin is overwritten below.
        const auto frames = framesIn (start - note.timeBegin);
        if (! note.bendBins.empty())
        {
            // Bins are one per frame from the note's start: 3 frames later turns 10 bins into 7, 2
            // frames earlier puts two zeros in front. The min stops the erase at the end of a
            // shorter bend list.
            if (frames > 0)
                note.bendBins.erase (note.bendBins.begin(),
                                     note.bendBins.begin() +
                                         std::min<std::ptrdiff_t> (frames, static_cast<std::ptrdiff_t> (note.bendBins.size())));
            else if (frames < 0)
                note.bendBins.insert (note.bendBins.begin(), static_cast<std::size_t> (-frames), 0);
        }
        note.timeBegin = start;
        note.frameBegin = std::min (note.frameBegin + frames, note.frameEnd - 1);
    }
    return settled (std::move (resized), maskOf (selection, notes.size()));
}

// Frames and amplitude are taken as passed in; makeNote() fills them.
EditedNotes addNote (const NoteList& notes, NoteEvent note)
{
    note.timeBegin = std::max (0.0, note.timeBegin);
    note.timeEnd = std::max (note.timeEnd, note.timeBegin + kShortestEditedNoteSeconds);
    note.midiNote = std::clamp (note.midiNote, kLowestEditableNote, kHighestEditableNote);
    auto added = notes;
    added.push_back (std::move (note));
    auto mask = std::vector<bool> (added.size(), false);
    mask.back() = true;
    return settled (std::move (added), mask);
}

// Removing notes cannot create an overlap, so the rest stay as they are and in order.
EditedNotes deleteNotes (const NoteList& notes, const NoteSelection& selection)
{
    const auto mask = maskOf (selection, notes.size());
    NoteList kept;
    kept.reserve (notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i)
        if (! mask[i])
            kept.push_back (notes[i]);
    return { std::move (kept), {} };
}

EditedNotes changeVelocity (const NoteList& notes, const NoteSelection& rawSelection, int deltaVelocity)
{
    const auto selection = validSelection (rawSelection, notes.size());
    auto changed = notes;
    for (const auto index : selection)
    {
        auto& note = changed[index];
        // Each note is limited on its own, so velocities 100 and 120 raised by 10 become 110 and
        // 127, and their difference shrinks. The amplitude lands on a whole velocity step, even
        // for a change of 0.
        note.amplitude = amplitudeOfVelocity (static_cast<int> (noteVelocity (note.amplitude)) + deltaVelocity);
    }
    return { std::move (changed), selection };
}

NoteSelection selectAll (std::size_t size)
{
    NoteSelection all (size);
    std::iota (all.begin(), all.end(), std::size_t { 0 });
    return all;
}

NoteSelection withNote (const NoteSelection& selection, std::size_t index, bool toggle)
{
    auto result = selection;
    // The binary search needs an ascending selection and also yields the insertion place: adding 4
    // to {2, 5} gives {2, 4, 5}.
    const auto at = std::lower_bound (result.begin(), result.end(), index);
    if (at != result.end() && *at == index)
    {
        if (toggle)
            result.erase (at);
        return result;
    }
    result.insert (at, index);
    return result;
}

NoteSelection notesInArea (const NoteList& notes, double fromSeconds, double toSeconds, int lowestNote, int highestNote)
{
    // Swapped limits let the area be given from any corner. Both time limits are inclusive, so a
    // note that merely touches the area counts.
    if (fromSeconds > toSeconds)
        std::swap (fromSeconds, toSeconds);
    if (lowestNote > highestNote)
        std::swap (lowestNote, highestNote);
    NoteSelection inside;
    for (std::size_t i = 0; i < notes.size(); ++i)
    {
        const auto& note = notes[i];
        if (note.midiNote >= lowestNote && note.midiNote <= highestNote && note.timeBegin <= toSeconds &&
            note.timeEnd >= fromSeconds)
            inside.push_back (i);
    }
    return inside;
}

std::optional<std::size_t> noteAt (const NoteList& notes, double seconds, int midiNote)
{
    // The end is exclusive: where one note ends and the next of that pitch starts, only the later
    // one matches.
    for (std::size_t i = notes.size(); i-- > 0;)
        if (notes[i].midiNote == midiNote && notes[i].timeBegin <= seconds && seconds < notes[i].timeEnd)
            return i;
    return std::nullopt;
}

NoteSelection validSelection (NoteSelection selection, std::size_t size)
{
    std::erase_if (selection, [size] (std::size_t index) { return index >= size; });
    // Sorting comes first because unique only removes neighbouring repeats.
    std::sort (selection.begin(), selection.end());
    selection.erase (std::unique (selection.begin(), selection.end()), selection.end());
    return selection;
}

double snapToGrid (double seconds, double originSeconds, double stepSeconds) noexcept
{
    // Written as a negation so that a NaN step is also refused.
    if (! (stepSeconds > 0.0) || ! std::isfinite (stepSeconds))
        return seconds;
    // With origin 0.25 and step 0.5, 0.9 s lies 1.3 steps along, rounds to 1 and gives 0.75 s.
    return originSeconds + std::round ((seconds - originSeconds) / stepSeconds) * stepSeconds;
}
} // namespace tonescribe
