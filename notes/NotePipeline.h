#pragma once

#include "notes/NoteEvent.h"
#include "notes/ScaleQuantizer.h"
#include "notes/TimeQuantizer.h"

#include <vector>

namespace tonescribe
{
/**
    The post-processing chain after note creation: the range and scale step, time
    quantization, clearing the bends of overlapping notes, fusing same-pitch overlaps, then
    settleNoteTimes(). Returns the final note list; `rawNotes` is not changed. The plug-in and
    the command-line tool both run exactly this.
*/
std::vector<NoteEvent> postProcessNotes (const std::vector<NoteEvent>& rawNotes, const ScaleQuantizer& scale,
                                         const TimeQuantizer& time);

/**
    In place, on times in seconds (time quantization moves starts but not frames): ends each
    note where the next note of the same pitch starts when they overlap (starts within a
    nanosecond count as equal: of two such notes the later in the list stays), drops the notes
    left shorter than a microsecond and the bends past a note's new end. Keeps the order of the notes that
    remain. Afterwards no two notes of one pitch sound at once, so a MIDI file pairs every
    note-on with its own note-off. A start pulled to a grid line before the recording stays
    there: it lies after the bar line that a file's tick 0 stands for.
*/
/// `marks`, when given, holds one flag per note and follows the notes that remain.
void settleNoteTimes (std::vector<NoteEvent>& notes, std::vector<bool>* marks = nullptr);
} // namespace tonescribe
