#pragma once

#include "FoundRhythm.h"

#include "notes/NoteEvent.h"

#include <optional>
#include <string>
#include <vector>

namespace tonescribe::cli
{
/** What the note files record besides the notes. */
struct NoteFileHeader
{
    std::string source;
    double durationSeconds = 0.0;
    float noteSensibility = 0.0f;
    float splitSensibility = 0.0f;
    float minNoteDurationMs = 0.0f;
    int pitchBendMode = 0;
    /** With --tempo auto: the rhythm found and written, as "rhythm" after "settings". */
    std::optional<FoundRhythm> rhythm;
};

/**
    The notes as one JSON object: "source", "durationSeconds", "settings" and "notes", each note
    {"start", "end" (seconds), "midiNote", "velocity" (noteVelocity), "bends" (thirds of a semitone per frame; empty
    unless pitchBendMode is 1)}. With a rhythm, "rhythm" comes before "notes": {"found", "confidence", "tempo",
    "timeSignature" ("N/D"), "barOffset", "firstBarLine" (seconds), "given" (the options that took the place of
    what was found)}. Ends with a newline.
*/
std::string notesToJson (const std::vector<NoteEvent>& notes, const NoteFileHeader& header);

/** The notes as CSV: a header line "start,end,midiNote,velocity,bends,noteName", then one line per
    note; times in seconds with six decimals, bends space-separated in one field, the name as
    midiNoteName gives it ("C4", "F#3"). */
std::string notesToCsv (const std::vector<NoteEvent>& notes, int pitchBendMode);

/** The notes as a table for reading on a terminal: a heading line, then one line per note with
    start and end in seconds (three decimals), the note's name (midiNoteName) and its velocity. */
std::string notesToTable (const std::vector<NoteEvent>& notes);

/** One line for the terminal on the rhythm written with --tempo auto: tempo, time signature, the
    first bar line, the bar offset and the confidence, or that no clear beat was found. */
std::string rhythmLine (const FoundRhythm& rhythm);
} // namespace tonescribe::cli
