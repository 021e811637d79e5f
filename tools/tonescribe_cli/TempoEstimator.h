#pragma once

#include <optional>

namespace tonescribe::cli
{
/** Whether this build can estimate tempos (it was linked with aubio). */
bool canEstimateTempo() noexcept;

/**
    The tempo of mono audio in quarter notes per minute, from the beats that aubio's beat tracker
    finds: one over the median interval between them, refined by the mean of the intervals near
    it, rounded to a tenth. None when it finds fewer than four
    beats (silence, a drone) or the build has no aubio.
*/
std::optional<double> estimateTempo (const float* samples, int numSamples, double sampleRate);
} // namespace tonescribe::cli
