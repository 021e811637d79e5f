#pragma once

#include <cstdint>

namespace tonescribe
{
/** Sample rate of the audio the models see, in Hz. */
inline constexpr int kModelSampleRate = 22050;
/** Samples per posteriorgram frame. */
inline constexpr int kHopSize = 256;

/** Start of a frame in seconds. The product stays in integers so that equal frames give bit-equal times. */
constexpr double frameToSeconds (std::int64_t frame) noexcept
{
    return static_cast<double> (frame * kHopSize) / static_cast<double> (kModelSampleRate);
}
} // namespace tonescribe
