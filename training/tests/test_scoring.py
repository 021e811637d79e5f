"""The note scores' matching of ends."""

import unittest

import numpy as np

from tonescribe_data import scoring


class OffsetErrors(unittest.TestCase):
    def test_ends_of_notes_matched_on_onset_and_pitch(self):
        reference = [(0.0, 1.0, 60), (2.0, 2.5, 62), (5.0, 5.2, 64)]
        # The first two end late and early; the third starts too late to match; 70 is no reference.
        estimate = [(0.01, 1.1, 60), (2.02, 2.4, 62), (5.08, 5.2, 64), (3.0, 4.0, 70)]
        errors = scoring.end_errors(*scoring.match(reference, estimate, False))
        np.testing.assert_allclose(errors[np.argsort(errors[:, 0])], [[0.5, -0.1], [1.0, 0.1]], atol=1e-9)

    def test_nothing_to_match(self):
        cases = (([], [(0.0, 1.0, 60)]), ([(0.0, 1.0, 60)], []), ([(0.0, 1.0, 60)], [(0.5, 1.0, 60)]))
        for reference, estimate in cases:
            with self.subTest(reference=reference, estimate=estimate):
                self.assertEqual(scoring.end_errors(*scoring.match(reference, estimate, False)).shape, (0, 2))
