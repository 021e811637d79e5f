"""Frame targets read back from the generator's MIDI files."""

import os
import tempfile
import unittest

import numpy as np

from tonescribe_data import augment, midi_generator, render
from tonescribe_data.instruments import CHORDAL_FAMILIES, UNLABELLED_PROGRAMS
from tonescribe_data.midi_generator import Note, Track, bend_value, generate_piece, write_track_midi
from tonescribe_data.targets import FRAMES_PER_SECOND, MIN_ACTIVE_FRAMES, frame_targets, read_midi_notes


def frame(seconds: float) -> int:
    return int(round(seconds * FRAMES_PER_SECOND))


class Targets(unittest.TestCase):
    def targets_of(self, track: Track, frames: int = 400):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "t.mid")
            write_track_midi(track, path, channel=3)
            notes = read_midi_notes(path)
        return notes, frame_targets(notes, frames)

    def test_notes_onsets_and_contour_of_plain_notes(self):
        # A repeated key that starts again as it ends, a short note, and a high one.
        track = Track(0, [Note(0.5, 1.0, 60, 90), Note(1.0, 1.5, 60, 90), Note(2.0, 2.035, 64, 40),
                          Note(2.5, 3.0, 108, 100)])
        notes, (note, onset, contour) = self.targets_of(track)
        self.assertEqual(len(notes), 4)
        cases = [(0.5, 1.0, 60), (1.0, 1.5, 60), (2.0, 2.035, 64), (2.5, 3.0, 108)]
        for start, end, pitch in cases:
            with self.subTest(start=start, pitch=pitch):
                key = pitch - 21
                self.assertEqual(onset[frame(start), key], 1)
                self.assertTrue(np.all(note[frame(start):max(frame(end), frame(start) + 1), key] == 1))
                self.assertEqual(int(np.argmax(contour[frame(start)])), 3 * key)
        # The repeated key sounds throughout but has two onsets; nothing else is labelled.
        self.assertEqual(int(onset[:, 39].sum()), 2)
        self.assertEqual(int(onset.sum()), 4)
        self.assertEqual(note[frame(1.6):frame(1.9)].sum(), 0)
        # Softened across neighbours, peak 1 on the note's bin.
        row = contour[frame(0.7)]
        self.assertAlmostEqual(float(row[117]), 1.0, places=5)
        self.assertTrue(0.2 < row[116] < 0.9 and 0.2 < row[118] < 0.9)
        self.assertEqual(row[121], 0.0)

    def test_short_notes_stay_active_for_the_minimum_unless_the_key_starts_again(self):
        # (start, key, frames labelled active from the start, label of the frame after them)
        track = Track(0, [Note(0.5, 0.55, 60, 90),                          # alone: extended
                          Note(1.0, 1.05, 62, 90), Note(1.1, 1.4, 62, 90),  # cut at the repeat
                          Note(2.0, 2.05, 64, 90), Note(2.06, 2.5, 67, 90),  # other key: no cut
                          Note(3.0, 3.5, 65, 90)])                          # long: as played
        _, (note, onset, contour) = self.targets_of(track)
        cases = [(0.5, 60, MIN_ACTIVE_FRAMES, 0), (1.0, 62, frame(1.1) - frame(1.0), 1),
                 (2.0, 64, MIN_ACTIVE_FRAMES, 0), (3.0, 65, frame(3.5) - frame(3.0), 0)]
        for start, pitch, active, after in cases:
            with self.subTest(start=start):
                column = note[:, pitch - 21]
                first = frame(start)
                self.assertTrue(np.all(column[first:first + active] == 1))
                self.assertEqual(column[first + active], after)
        # The repeated key keeps both onsets and its second note; contour is not extended.
        self.assertEqual(int(onset[:, 62 - 21].sum()), 2)
        self.assertTrue(np.all(note[frame(1.1):frame(1.4), 62 - 21] == 1))
        self.assertEqual(note[frame(1.4) + 1, 62 - 21], 0)
        self.assertEqual(float(contour[frame(0.55) + 2].max()), 0.0)

    def test_contour_follows_pitch_bends(self):
        track = Track(65, [Note(0.5, 2.0, 69, 90)], bends=[(1.0, bend_value(1.0)), (1.5, bend_value(-2.0))])
        _, (note, _, contour) = self.targets_of(track)
        key_bin = 3 * (69 - 21)
        self.assertEqual(int(np.argmax(contour[frame(0.8)])), key_bin)
        self.assertEqual(int(np.argmax(contour[frame(1.2)])), key_bin + 3)
        self.assertEqual(int(np.argmax(contour[frame(1.8)])), key_bin - 6)
        # Note activity stays on the key that was played.
        self.assertTrue(np.all(note[frame(0.5):frame(2.0), 69 - 21] == 1))

    def test_generated_pieces_stay_in_range_and_in_length(self):
        rng = np.random.default_rng(4)
        for kind in ("mono", "poly", "mix"):
            for _ in range(5):
                piece = generate_piece(rng, kind, 10.0)
                with self.subTest(kind=kind):
                    self.assertTrue(piece.tracks)
                    self.assertLessEqual(len(piece.tracks), 1 if kind != "mix" else 4)
                    if kind == "poly":
                        self.assertIn(piece.tracks[0].program // 8, CHORDAL_FAMILIES)
                    for track in piece.tracks:
                        self.assertNotIn(track.program, UNLABELLED_PROGRAMS)
                        for n in track.notes:
                            self.assertTrue(21 <= n.pitch <= 108)
                            self.assertTrue(0.03 - 1e-9 <= n.end - n.start <= 4.0 + 1e-9)
                            self.assertLessEqual(n.end, 10.0 + 1e-9)
                    if kind == "mono":
                        notes = sorted(piece.tracks[0].notes, key=lambda n: n.start)
                        self.assertTrue(all(a.end <= b.start for a, b in zip(notes, notes[1:])))


class Doublings(unittest.TestCase):
    """The generator's doublings: which notes each form adds to a known part."""

    chord_part = Track(0, [Note(0.5, 1.0, 60, 90), Note(0.5, 1.0, 64, 90), Note(0.5, 1.0, 67, 90),
                           Note(1.0, 1.5, 62, 90), Note(1.0, 1.5, 65, 90), Note(1.0, 1.5, 69, 90)])

    @staticmethod
    def keys(track: Track) -> set:
        return {(round(n.start, 3), n.pitch) for n in track.notes}

    def test_solo_forms_add_octaves_of_the_right_voices(self):
        original = self.keys(self.chord_part)
        for form, added_from in (("top voice", {(0.5, 67), (1.0, 69)}), ("bottom voice", {(0.5, 60), (1.0, 62)}),
                                 ("octaves", original)):
            for seed in range(6):
                with self.subTest(form=form, seed=seed):
                    doubled = self.keys(midi_generator.solo_doubling(np.random.default_rng(seed), self.chord_part, form))
                    self.assertLessEqual(original, doubled)
                    shifts = {p - q for (t, p) in doubled - original for (u, q) in added_from if t == u}
                    allowed = {"top voice": {12, 24}, "bottom voice": {-12}, "octaves": {12, -12, 24, -24}}[form]
                    self.assertTrue(doubled - original)
                    # Every added note is an octave (or two) from a voice of the form, at its start.
                    for t, p in doubled - original:
                        self.assertTrue(any(t == u and p - q in allowed for u, q in added_from), (t, p))
                    self.assertTrue(shifts & allowed)

    def test_mixture_forms_double_the_melody_or_hold_a_pad(self):
        harmony = midi_generator.Harmony(np.random.default_rng(1), 8.0)
        # A line in the middle of the keyboard, where the doubling instruments can play it.
        melody = Track(73, [Note(0.5 + 0.5 * k, 0.9 + 0.5 * k, p, 90) for k, p in enumerate((62, 64, 65, 67, 69))])
        intervals = {"unison": {0}, "octave above": {12}, "bass doubles melody": {-12, -24}}
        for form in midi_generator.MIX_DOUBLINGS:
            for seed in range(4):
                with self.subTest(form=form, seed=seed):
                    track = midi_generator.mix_doubling(np.random.default_rng(seed), harmony, [melody], form, 0.5, 3.0)
                    families = midi_generator.DOUBLING_FAMILIES[form]
                    if families is not None:
                        self.assertIn(track.program // 8, families)
                    self.assertTrue(track.notes)
                    if form == "pad under melody":
                        self.assertTrue(all(n.end - n.start > 0.2 for n in track.notes))
                        continue
                    # Each added note doubles the melody note it starts with (another player:
                    # close to its onset, not on it), all by the same interval.
                    shifts = set()
                    for a in track.notes:
                        b = min(melody.notes, key=lambda n: abs(n.start - a.start))
                        self.assertLess(abs(a.start - b.start), 0.05)
                        shifts.add(a.pitch - b.pitch)
                    self.assertEqual(len(shifts), 1)
                    self.assertLessEqual(shifts, intervals[form])

    def test_organ_registrations_add_their_stops(self):
        organ = Track(19, [Note(0.5, 1.5, 60, 90)])
        for seed in range(12):
            with self.subTest(seed=seed):
                rng = np.random.default_rng(seed)
                stops = midi_generator.ORGAN_REGISTRATIONS[int(np.random.default_rng(seed).integers(
                    len(midi_generator.ORGAN_REGISTRATIONS)))]
                registered = midi_generator.registration(rng, organ)
                self.assertEqual(sorted(n.pitch for n in registered.notes), sorted([60] + [60 + s for s in stops]))

    def test_doubled_pieces_and_family_pieces_keep_to_the_rules(self):
        rng = np.random.default_rng(9)
        for kind in ("mono", "poly", "mix"):
            for _ in range(6):
                piece = generate_piece(rng, kind, 10.0, doubling_share=1.0)
                with self.subTest(kind=kind):
                    self.assertLessEqual(len(piece.tracks), 1 if kind != "mix" else 5)
                    for track in piece.tracks:
                        self.assertNotIn(track.program, UNLABELLED_PROGRAMS)
                        starts = [(n.pitch, n.start, n.end) for n in track.notes]
                        for n in track.notes:
                            self.assertTrue(21 <= n.pitch <= 108)
                        # No key of a track sounds twice at once.
                        starts.sort()
                        for a, b in zip(starts, starts[1:]):
                            if a[0] == b[0]:
                                self.assertLessEqual(a[2], b[1])
        for name, family in midi_generator.SLICE_FAMILIES.items():
            for kind in (("mono",) if family == 7 else ("mono", "poly")):
                with self.subTest(family=name, kind=kind):
                    piece = generate_piece(rng, kind, 8.0, family=family)
                    self.assertEqual({t.program // 8 for t in piece.tracks}, {family})


class SynthControls(unittest.TestCase):
    """The envelope and tone offsets written into a track's MIDI file."""

    track = Track(0, [Note(0.2, 1.2, 60, 100), Note(1.4, 1.9, 67, 100)], bends=[(1.5, bend_value(1.0)), (1.8, 0)])

    def written_with(self, offsets: dict, read):
        """read(path) of the track's MIDI file written with the offsets."""
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "t.mid")
            write_track_midi(self.track, path, controls=augment.nrpn_controls(offsets))
            return read(path)

    def render_with(self, offsets: dict):
        return self.written_with(offsets, lambda path: render.render(path, render.TRAINING_FONTS["fluidr3"]))

    def test_labels_and_bend_range_are_untouched(self):
        plain = self.written_with({}, read_midi_notes)
        moved = self.written_with({"attack": 1800.0, "release": -1800.0, "cutoff": -3000.0}, read_midi_notes)
        self.assertEqual([(n.start, n.end, n.pitch) for n in plain], [(n.start, n.end, n.pitch) for n in moved])
        # The NRPN data entry must not be read as the bend range: a whole tone stays a whole tone.
        self.assertEqual([n.bend_semitones for n in moved], [[0.0], [0.0, 1.0, 0.0]])

    def test_the_synthesiser_takes_the_offsets(self):
        plain = self.render_with({})
        slow = self.render_with({"attack": 6000.0})
        dark = self.render_with({"cutoff": -3000.0})
        start = int(0.2 * render.SAMPLE_RATE)
        first = slice(start, start + int(0.05 * render.SAMPLE_RATE))
        self.assertLess(np.sqrt(np.mean(slow[first] ** 2)), 0.3 * np.sqrt(np.mean(plain[first] ** 2)))

        def high_share(x):
            spectrum = np.abs(np.fft.rfft(x[start:start + render.SAMPLE_RATE // 2])) ** 2
            return spectrum[len(spectrum) // 4:].sum() / spectrum.sum()
        self.assertLess(high_share(dark), 0.5 * high_share(plain))


if __name__ == "__main__":
    unittest.main()
