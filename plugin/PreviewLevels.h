#pragma once

#include "notes/NoteEvent.h"
#include "notes/NoteVelocity.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tonescribe::preview
{
/** Gain of one voice of the built-in synthesiser at full velocity, before the match below. */
inline constexpr double kVoiceGain = 0.25;
/** RMS of the voice's waveform sin x + 0.6 sin 2x - 0.4 sin 3x, and its envelope's sustain. */
inline constexpr double kWaveformRms = 0.8718, kSustain = 0.9;
/** The synthesiser is never made louder than its own level nor quieter than 40 dB below it. */
inline constexpr double kMinMatchGain = 0.01, kMaxMatchGain = 1.0;

/** RMS of `numSamples` samples. */
inline double rms (const float* samples, int numSamples) noexcept
{
    double sum = 0.0;
    for (int i = 0; i < numSamples; ++i)
        sum += static_cast<double> (samples[i]) * samples[i];
    return numSamples > 0 ? std::sqrt (sum / numSamples) : 0.0;
}

/**
    The RMS the synthesiser gives the notes over a take of `durationSeconds`: the power of each
    note's sustained voice (its velocity from the note's amplitude), over the time it sounds.
*/
inline double synthRms (const std::vector<NoteEvent>& notes, double durationSeconds) noexcept
{
    if (! (durationSeconds > 0.0))
        return 0.0;
    double energy = 0.0;
    for (const auto& note : notes)
    {
        const auto velocity = noteVelocity (note.amplitude) / 127.0;
        const auto level = kVoiceGain * velocity * kWaveformRms * kSustain;
        energy += level * level * std::max (0.0, note.timeEnd - note.timeBegin);
    }
    return std::sqrt (energy / durationSeconds);
}

/**
    The gain that brings the synthesiser to the source's loudness (both as RMS), so that at equal
    level settings the two sound about equally loud; 1 when either is silent.
*/
inline double matchGain (double sourceRms, double synthRmsValue) noexcept
{
    if (! (sourceRms > 0.0) || ! (synthRmsValue > 0.0))
        return kMaxMatchGain;
    return std::clamp (sourceRms / synthRmsValue, kMinMatchGain, kMaxMatchGain);
}
} // namespace tonescribe::preview
