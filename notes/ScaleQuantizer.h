#pragma once

#include "notes/NoteEvent.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace tonescribe
{
/**
    The user's note range, key and scale. Each field is an atomic of its own: the editor
    writes them on the message thread, the note pipeline reads them on whichever thread runs it.
*/
struct NoteOptions
{
    /** Lowest MIDI note kept, 21..108. */
    std::atomic<std::int32_t> lowestNote { 21 };
    /** Highest MIDI note kept, 21..108. */
    std::atomic<std::int32_t> highestNote { 108 };
    /** Index in ROOT_NAMES; 3 is "C". */
    std::atomic<std::int32_t> keyRoot { 3 };
    /** Index in SCALE_NAMES; 0 is "Chromatic". */
    std::atomic<std::int32_t> scaleKind { 0 };
    /** Index in SNAP_MODE_NAMES; 1 is "Remove". */
    std::atomic<std::int32_t> snapMode { 1 };
};

/** Key roots in list order, starting at A: entry r is the pitch class (r + 9) mod 12, C being 0. */
inline constexpr std::array<const char*, 12> ROOT_NAMES { "A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#" };

/** Scales in list order. */
inline constexpr std::array<const char*, 3> SCALE_NAMES { "Chromatic", "Major", "Minor" };

/** What happens to a note outside the scale, in list order. */
inline constexpr std::array<const char*, 2> SNAP_MODE_NAMES { "Adjust", "Remove" };

/**
    Returns the notes inside the range (both limits inclusive) and, for "Major" and "Minor",
    in the scale: "Remove" drops out-of-scale notes, "Adjust" moves each one semitone in the
    direction of its summed bends (up when the sum is at least 0), turning back at 107 and 21.
    An adjusted note never leaves the range: where that step would, it goes the other way, and
    where both would (a range of that one note), it is dropped. The input is not changed and the
    order is kept. The fields are read once, at the start. Throws std::out_of_range for a
    scaleKind outside 0..2.
*/
std::vector<NoteEvent> applyNoteOptions (const NoteOptions& options, const std::vector<NoteEvent>& events);

/** Display name of a MIDI note: root name and octave, 21 -> "A0", 60 -> "C4", 108 -> "C8". */
std::string midiNoteName (int midiNote);
/**
    The processor's range and scale step: a copy of the five note options, taken before every
    run of the note pipeline, so that a run sees one consistent set of values.
*/
class ScaleQuantizer
{
public:
    /** Copies the current options, field by field. */
    void setOptions (const NoteOptions& options) noexcept
    {
        current.lowestNote = options.lowestNote.load();
        current.highestNote = options.highestNote.load();
        current.keyRoot = options.keyRoot.load();
        current.scaleKind = options.scaleKind.load();
        current.snapMode = options.snapMode.load();
    }

    /** The notes kept and snapped by the copied options; the input is not changed. */
    std::vector<NoteEvent> applyNoteOptions (const std::vector<NoteEvent>& events) const
    {
        return tonescribe::applyNoteOptions (current, events);
    }

private:
    NoteOptions current;
};
} // namespace tonescribe
