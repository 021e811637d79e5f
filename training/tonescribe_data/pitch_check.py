"""Does a rendered note sound at its written pitch?

Some soundfont instruments do not: organs with a strong 16-foot stop put a whole
harmonic series an octave below the key, bells and some percussion have no partial
at the key's frequency, and a few patches sound an octave off. Labelled at the
written key, such renders teach the network to place notes an octave away from the
series it sees, which is the commonest false note there is. The training split
leaves them out (see find_off_pitch.py); the validation split keeps every program.
"""

import numpy as np

# Energy on the half-integer multiples of the key's frequency (a series an octave
# below) against the energy on its harmonics, above which the render sounds lower.
LOWER_SERIES_RATIO = 0.3
# Energy on the odd harmonics against the even ones, below which the key's own
# frequency is missing and the render sounds an octave higher.
ODD_HARMONICS_RATIO = 0.05
HARMONICS = 8


def _peak_energy(spectrum, frequencies, f):
    band = (frequencies > f * 0.985) & (frequencies < f * 1.015)
    return float(spectrum[band].max()) ** 2 if band.any() else 0.0


def off_pitch(samples: np.ndarray, sample_rate: int, midi_note: int):
    """'lower', 'upper' or None (on pitch, or silent) for a stretch of a sustained note."""
    samples = np.asarray(samples, np.float64)
    if len(samples) < 1024 or np.abs(samples).max() < 1e-4:
        return None
    size = 8 * len(samples)  # fine bins, so each 3 % band holds several
    spectrum = np.abs(np.fft.rfft(samples * np.hanning(len(samples)), size))
    frequencies = np.fft.rfftfreq(size, 1.0 / sample_rate)
    f0 = 440.0 * 2.0 ** ((midi_note - 69) / 12.0)
    harmonics = [_peak_energy(spectrum, frequencies, k * f0) for k in range(1, HARMONICS + 1)
                 if k * f0 < sample_rate / 2]
    below = [_peak_energy(spectrum, frequencies, (k - 0.5) * f0) for k in range(1, 5)]
    if sum(below) > LOWER_SERIES_RATIO * sum(harmonics):
        return "lower"
    if sum(harmonics[0::2]) < ODD_HARMONICS_RATIO * sum(harmonics[1::2]):
        return "upper"
    return None
