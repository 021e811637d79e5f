#pragma once

#include <optional>
#include <string>

namespace tonescribe::cli
{
/**
    Why this process cannot estimate tempos, or empty when it can. aubio is loaded the first time
    this (or estimateTempo()) is called, not at start: a process that is given its tempo never
    loads aubio and the many libraries that aubio brings. Any thread.
*/
std::string tempoEstimationProblem();

/**
    The tempo of mono audio in quarter notes per minute, from the beats that aubio's beat tracker
    finds: one over the median interval between them, refined by the mean of the intervals near
    it, rounded to a tenth. None when it finds fewer than four beats (silence, a drone) or aubio
    cannot be used (see tempoEstimationProblem()). Any thread.
*/
std::optional<double> estimateTempo (const float* samples, int numSamples, double sampleRate);
} // namespace tonescribe::cli
