#pragma once

#include "notes/HostPosition.h"

#include <optional>

namespace tonescribe
{
/**
    The host's position block by block, with the gaps that some hosts leave filled in:

    - a host (an LV2 host through JUCE 7.0.5's wrapper) that gives a position only when its
      transport changes, and none on the blocks between: the last position it gave is moved on
      by every block while its transport plays;
    - a host that gives a quarter-note position and a time signature but no bar start (LV2 has
      none): the bar start is derived from them, bars counted from quarter note 0.

    One per processor; allocation-free. Audio thread.
*/
class HostPositionKeeper
{
public:
    /**
        Audio thread, once per block: takes what the host reported for this block (none when it
        reported nothing) and returns the position at the block's start, then moves the kept
        position on by the block's `numSamples` at `sampleRate`.
    */
    std::optional<HostPosition> next (const std::optional<HostPosition>& reported, int numSamples, double sampleRate) noexcept;

    /** Forgets the kept position (the host's transport is unknown again). */
    void reset() noexcept { kept.reset(); }

private:
    /** The position at the start of the next block, when the host gave one. */
    std::optional<HostPosition> kept;
};

/** The last bar start at or before `ppq`, for bars of `numerator`/`denominator` counted from quarter note 0. */
double barStartForPosition (double ppq, int numerator, int denominator) noexcept;
} // namespace tonescribe
