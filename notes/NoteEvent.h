#pragma once

#include <cstdint>
#include <vector>

namespace tonescribe
{
/** One transcribed note. Frames are on the model's grid (see FrameTime.h). */
struct NoteEvent
{
    /** Start in seconds from the start of the recording. */
    double timeBegin = 0.0;
    /** End in seconds. */
    double timeEnd = 0.0;
    /** First frame of the note. */
    std::int32_t frameBegin = 0;
    /** Frame after the last frame of the note (exclusive). */
    std::int32_t frameEnd = 0;
    /** MIDI note number, 21..108 when built. */
    std::int32_t midiNote = 0;
    /** Mean activity of the note's frames, 0..1. */
    double amplitude = 0.0;
    /** Empty, or one pitch deviation per frame from frameBegin in contour bins (thirds of a semitone), -25..+25. */
    std::vector<std::int32_t> bendBins;

    bool operator== (const NoteEvent&) const = default;
};
} // namespace tonescribe
