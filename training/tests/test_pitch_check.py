"""The check that a rendered note sounds at its written pitch."""

import unittest

import numpy as np

from tonescribe_data.pitch_check import off_pitch

RATE = 22050


def tone(frequency: float, amplitudes) -> np.ndarray:
    t = np.arange(int(0.8 * RATE)) / RATE
    return sum(a * np.sin(2 * np.pi * (k + 1) * frequency * t) for k, a in enumerate(amplitudes))


class OffPitch(unittest.TestCase):
    def test_verdicts(self):
        c4 = 440.0 * 2 ** (-9 / 12)
        decaying = [0.8 ** k for k in range(8)]
        cases = [
            ("harmonic tone on the key", tone(c4, decaying), None),
            # Odd harmonics only (a clarinet) or a weak fundamental still sound at the key.
            ("odd harmonics only", tone(c4, [1, 0, 0.5, 0, 0.3, 0, 0.2]), None),
            ("weak fundamental", tone(c4, [0.05, 1, 0.8, 0.6, 0.4]), None),
            # A 16-foot stop: a series an octave below, louder than the key's own.
            ("series an octave below", tone(c4, decaying) + tone(c4 / 2, [2 * a for a in decaying]), "lower"),
            # The key's frequency and its odd multiples missing: it sounds an octave up.
            ("series an octave above", tone(2 * c4, decaying), "upper"),
            ("silence", np.zeros(int(0.8 * RATE)), None),
        ]
        for name, samples, expected in cases:
            with self.subTest(name):
                self.assertEqual(off_pitch(samples, RATE, 60), expected)


if __name__ == "__main__":
    unittest.main()
