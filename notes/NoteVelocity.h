#pragma once

#include <cstdint>

namespace tonescribe
{
/**
    MIDI velocity of a note of the given amplitude (0..1): amplitude x 127 in single precision,
    rounded to the nearest integer with halves to even, limited to 0..127. Matches the
    conversion JUCE applies to a float velocity, so the exported file and the built-in player
    hear the same velocities.
*/
std::uint8_t noteVelocity (double amplitude) noexcept;
} // namespace tonescribe
