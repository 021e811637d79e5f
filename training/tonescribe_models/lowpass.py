"""The half-band low-pass filter that halves the sample rate between CQT octaves."""

import numpy as np

TAPS = 256
# Kaiser beta 5.2 balances the two edges of the narrow transition band: ripple
# under 0.01 dB up to 0.24 fs and more than 41 dB of rejection from 0.256 fs.
KAISER_BETA = 5.2
CUTOFF = 0.25  # of the input rate; a windowed sinc is 6 dB down there


def design_lowpass() -> np.ndarray:
    """Symmetric 256-tap windowed-sinc low-pass, float64, unity gain at DC."""
    centred = np.arange(TAPS) - (TAPS - 1) / 2.0
    taps = 2.0 * CUTOFF * np.sinc(2.0 * CUTOFF * centred) * np.kaiser(TAPS, KAISER_BETA)
    return taps / taps.sum()


def magnitude_response_db(taps: np.ndarray, frequencies: np.ndarray) -> np.ndarray:
    """Magnitude in dB at the given frequencies, in units of the filter's input rate."""
    phases = np.exp(-2j * np.pi * np.outer(frequencies, np.arange(len(taps))))
    return 20.0 * np.log10(np.abs(phases @ taps))
