"""Our own synthesisers: pitch, band limit, timing, determinism, and where the data uses them."""

import unittest

import numpy as np
from scipy import signal

import make_dataset
from tonescribe_data import render, synths
from tonescribe_data.midi_generator import Note, Track, bend_value, generate_piece

SR = synths.SAMPLE_RATE


def hz(pitch: float) -> float:
    return 440.0 * 2 ** ((pitch - 69) / 12)


def spectrum_peaks(x: np.ndarray, floor_db: float = -40.0) -> list:
    """(Hz, dB below the strongest) of every spectral peak above floor_db; Blackman-Harris
    window (side lobes under -90 dB), zero-padded, parabolic interpolation."""
    n = len(x)
    spectrum = np.abs(np.fft.rfft(x * signal.get_window("blackmanharris", n), 8 * n))
    db = 20 * np.log10(spectrum / spectrum.max() + 1e-15)
    inner = db[1:-1]
    found = np.where((inner > db[:-2]) & (inner >= db[2:]) & (inner > floor_db))[0] + 1
    peaks = []
    for i in found:
        a, b, c = db[i - 1], db[i], db[i + 1]
        shift = 0.5 * (a - c) / (a - 2 * b + c) if a - 2 * b + c else 0.0
        peaks.append(((i + shift) * SR / (8 * n), b))
    return peaks


def cents(f: float, reference: float) -> float:
    return 1200 * np.log2(f / reference)


def steady(synth: synths.Synth) -> synths.Synth:
    """The synth without vibrato and noise, whose side bands and floor would hide the
    partials, and with strings that ring long enough to be measured after a bend."""
    inner = synth.params["base"] if synth.preset == "unison" else synth
    for name in ("vibrato_cents", "breath", "bow_noise", "drift_cents"):
        if name in inner.params:
            inner.params[name] = 0.0
    if inner.preset == "plucked":
        inner.params["t60"] = 3.0
    return synth


def one_note(synth, pitch, start=0.1, end=0.9, velocity=100, bends=(), seconds=1.2, seed=0):
    track = Track(0, [Note(start, end, pitch, velocity)], list(bends))
    return synth.render(track, int(seconds * SR), np.random.default_rng(seed))


