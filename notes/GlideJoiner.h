#pragma once

#include "notes/NoteEvent.h"
#include "notes/Posteriorgram.h"

#include <cstdint>
#include <vector>

namespace tonescribe
{
/** Widest bend a joined note may carry, in contour bins: the ±4 semitones of the exported pitch wheel. */
constexpr std::int32_t kMaxJoinedBendBins = 12;
/** Most frames of silence between a note and the glide that continues it. */
constexpr std::int32_t kMaxGlideGapFrames = 5;
/** Largest pitch step, in contour bins, between a note's last frame and the glide's first frame that still
    counts as one continuous pitch; one bin more for every frame of gap between them. */
constexpr std::int32_t kMaxGlideStepBins = 2;

/**
    One note per attack: returns the events (with their bends, sorted by frames) where every note
    that starts without an attack of its own, while or just after an earlier note sounds and at the
    pitch where that note's bend has taken it, is joined into that earlier note as part of its
    bend. Such notes are what a bend, a slide or a scoop leaves behind when the pitch moves from
    key to key.

    A note B is joined into an earlier note A (A.frameBegin < B.frameBegin) when all of these hold:
    - no attack: the onset posteriorgram at B's key stays below `onsetThreshold` from the frame
      before B's first frame to the frame after it; or, where it reaches it, the pitch slides into
      B, moving at most kMaxGlideStepBins from frame to frame in A's last six frames before B and
      B's first three. The onset detector fires where a slide arrives at a key as strongly as at
      a new attack; a new attack leaps to its pitch at once;
    - B starts while A sounds or at most kMaxGlideGapFrames frames after A ends;
    - the pitch is continuous: A's pitch (key plus bend) in its last frame before B starts and B's
      pitch in its first frame differ by at most kMaxGlideStepBins contour bins, plus one for
      every frame between A's end and B's start;
    - the pitch glides: in two of A's last four frames before B it lies two bins or more from
      A's key; or B, on another key, lies between the two keys (a bin or more from each) in two
      of its first four frames, having begun halfway through the glide; or B, on A's key, follows
      a bend of A that left the key within its last twelve frames and came back. A note that
      restarts or steps to the next key is not joined;
    - where A sounds beside B for more than four frames, A's pitch lies within a bin of B's in at
      least half of those frames: A followed the bend, it is not another voice;
    - B's pitch stays within kMaxJoinedBendBins of A's key in every frame of B: past the
      exported bend range a glide becomes a new note.
    Of several such A, the one whose pitch lies nearest B's wins (then the later one). A then ends
    where the later of the two ends; from B's first frame to B's last its bend is B's pitch
    measured from A's key, the frames between them are bridged by a straight line, and its
    amplitude is the frame-weighted mean of both. Notes are taken in order of their start, so a
    chain of fragments joins into its first note. Events without bends are never joined or
    changed. Runs on the caller's thread and keeps no state.
*/
std::vector<NoteEvent> joinGlides (std::vector<NoteEvent> events, const Posteriorgram& onsets, float onsetThreshold);
} // namespace tonescribe
