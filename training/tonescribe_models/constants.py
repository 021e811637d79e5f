"""Fixed shapes of the transcription models, shared by the feature graph and the network."""

import math

SAMPLE_RATE = 22050
HOP_SIZE = 256

BINS_PER_OCTAVE = 36
MIN_FREQUENCY_HZ = 27.5
OCTAVES = 9
# Nine octaves give 324 bins; the lowest 15 fall below A0 and are dropped.
DROPPED_LOW_BINS = 15
CQT_BINS = OCTAVES * BINS_PER_OCTAVE - DROPPED_LOW_BINS  # 309

FILTER_TAPS = 256
# Top-octave filter k sits at bin TOP_OCTAVE_FIRST_BIN + k of the 309 kept bins.
TOP_OCTAVE_FIRST_BIN = CQT_BINS - BINS_PER_OCTAVE  # 273
Q_FACTOR = 1.0 / (2.0 ** (1.0 / BINS_PER_OCTAVE) - 1.0)

CONTOUR_BINS = 264
NOTE_BINS = 88
HARMONICS = 8
# round(36 * log2(m)) for the harmonic multiples m = 0.5, 1, 2, ..., 7.
HARMONIC_SHIFTS = (-36, 0, 36, 57, 72, 84, 93, 101)
assert HARMONIC_SHIFTS == tuple(
    round(BINS_PER_OCTAVE * math.log2(m)) for m in (0.5, 1, 2, 3, 4, 5, 6, 7))

LEVEL_FLOOR_POWER = 1e-10  # -100 dB
NETWORK_PADDING_FRAMES = 10


def frame_count(num_samples: int) -> int:
    """Feature frames for num_samples input samples: one per hop, the first centred on sample 0."""
    return num_samples // HOP_SIZE + 1


def bin_frequency(b: float) -> float:
    """Centre frequency in Hz of CQT bin b (bin 3n is MIDI note 21 + n)."""
    return MIN_FREQUENCY_HZ * 2.0 ** (b / BINS_PER_OCTAVE)


def filter_length(frequency_hz: float) -> int:
    """Window length in samples at the model rate that gives a constant Q at frequency_hz."""
    return math.ceil(Q_FACTOR * SAMPLE_RATE / frequency_hz)
