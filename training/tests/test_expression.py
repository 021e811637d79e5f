"""Expressive lines: slides join notes, bends stay in range and survive the MIDI file with
any bend range, and the bend error of the slices measures what it says."""

import os
import tempfile
import unittest

import numpy as np

import make_dataset
from tonescribe_data import expression, scoring
from tonescribe_data.midi_generator import Note, Track, write_track_midi
from tonescribe_data.targets import FRAMES_PER_SECOND, frame_targets, read_midi_notes


def curve_at(curve, t):
    """The semitones in force at t of a sorted (seconds, semitones) curve."""
    value = 0.0
    for when, semitones in curve:
        if when <= t:
            value = semitones
    return value


class Lines(unittest.TestCase):
    def test_slides_join_neighbours_into_one_note_that_glides_to_the_later_pitch(self):
        line = [Note(0.0, 0.5, 60, 90), Note(0.5, 1.0, 62, 90), Note(1.05, 1.6, 61, 90), Note(1.7, 2.2, 67, 90)]
        rng = np.random.default_rng(1)
        notes, curve = expression.express(rng, line, slide_share=1.0, bend_share=0.0, scoop_share=0.0,
                                          vibrato_share=0.0)
        # 62 and 61 are within two semitones of 60, 67 is not: it keeps its own attack.
        self.assertEqual([(n.start, n.end, n.pitch) for n in notes], [(0.0, 1.6, 60), (1.7, 2.2, 67)])
        self.assertAlmostEqual(curve_at(curve, 0.3), 0.0)
        self.assertAlmostEqual(curve_at(curve, 0.9), 2.0)
        self.assertAlmostEqual(curve_at(curve, 1.5), 1.0)
        self.assertAlmostEqual(curve_at(curve, 1.6), 0.0)  # back at the note-off
        self.assertAlmostEqual(curve_at(curve, 2.0), 0.0)

    def test_curves_stay_within_the_exported_bend_range_and_end_at_zero(self):
        for seed in range(20):
            with self.subTest(seed=seed):
                rng = np.random.default_rng(seed)
                piece = expression.expressive_piece(rng, 12.0, sung=seed % 2 == 0)
                for track in piece.tracks:
                    semitones = [v / 8192 * track.bend_range for _, v in track.bends]
                    self.assertLessEqual(max(map(abs, semitones), default=0.0), expression.MAX_BEND_SEMITONES + 1e-3)
                    self.assertEqual(track.bends[-1][1] if track.bends else 0, 0)
                    for a, b in zip(track.notes, track.notes[1:]):
                        self.assertLessEqual(a.end, b.start)

    def test_contour_follows_the_bend_whatever_range_the_file_sets(self):
        # A whole-tone bend written with each bend range reads back as two semitones; the note
        # stays active on its key throughout.
        for bend_range in expression.BEND_RANGES:
            with self.subTest(bend_range=bend_range):
                bends = [(0.5, expression.wheel_value(2.0, bend_range)), (1.0, 0)]
                track = Track(81, [Note(0.2, 1.0, 62, 100)], bends, bend_range)
                with tempfile.TemporaryDirectory() as folder:
                    path = os.path.join(folder, "t.mid")
                    write_track_midi(track, path)
                    notes = read_midi_notes(path)
                note, _, contour = frame_targets(notes, 100)
                bent = int(round(0.7 * FRAMES_PER_SECOND))
                self.assertEqual(int(np.argmax(contour[bent])), 3 * (64 - 21))
                self.assertTrue(np.all(note[int(round(0.2 * FRAMES_PER_SECOND)):bent + 1, 62 - 21] == 1))
                self.assertFalse(np.any(note[:, 64 - 21]))

    def test_bent_and_sung_slices_follow_the_earlier_slices(self):
        names = [make_dataset.slice_of(i)[:2] for i in range(sum(s[1] for s in make_dataset.SLICES))]
        self.assertEqual(names[0], ("doubling", "mono"))
        self.assertEqual(names[-40], ("bends", "bent"))
        self.assertEqual(names[-1], ("voice", "sung"))


class BendError(unittest.TestCase):
    def test_cents_between_the_estimated_bend_and_the_reference_curve(self):
        seconds = 20 * scoring.SECONDS_PER_FRAME
        reference = (0.0, seconds, 62, [[0.0, 0.0], [seconds / 2, 2.0]])  # up a whole tone halfway
        cases = [
            ("followed", [0] * 10 + [6] * 10, 0.0),
            ("no bend", [0] * 20, 100.0),
            ("a third of a semitone short", [0] * 10 + [5] * 10, 100 / 6),
            ("past the exported range, clipped", [0] * 10 + [18] * 10, 100.0),
        ]
        for name, bins, cents in cases:
            with self.subTest(name):
                self.assertAlmostEqual(scoring.bend_error_cents(reference, (0.0, seconds, 62, bins)), cents, places=6)

    def test_fragments_count_against_the_reference_notes(self):
        references = {"p": [(0.0, 1.0, 62, [[0.0, 0.0]]), (1.0, 2.0, 64, [])]}
        estimates = {"p": [(0.0, 0.5, 62, [0] * 43), (0.5, 1.0, 64, [0] * 43), (1.0, 2.0, 64, [])]}
        figures = scoring.bend_figures(references, estimates)
        self.assertAlmostEqual(figures["fragmentation"], 1.5)
        self.assertEqual(figures["matched_notes"], 2)
        self.assertAlmostEqual(figures["median_bend_error_cents"], 0.0)


if __name__ == "__main__":
    unittest.main()
