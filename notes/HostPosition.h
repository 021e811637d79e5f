#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace tonescribe
{
/**
    What the host's play head reported for one audio block, as plain values: each optional is
    empty when the host did not report it. The plug-in fills it from the host's position record.
*/
struct HostPosition
{
    /** Tempo in quarter notes per minute. */
    std::optional<double> bpm;
    /** Time signature as (numerator, denominator). */
    std::optional<std::pair<std::int32_t, std::int32_t>> timeSignature;
    /** Position of the last bar start on the host's time line, in quarter notes. */
    std::optional<double> ppqPositionOfLastBarStart;
    /** Position of the block's first sample, in quarter notes. */
    std::optional<double> ppqPosition;
    /** The host transport was playing. */
    bool isPlaying = false;

    bool operator== (const HostPosition&) const = default;
};
} // namespace tonescribe
