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
} // namespace tonescribe