class Pitch(unittest.TestCase):
    def check_spectrum(self, synth, x, f0, label):
        """The written pitch sounds, nothing sounds below it (but a registered sub-octave),
        and every partial is a harmonic (sidebands of the FM bell's ratio)."""
        peaks = spectrum_peaks(x)
        tolerance = 13.0 if synth.preset == "unison" else 5.0
        near = [(f, db) for f, db in peaks if abs(cents(f, f0)) < 50]
        self.assertTrue(near, f"{label}: no peak near {f0:.1f} Hz in {peaks[:8]}")
        f, db = max(near, key=lambda p: p[1])
        self.assertLess(abs(cents(f, f0)), tolerance, label)
        self.assertGreater(db, -30.0, label)
        inner = synth.params["base"] if synth.preset == "unison" else synth
        if inner.preset == "organ":
            bars = inner.params["drawbars"]
            allowed = synths.DRAWBAR_MULTIPLES[bars > 0]
            if inner.params["percussion"] is not None:
                allowed = np.append(allowed, inner.params["percussion"][0])
        elif inner.preset == "fm_bell":
            m = inner.params["m"]
            allowed = np.abs(1 + m * np.arange(-12, 13))
        else:
            allowed = np.arange(1, 300)
        # The string's all-pass tuning stretches the upper partials of high notes a little,
        # as stiffness does.
        spread = 0.035 if inner.preset == "plucked" else 0.015
        for f, db in peaks:
            ratio = f / f0
            self.assertTrue(np.min(np.abs(ratio / allowed - 1)) < spread,
                            f"{label}: a peak at {ratio:.4f} f0 ({db:.0f} dB), allowed {np.round(allowed[:10], 3)}")

    def test_each_preset_sounds_at_the_written_pitch(self):
        for preset in synths.PRESETS:
            for seed in range(3):
                for pitch in (40, 64, 88):
                    with self.subTest(preset=preset, seed=seed, pitch=pitch):
                        synth = steady(synths.draw_synth(np.random.default_rng(seed), preset=preset))
                        x = one_note(synth, pitch, seed=seed)
                        # The plucked string decays: take its first part.
                        window = (0.12, 0.4) if synth.name.endswith("plucked") else (0.15, 0.85)
                        self.check_spectrum(synth, x[int(window[0] * SR):int(window[1] * SR)], hz(pitch),
                                            f"{synth.name} seed {seed} pitch {pitch}")

    def test_organ_sub_octave_keeps_the_written_fundamental(self):
        synth = synths.draw_synth(np.random.default_rng(0), preset="organ")
        synth.params.update(drawbars=np.array(synths.REGISTRATIONS["sub-octave"], float), percussion=None,
                            tremolo=None)
        f0 = hz(60)
        peaks = spectrum_peaks(one_note(synth, 60)[int(0.15 * SR):int(0.85 * SR)])
        levels = {m: max((db for f, db in peaks if abs(cents(f, m * f0)) < 5), default=None) for m in (0.5, 1, 2)}
        # 16' and 8' at full, 4' four drawbar steps (12 dB) down.
        self.assertAlmostEqual(levels[0.5], 0.0, delta=0.5)
        self.assertAlmostEqual(levels[1], 0.0, delta=0.5)
        self.assertAlmostEqual(levels[2], -12.0, delta=0.5)

    def test_bends_are_followed_and_high_notes_do_not_alias(self):
        # Up two semitones from the start, down one at 0.5 s: the band limit must hold at
        # the highest bend, and the pitch must follow.
        bends = [(0.0, bend_value(2.0)), (0.5, bend_value(-1.0))]
        for preset in synths.PRESETS:
            for pitch in (60, 100, 106):
                with self.subTest(preset=preset, pitch=pitch):
                    synth = steady(synths.draw_synth(np.random.default_rng(pitch), preset=preset))
                    x = one_note(synth, pitch, end=1.0, bends=bends, seed=pitch)
                    early = (0.13, 0.4) if synth.name.endswith("plucked") else (0.2, 0.48)
                    late = (0.52, 0.7) if synth.name.endswith("plucked") else (0.55, 0.98)
                    for (a, b), semitones in ((early, 2), (late, -1)):
                        self.check_spectrum(synth, x[int(a * SR):int(b * SR)], hz(pitch + semitones),
                                            f"{synth.name} pitch {pitch}{semitones:+d}")

    def test_the_spectrum_check_sees_aliasing(self):
        # A naive sawtooth at 2637 Hz folds its fifth harmonic down to 3.36 f0.
        f0 = hz(100)
        naive = 2 * ((f0 * np.arange(SR // 2) / SR) % 1.0) - 1
        synth = synths.Synth("brass")
        with self.assertRaises(AssertionError):
            self.check_spectrum(synth, naive, f0, "naive sawtooth")


class Timing(unittest.TestCase):
    def test_silent_before_the_onset_and_after_the_release(self):
        gate = synths.MIN_GATE_S
        track = Track(0, [Note(0.2, 0.23, 64, 90), Note(0.6, 1.0, 52, 60)])
        release = int(synths.MAX_RELEASE_S * SR) + 1
        for preset in synths.PRESETS:
            for seed in range(3):
                with self.subTest(preset=preset, seed=seed):
                    x = synths.draw_synth(np.random.default_rng(seed), preset=preset).render(
                        track, int(1.5 * SR), np.random.default_rng(seed))
                    self.assertEqual(x.dtype, np.float32)
                    self.assertEqual(len(x), int(1.5 * SR))
                    self.assertTrue(np.all(x[:int(0.2 * SR)] == 0))
                    # The short note is held as long as its label stays active, then released.
                    self.assertGreater(np.abs(x[int((0.2 + gate - 0.02) * SR):int((0.2 + gate) * SR)]).max(), 1e-6)
                    self.assertTrue(np.all(x[int((0.2 + gate) * SR) + release:int(0.6 * SR)] == 0))
                    self.assertTrue(np.all(x[int(1.0 * SR) + release:] == 0))
                    self.assertTrue(np.all(np.isfinite(x)))

    def test_note_gates(self):
        short = synths.MIN_GATE_S
        cases = [  # notes (start, end, pitch), expected (start, end)
            ([(0.5, 1.0, 60)], [(0.5, 1.0)]),
            ([(0.5, 0.53, 60)], [(0.5, 0.5 + short)]),
            # The same key again soon: held only until it starts again, never less than played.
            ([(0.5, 0.53, 60), (0.6, 1.0, 60)], [(0.5, 0.6), (0.6, 1.0)]),
            ([(0.5, 0.53, 60), (0.51, 1.0, 60)], [(0.5, 509 / 960), (490 / 960, 1.0)]),
            ([(0.5, 0.55, 60), (0.6, 1.0, 62)], [(0.5, 0.5 + short), (0.6, 1.0)]),
            # Times land on the MIDI file's ticks (1/960 s).
            ([(0.1003, 0.6004, 60)], [(96 / 960, 576 / 960)]),
        ]
        for notes, expected in cases:
            with self.subTest(notes=notes):
                gates = synths.note_gates([Note(s, e, p, 80) for s, e, p in notes])
                np.testing.assert_allclose(gates, expected, atol=1e-9)

    def test_velocity_sets_the_level(self):
        for preset in synths.PRESETS:
            with self.subTest(preset=preset):
                synth = synths.draw_synth(np.random.default_rng(4), preset=preset)
                loud, soft = (np.sqrt(np.mean(one_note(synth, 60, velocity=v, seed=4) ** 2)) for v in (120, 40))
                self.assertGreater(loud, 1.5 * soft)


class Draws(unittest.TestCase):
    def test_deterministic_for_a_seed(self):
        piece = generate_piece(np.random.default_rng(3), "mix", 6.0, doubling_share=1.0)

        def rendered(seed):
            rng = np.random.default_rng(seed)
            return [synths.draw_synth(rng, program=t.program).render(t, 7 * SR, rng) for t in piece.tracks]
        first, again, other = rendered(5), rendered(5), rendered(6)
        for a, b in zip(first, again):
            np.testing.assert_array_equal(a, b)
        self.assertFalse(all(np.array_equal(a, b) for a, b in zip(first, other)))
        self.assertTrue(all(np.abs(a).max() > 0 for a in first))

    def test_presets_vary_between_draws(self):
        for preset in synths.BASE_PRESETS:
            with self.subTest(preset=preset):
                a, b = (synths.draw_synth(np.random.default_rng(s), preset=preset) for s in (1, 2))
                self.assertNotEqual(repr(a.params), repr(b.params))
                self.assertLessEqual(max(a.release, b.release), synths.MAX_RELEASE_S)


class DatasetPlayers(unittest.TestCase):
    def test_synthesisers_play_training_tracks_only(self):
        freepats = render.freepats_programs()
        counts = {}
        for split in ("train", "calibration", "validation", "slices"):
            rng, synth_rng = np.random.default_rng(1), np.random.default_rng(2)
            names = [make_dataset.choose_player(split, program % 128, rng, synth_rng, freepats)[0]
                     for program in range(400)]
            counts[split] = sum(name.startswith("synth:") for name in names)
            if split in ("validation", "slices"):
                self.assertEqual(set(names), {"musescore"})
            else:
                self.assertFalse(set(names) & {"musescore"})
        self.assertEqual(counts["calibration"], 0)
        self.assertAlmostEqual(counts["train"] / 400, make_dataset.SYNTH_SHARE, delta=0.06)

    def test_soundfont_draws_do_not_depend_on_the_synthesisers(self):
        # The piece's own generator draws the same whether a track gets a synthesiser.
        freepats = render.freepats_programs()
        states = []
        for share in (0.0, 1.0):
            rng = np.random.default_rng(7)
            players = [make_dataset.choose_player("train", p, rng, np.random.default_rng(8), freepats, share)
                       for p in (0, 24, 48)]
            self.assertEqual(all(isinstance(p[1], synths.Synth) for p in players), share == 1.0)
            states.append(rng.random())
        self.assertEqual(states[0], states[1])


if __name__ == "__main__":
    unittest.main()
