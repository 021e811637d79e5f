"""The training losses' weighting of the cells where overtones of sounding notes lie."""

import unittest

import torch

import train


def active_at(bins: int, *indices: int) -> torch.Tensor:
    active = torch.zeros(1, 1, bins, dtype=torch.bool)
    active[0, 0, list(indices)] = True
    return active


class HarmonicShadow(unittest.TestCase):
    def test_cells_at_harmonic_intervals(self):
        # (bins, per semitone, active cells): the shadowed cells
        cases = [
            ((88, 1, (40,)), {16, 28, 52, 59, 64, 68, 71, 74}),
            # Intervals that leave the keyboard are dropped, not wrapped round.
            ((88, 1, (80,)), {56, 68}),
            ((88, 1, (5,)), {17, 24, 29, 33, 36, 39}),
            # A sounding note is never a silent cell, whatever lies below it.
            ((88, 1, (40, 52)), {16, 28, 59, 64, 68, 71, 74, 76, 80, 83, 86}),
            ((264, 3, (120,)), {48, 84, 156, 177, 192, 204, 213, 222}),
        ]
        for (bins, per_semitone, indices), expected in cases:
            with self.subTest(indices=indices, per_semitone=per_semitone):
                shadow = train.harmonic_shadow(active_at(bins, *indices), per_semitone)
                self.assertEqual(set(shadow[0, 0].nonzero().flatten().tolist()), expected)

    def test_loss_weighs_shadowed_cells_only_on_notes_and_contour(self):
        class Fixed(torch.nn.Module):
            """Right everywhere (key 40 sounds, nothing else) but for one confident false cell."""

            def __init__(self, cell: int):
                super().__init__()
                self.cell = cell

            def forward(self, levels, inside, train_affine):
                def logits(bins):
                    x = torch.full((1, levels.shape[1], bins), -20.0)
                    x[..., 40 * bins // 88] = 20.0
                    x[..., self.cell * bins // 88] = 4.0
                    return x
                return logits(264), logits(88), logits(88)

        frames = 8
        note = torch.zeros(1, frames, 88)
        note[..., 40] = 1.0
        contour = torch.zeros(1, frames, 264)
        contour[..., 120] = 1.0
        batch = (torch.zeros(1, frames, 309), torch.ones(1, frames), torch.ones(1, frames),
                 contour, note, note.clone())
        # The octave above a lone note has a weight of its own (OctaveAbove); here it is the
        # harmonic weight, as every other shadowed cell's.
        harmonic = train.HARMONIC_NEGATIVE_WEIGHT
        on_octave = train.losses(Fixed(52), batch, octave_weight=harmonic)
        elsewhere = train.losses(Fixed(50), batch, octave_weight=harmonic)
        # The same false cell costs HARMONIC_NEGATIVE_WEIGHT times more an octave above
        # the sounding note; onsets have no such weighting.
        for head in ("note", "contour"):
            with self.subTest(head=head):
                ratio = float(on_octave[head]) / float(elsewhere[head])
                self.assertAlmostEqual(ratio, train.HARMONIC_NEGATIVE_WEIGHT, places=3)
        self.assertAlmostEqual(float(on_octave["onset"]), float(elsewhere["onset"]), places=6)

    def test_a_doubled_note_is_taught_as_a_note(self):
        """Key 40 sounds, and key 59 a twelfth above it (its third harmonic; 40 is no
        harmonic interval from 59): both are positives, 59 weighted DOUBLED_POSITIVE_WEIGHT.
        A model unsure of each sounding key in turn pays in proportion to the key's weight."""
        frames = 8
        note = torch.zeros(1, frames, 88)
        note[..., [40, 59]] = 1.0
        contour = torch.zeros(1, frames, 264)
        contour[..., [120, 177]] = 1.0
        batch = (torch.zeros(1, frames, 309), torch.ones(1, frames), torch.ones(1, frames),
                 contour, note, torch.zeros(1, frames, 88))

        class Unsure(torch.nn.Module):
            def __init__(self, key: int):
                super().__init__()
                self.key = key

            def forward(self, levels, inside, train_affine):
                def logits(bins, target):
                    x = torch.where(target[0] > 0.5, 20.0, -20.0)[None].clone()
                    x[..., self.key * bins // 88] = 0.0
                    return x
                return logits(264, contour), logits(88, note), torch.full((1, frames, 88), -20.0)

        doubled, lower = train.losses(Unsure(59), batch), train.losses(Unsure(40), batch)
        expected = {"note": train.DOUBLED_POSITIVE_WEIGHT / train.NOTE_POSITIVE_WEIGHT,
                    "contour": train.DOUBLED_POSITIVE_WEIGHT}
        for head, ratio in expected.items():
            with self.subTest(head=head):
                self.assertAlmostEqual(float(doubled[head]) / float(lower[head]), ratio, places=3)
        # Without the weighting the doubled key costs what any sounding key costs.
        plain = train.losses(Unsure(59), batch, doubled_weight=0.0)
        self.assertAlmostEqual(float(plain["note"]), float(lower["note"]), places=5)


class ReleaseTail(unittest.TestCase):
    def test_cells_after_a_note_ends(self):
        # Key 3 sounds in frames 2..4 and again from 9: its tail is frames 5..8 (cut short by
        # the restrike), key 7 sounds in frame 20 only: its tail reaches RELEASE_FRAMES on.
        active = torch.zeros(1, 30, 10, dtype=torch.bool)
        active[0, 2:5, 3] = True
        active[0, 9:12, 3] = True
        active[0, 20, 7] = True
        tail = train.release_tail(active)
        self.assertEqual(tail[0, :, 3].nonzero().flatten().tolist(),
                         [5, 6, 7, 8] + list(range(12, 12 + train.RELEASE_FRAMES)))
        self.assertEqual(tail[0, :, 7].nonzero().flatten().tolist(), list(range(21, 21 + train.RELEASE_FRAMES)))
        self.assertEqual(int(tail.sum()), 4 + 2 * train.RELEASE_FRAMES)

    def test_weighs_a_lingering_note_only_on_notes(self):
        """Key 40 sounds in frames 0..3; a model that holds it one frame too long pays the
        release weight for that frame on the note head, and nothing more on the others."""
        frames = 12
        note = torch.zeros(1, frames, 88)
        note[0, :4, 40] = 1.0
        contour = torch.zeros(1, frames, 264)
        contour[0, :4, 120] = 1.0
        batch = (torch.zeros(1, frames, 309), torch.ones(1, frames), torch.ones(1, frames),
                 contour, note, torch.zeros(1, frames, 88))

        class Lingering(torch.nn.Module):
            def forward(self, levels, inside, train_affine):
                def logits(target):
                    x = torch.where(target[0] > 0.5, 20.0, -20.0)[None].clone()
                    x[0, 4, 40 * target.shape[-1] // 88] = 2.0
                    return x
                return logits(contour), logits(note), torch.full((1, frames, 88), -20.0)

        plain = train.losses(Lingering(), batch)
        weighted = train.losses(Lingering(), batch, release_weight=3.0)
        self.assertAlmostEqual(float(weighted["note"]) / float(plain["note"]), 3.0, places=3)
        self.assertAlmostEqual(float(weighted["contour"]), float(plain["contour"]), places=6)


class OctaveAbove(unittest.TestCase):
    def test_weighs_the_octave_above_a_lone_note_only(self):
        """Frames 0..3: key 40 alone; frames 4..7: keys 40 and 45. A false cell at key 52 (an
        octave above 40) costs octave_weight where 40 sounds alone, the harmonic weight where
        it does not; the same false cell at key 50 is weighed as before."""
        frames = 8
        note = torch.zeros(1, frames, 88)
        note[0, :, 40] = 1.0
        note[0, 4:, 45] = 1.0
        contour = torch.zeros(1, frames, 264)
        contour[0, :, 120] = 1.0
        contour[0, 4:, 135] = 1.0
        batch = (torch.zeros(1, frames, 309), torch.ones(1, frames), torch.ones(1, frames),
                 contour, note, torch.zeros(1, frames, 88))

        class FalseCell(torch.nn.Module):
            def __init__(self, key: int, frame_range: slice):
                super().__init__()
                self.key, self.frame_range = key, frame_range

            def forward(self, levels, inside, train_affine):
                def logits(target):
                    x = torch.where(target[0] > 0.5, 20.0, -20.0)[None].clone()
                    x[0, self.frame_range, self.key * target.shape[-1] // 88] = 2.0
                    return x
                return logits(contour), logits(note), torch.full((1, frames, 88), -20.0)

        heavy = 12.0
        for key, frame_range, expected in [(52, slice(0, 4), heavy / train.HARMONIC_NEGATIVE_WEIGHT),
                                           (52, slice(4, 8), 1.0), (50, slice(0, 4), 1.0)]:
            model = FalseCell(key, frame_range)
            plain = train.losses(model, batch, octave_weight=train.HARMONIC_NEGATIVE_WEIGHT)
            weighted = train.losses(model, batch, octave_weight=heavy)
            for head in ("note", "contour"):
                with self.subTest(key=key, frames=frame_range, head=head):
                    self.assertAlmostEqual(float(weighted[head]) / float(plain[head]), expected, places=3)
