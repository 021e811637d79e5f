#pragma once

#include "notes/NoteEvent.h"

#include <cstdint>
#include <vector>

namespace tonescribe
{
/**
    What note building reads of a contour posteriorgram, without the posteriorgram: per frame, the
    pitch-bend offset (bendOffset()) of each of the 88 keys (MIDI 21..108), -25..25
    contour bins. 88 bytes a frame in place of a 264-float contour row; row f starts at f * 88.
*/
using PitchBendTable = std::vector<std::int8_t>;

/** The pitch-bend offset of `key` (0..87) in a contour row of `numBins` values: the bin of the
    largest Gaussian-weighted value within 25 bins of the key's bin 3 * key, less that bin. */
int bendOffset (const float* contourRow, int numBins, int key) noexcept;

/** Writes the 88 offsets of one contour row of 264 values. Any thread; allocates nothing. */
void pitchBendsOfRow (const float* contourRow, std::int8_t* offsets) noexcept;

/** attachPitchBends() with the offsets looked up in the table: the same bends, bin for bin. */
std::vector<NoteEvent> attachPitchBends (std::vector<NoteEvent> events, const PitchBendTable& table);
} // namespace tonescribe
