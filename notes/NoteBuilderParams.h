#pragma once

#include <cstdint>

namespace tonescribe
{
/** Parameters of buildNoteEvents(), passed by value. */
struct NoteBuilderParams
{
    /** Lowest onset-map value that may start a note. */
    float onsetThreshold = 0.3f;
    /** A frame whose unclaimed activity is below this counts as inactive. */
    float frameThreshold = 0.5f;
    /** A note must last more than this many frames. */
    std::int32_t minNoteFrames = 11;
    /** Replace the onset posteriorgram by the onset map derived from the rises of note activity. */
    bool deriveOnsets = true;
    /** Highest searched frequency in Hz; negative means no limit. */
    float maxFrequencyHz = -1.0f;
    /** Lowest searched frequency in Hz; negative means no limit. */
    float minFrequencyHz = -1.0f;
    /** Turn activity left over after the onset-driven pass into notes as well. */
    bool secondPass = true;
    /** 0: no bends; 1: bends, then cleared on overlapping notes; 2: bends kept. */
    std::int32_t bendMode = 0;
    /** Number of consecutive inactive frames that ends a note. */
    std::int32_t gapToleranceFrames = 11;
    /** With bends: join the notes that a bend, slide or scoop leaves behind, without an onset of
        their own, into the note they continue (joinGlides()), so that each attack gives one note. */
    bool joinGlides = false;
};
} // namespace tonescribe
