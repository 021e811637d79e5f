#pragma once

#include "notes/Posteriorgram.h"

#include <cstdint>
#include <vector>

namespace tonescribe
{
/** The rhythm found in a take: a steady grid of beats and bars that the notes can be pulled toward. */
struct BeatAnalysis
{
    /** A beat was found; when false the other fields hold the defaults (120 bpm, 4/4, a bar line at 0). */
    bool found = false;
    /** Beats per minute; the beat is counted as a quarter note. */
    double tempoBpm = 120.0;
    std::int32_t numerator = 4;
    std::int32_t denominator = 4;
    /** Seconds from the last bar line at or before the take's start to the start, 0 <= offset < one bar. */
    double barOffsetSeconds = 0.0;
    /** 0 (a guess) to 1 (a clear, steady beat that the notes line up with). */
    double confidence = 0.0;
    /** The tracked beats, in seconds from the take's start (they follow tempo changes; the grid above does not). */
    std::vector<double> beatTimes;
    /** The tracked beats that start a bar, in seconds. */
    std::vector<double> downbeatTimes;

    /** Length of one bar in seconds. */
    double barSeconds() const noexcept { return numerator * (4.0 / denominator) * 60.0 / tempoBpm; }
};

/**
    Finds tempo, beats, bar lines and time signature from the onset and note posteriorgrams
    (88 columns, MIDI 21..108, frames of 256 samples at 22050 Hz):

    - tempo from the autocorrelation of an onset envelope, weighted by a prior that prefers
      60 to 180 beats per minute, with a comb over multiples of the lag so that a beat and its
      double or half are told apart by how well the whole series lines up;
    - beat times by dynamic programming (each beat the best predecessor about one period back);
    - a steady grid fitted through the beats (its tempo is what the analysis reports);
    - the meter (3 or 4 beats to a bar) and the downbeat from where harmonic changes, bass
      notes and strong onsets recur.

    Deterministic; linear in the number of frames. Any thread.
*/
BeatAnalysis analyseBeats (const Posteriorgram& onsets, const Posteriorgram& notes);

/**
    The seconds from the last bar line at or before a take's start to its start, for a bar line
    at `downbeatSeconds` and bars of `barSeconds`: in 0 <= offset < barSeconds.
*/
double barOffsetForDownbeat (double downbeatSeconds, double barSeconds) noexcept;
} // namespace tonescribe
