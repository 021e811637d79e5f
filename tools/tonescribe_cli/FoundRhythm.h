#pragma once

#include <cstdint>

namespace tonescribe::cli
{
/** With --tempo auto: the rhythm a file was written with, given options taking the place of what was found. */
struct FoundRhythm
{
    /** The tracker found a beat; when false the tempo is the default. */
    bool found = false;
    /** 0 (a guess) to 1 (a clear, steady beat). */
    double confidence = 0.0;
    double tempoBpm = 120.0;
    std::int32_t numerator = 4;
    std::int32_t denominator = 4;
    /** Seconds from the last bar line at or before the audio's start to its start. */
    double barOffsetSeconds = 0.0;
    /** Whether --time-signature and --bar-offset were given (they win over what was found). */
    bool timeSignatureGiven = false;
    bool barOffsetGiven = false;

    /** The first bar line at or after the audio's start, in seconds. */
    double firstBarLineSeconds() const noexcept
    {
        const double bar = numerator * (4.0 / denominator) * 60.0 / tempoBpm;
        return barOffsetSeconds > 0.0 ? bar - barOffsetSeconds : 0.0;
    }
};
} // namespace tonescribe::cli
