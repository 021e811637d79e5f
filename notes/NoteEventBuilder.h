#pragma once

#include "notes/NoteBuilderParams.h"
#include "notes/NoteEvent.h"
#include "notes/Posteriorgram.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace tonescribe
{
/**
    Builds the note events of a whole recording from its note (F x 88), onset (F x 88) and
    contour (F x 264) posteriorgrams, sorted by sortByFrames(). All three must have the same
    number of rows; a note posteriorgram without rows gives no events. Inputs are only read.

    Onset peaks start notes first, later frames and higher keys first, each note claiming its
    key and both neighbours; the optional second pass turns the strongest left-over activity
    into notes, equal values later frames and higher keys first. Runs on the caller's thread
    and keeps no state.
*/
std::vector<NoteEvent> buildNoteEvents (const Posteriorgram& notes, const Posteriorgram& onsets, const Posteriorgram& contour,
                                        NoteBuilderParams params);

/** Runs work (i) for every i in 0 .. count - 1 and returns when all are done: at once on several
    threads, or one after the other (runOneAfterAnother()). */
using ParallelFor = std::function<void (std::size_t count, const std::function<void (std::size_t)>& work)>;

/** A ParallelFor on the calling thread alone. */
void runOneAfterAnother (std::size_t count, const std::function<void (std::size_t)>& work);

/**
    buildNoteEvents() in up to maxSections sections of the recording (no more than one per 512
    frames) that `parallelFor` runs at once. A section after the first begins where every
    searched key has been below the frame threshold for gapToleranceFrames frames, which no note
    can reach across; where the music leaves no such frames the sections are fewer. The events
    are those of buildNoteEvents(), in the same order, for any number of sections. Runs on the
    caller's thread and those of parallelFor.
*/
std::vector<NoteEvent> buildNoteEvents (const Posteriorgram& notes, const Posteriorgram& onsets, const Posteriorgram& contour,
                                        NoteBuilderParams params, std::size_t maxSections, const ParallelFor& parallelFor);

/** The first frame of each section that buildNoteEvents() with maxSections splits the recording
    into (0 first; none without frames). */
std::vector<int> noteSectionStarts (const Posteriorgram& notes, const NoteBuilderParams& params, std::size_t maxSections);

/**
    The onset map used in place of the onset posteriorgram: the rise of note activity over one
    and two frames (the smaller one, at least 0; frames 0 and 1 count only full rises), scaled
    so that its largest value equals the largest onset value, then raised to the onset value
    wherever that is higher. When no rise is positive anywhere the rise part is taken as 0 and
    the map equals the onset posteriorgram (negative onsets read as 0).
*/
Posteriorgram deriveOnsetMap (const Posteriorgram& onsets, const Posteriorgram& notes);

/** deriveOnsetMap() in up to maxSlices slices of the frames that `parallelFor` runs at once; the same map for any number. */
Posteriorgram deriveOnsetMap (const Posteriorgram& onsets, const Posteriorgram& notes, std::size_t maxSlices,
                              const ParallelFor& parallelFor);

/**
    Returns the events with bendBins filled: for every frame of a note, the offset in contour
    bins of the strongest Gaussian-weighted (sigma 5 bins) contour bin within 25 bins of the
    note's own bin. Windows are clipped at both ends of the contour row.
*/
std::vector<NoteEvent> attachPitchBends (std::vector<NoteEvent> events, const Posteriorgram& contour);

/** Returns the events ascending by frameBegin, then frameEnd; events equal in both keep no defined order. */
std::vector<NoteEvent> sortByFrames (std::vector<NoteEvent> events);

/** In place: empties the bends of every note that overlaps another one. Expects events sorted by frameBegin. */
void clearBendsOfOverlaps (std::vector<NoteEvent>& events);

/**
    In place: sorts, then merges each later note of the same pitch that starts before a note
    ends into that note, which takes over the later note's end (even an earlier one).
*/
void fuseSamePitchOverlaps (std::vector<NoteEvent>& events);
} // namespace tonescribe
