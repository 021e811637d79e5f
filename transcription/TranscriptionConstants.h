#pragma once

// The frame grid (kModelSampleRate, kHopSize) is shared with the note builder.
#include "notes/FrameTime.h"

namespace tonescribe
{
/** Constant-Q bins per feature frame and per contour row: three per semitone from 27.5 Hz. */
inline constexpr int kContourBins = 264;

/** Piano keys per note and onset row: MIDI notes 21 to 108. */
inline constexpr int kNoteBins = 88;

/** Harmonic channels per constant-Q bin in a feature frame. */
inline constexpr int kHarmonics = 8;

/** Frames between the feature frame a network call consumes and the rows it emits. */
inline constexpr int kNetworkDelayFrames = 10;

/** Floats in one feature frame: bins × harmonics, harmonic index fastest. */
inline constexpr int kFeatureFrameSize = kContourBins * kHarmonics;

/** Constant-Q bins the feature model computes per frame; harmonic h of bin b is bin b + kHarmonicShifts[h]. */
inline constexpr int kSpectrumBins = 309;

/** round(36 × log2(m)) for the harmonic multiples m = 0.5, 1, 2, 3, 4, 5, 6, 7. */
inline constexpr int kHarmonicShifts[kHarmonics] = { -36, 0, 36, 57, 72, 84, 93, 101 };
} // namespace tonescribe
