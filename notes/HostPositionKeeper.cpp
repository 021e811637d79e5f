/*
 * Each call returns a snapshot of the kept position, then advances the kept one, so a block
 * without a usable report gets the estimate left by the call before. A usable report replaces that
 * estimate whole, fields it lacks included. Calls must therefore follow the blocks in order.
 */
#include "HostPositionKeeper.h"

#include <cmath>

namespace tonescribe
{
namespace
{
/** A position that carries none of what the rhythm needs counts as no report. */
bool carriesTime (const HostPosition& position) noexcept
{
    return position.bpm.has_value() || position.ppqPosition.has_value() || position.timeSignature.has_value();
}

double barLength (const std::pair<std::int32_t, std::int32_t>& signature) noexcept
{
    // In quarter notes: 6/8 gives 6 * 4.0 / 8 = 3.
    return signature.first * 4.0 / signature.second;
}
} // namespace

double barStartForPosition (double ppq, int numerator, int denominator) noexcept
{
    if (numerator < 1 || denominator < 1)
        return ppq;
    // Flooring also holds before zero: in 4/4, ppq -1 gives bar start -4.
    const double bar = numerator * 4.0 / denominator;
    // A position a rounding error before a bar line belongs to that bar.
    return std::floor (ppq / bar + 1.0e-9) * bar;
}

std::optional<HostPosition> HostPositionKeeper::next (const std::optional<HostPosition>& reported, int numSamples,
                                                      double sampleRate) noexcept
{
    if (reported.has_value() && carriesTime (*reported))
    {
        kept = reported;
        if (! kept->ppqPositionOfLastBarStart && kept->ppqPosition && kept->timeSignature)
            kept->ppqPositionOfLastBarStart =
                barStartForPosition (*kept->ppqPosition, kept->timeSignature->first, kept->timeSignature->second);
    }
    else if (! kept.has_value())
    {
        return reported;
    }

    // Copied before the advance below, which would otherwise shift the result one block late.
    const auto atBlockStart = kept;
    if (kept->isPlaying && kept->ppqPosition && kept->bpm && sampleRate > 0.0 && numSamples > 0)
    {
        *kept->ppqPosition += numSamples / sampleRate * (*kept->bpm / 60.0);
        // A zero numerator would make the bar length 0, and the loop below would never end.
        if (kept->ppqPositionOfLastBarStart && kept->timeSignature && kept->timeSignature->first > 0 &&
            kept->timeSignature->second > 0)
        {
            const double bar = barLength (*kept->timeSignature);
            // Loops because one block may cross several short bars.
            while (*kept->ppqPosition >= *kept->ppqPositionOfLastBarStart + bar - 1.0e-9)
                *kept->ppqPositionOfLastBarStart += bar;
        }
    }
    return atBlockStart;
}
} // namespace tonescribe
