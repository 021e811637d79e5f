"""The PyTorch feature graph against values worked out from its definition."""

import unittest

import numpy as np
import torch
import torch.nn.functional as F

from tonescribe_models import constants as c
from tonescribe_models.cqt import BANK_FIRST_TAP, BANK_TAPS, ConstantQ, bin_factors, filter_bank
from tonescribe_models.features import FeatureModel, harmonic_stack, normalize_levels
from tonescribe_models.lowpass import design_lowpass, magnitude_response_db
from tonescribe_models.onnx_export import mapped_levels, stacked_frames
from tonescribe_models.padding import reflect_pad

from tests.reference_cqt import reference_constant_q
from tests.support import midi_frequency, noise, sine, sine_sweep


def features(model, samples: np.ndarray) -> np.ndarray:
    with torch.no_grad():
        return model(torch.from_numpy(samples).view(1, -1, 1))[0].numpy()


def in_range_mask() -> np.ndarray:
    """[264, 8], True where bin b + shift h lies inside the 309 CQT bins."""
    bins = np.arange(c.CONTOUR_BINS)[:, None] + np.array(c.HARMONIC_SHIFTS)[None, :]
    return (bins >= 0) & (bins < c.CQT_BINS)


class FrameCount(unittest.TestCase):
    def test_frames_per_length(self):
        model = FeatureModel().eval()
        k = 100
        for num_samples, frames in ((22050, 87), (256 * k, k + 1), (256 * k + 255, k + 1), (2304, 10)):
            with self.subTest(num_samples=num_samples):
                self.assertEqual(c.frame_count(num_samples), frames)
                self.assertEqual(features(model, noise(num_samples)).shape, (frames, 264, 8))


class ConstantQPeaks(unittest.TestCase):
    def test_sine_at_each_note_peaks_on_its_bin(self):
        # Four seconds reach the 2.5 s reach of the lowest filters at the centre frame.
        num_samples = 4 * c.SAMPLE_RATE
        centre = c.frame_count(num_samples) // 2
        cqt = ConstantQ()
        notes = (21, 22, 24, 33, 36, 45, 48, 57, 60, 64, 69, 72, 81, 84, 93, 96, 100, 105, 107, 108)
        for note in notes:
            with self.subTest(note=note):
                with torch.no_grad():
                    spectrum = cqt(torch.from_numpy(sine(midi_frequency(note), num_samples)).view(1, -1))
                self.assertEqual(int(spectrum[0, :, centre].argmax()), 3 * (note - 21))

    def test_bank_and_factors(self):
        real, imag = filter_bank()
        magnitude = np.hypot(real, imag)
        np.testing.assert_allclose(magnitude.sum(axis=1), 1.0, rtol=1e-12)
        lengths = (magnitude > 0).sum(axis=1)
        # Periodic Hann: the first tap of each window is zero, so L - 1 taps are non-zero.
        self.assertEqual((lengths[0] + 1, lengths[-1] + 1), (216, 110))
        self.assertEqual(int(magnitude[0].argmax()), 128)
        self.assertEqual(imag[:, 128].tolist(), [0.0] * 36)
        factors = bin_factors()
        self.assertEqual(len(factors), 309)
        self.assertAlmostEqual(factors[0], 203.09, places=2)
        self.assertAlmostEqual(factors[308], 10.49, places=2)


class FastGraphMatchesDefinition(unittest.TestCase):
    """The blocked convolutions and matrix products compute the defining convolutions' sums."""

    def test_same_transform_in_float64(self):
        cqt = ConstantQ().double()
        impulse = np.zeros(25600, np.float32)
        impulse[12345] = 1.0
        # 2304 and 6000 give lowest octaves far shorter than their reflection; 256 k + 255
        # leaves a partial block at every rate.
        for num_samples in (2304, 6000, 22050, 25600, 25855, 100001):
            signals = {"noise": noise(num_samples), "sweep": sine_sweep(num_samples),
                       "silence": np.zeros(num_samples, np.float32)}
            if num_samples == 25600:
                signals["impulse"] = impulse
            for name, samples in signals.items():
                with self.subTest(num_samples=num_samples, signal=name):
                    batch = torch.from_numpy(np.stack([samples, samples[::-1].copy()])).double()
                    with torch.no_grad():
                        fast, reference = cqt(batch), reference_constant_q(cqt, batch)
                    self.assertEqual(fast.shape, (2, c.CQT_BINS, c.frame_count(num_samples)))
                    np.testing.assert_allclose(fast.numpy(), reference.numpy(), rtol=1e-9, atol=1e-12)

    def test_float32_features_agree(self):
        model = FeatureModel(1.081165, -0.25790584).eval()
        reference = FeatureModel(1.081165, -0.25790584).eval()
        reference.cqt.forward = lambda signal: reference_constant_q(reference.cqt, signal)
        samples = torch.from_numpy(noise(22050, seed=8) + sine(330.0, 22050)).view(1, -1, 1)
        with torch.no_grad():
            difference = (model(samples) - reference(samples)).abs().max().item()
        # Float32 rounding alone, in another order: far below a feature step.
        self.assertLess(difference, 1e-4)

    def test_bank_taps_outside_the_span_are_zero(self):
        real, imag = filter_bank()
        outside = np.ones(c.FILTER_TAPS, bool)
        outside[BANK_FIRST_TAP:BANK_FIRST_TAP + BANK_TAPS] = False
        self.assertEqual((BANK_FIRST_TAP, BANK_TAPS), (20, 216))
        self.assertFalse(real[:, outside].any() or imag[:, outside].any())

    def test_numpy_stacking_equals_the_graph_stacking(self):
        levels = torch.rand(5, c.CQT_BINS)
        np.testing.assert_array_equal(stacked_frames(levels.numpy()), harmonic_stack(levels[None])[0].numpy())

    def test_numpy_normalisation_equals_the_graph_normalisation(self):
        # The engine and the checks normalise the model's levels outside the graph, step by step.
        model = FeatureModel(1.081165, -0.25790584).eval()
        for levels in (torch.randn(7, c.CQT_BINS) * 30.0 - 40.0, torch.full((3, c.CQT_BINS), -100.0)):
            with self.subTest(silent=bool((levels == -100.0).all())):
                with torch.no_grad():
                    expected = (normalize_levels(levels[None]) * model.scale + model.offset)[0].numpy()
                affine = np.array([model.scale.item(), model.offset.item()], np.float32)
                np.testing.assert_array_equal(mapped_levels(levels.numpy(), affine), expected)

    def test_checkpoint_state_keys_unchanged(self):
        # A state saved by training loads into the module: same names and shapes.
        state = FeatureModel().state_dict()
        self.assertEqual({k: tuple(v.shape) for k, v in state.items()},
                         {"scale": (), "offset": (), "cqt.kernel_real": (36, 1, 256), "cqt.kernel_imag": (36, 1, 256),
                          "cqt.lowpass": (1, 1, 256), "cqt.factors": (1, 309, 1)})


class LowPass(unittest.TestCase):
    def test_response_meets_its_figures(self):
        taps = design_lowpass()
        self.assertEqual(len(taps), 256)
        np.testing.assert_array_equal(taps, taps[::-1])
        self.assertAlmostEqual(taps.sum(), 1.0, places=12)
        passband = magnitude_response_db(taps, np.linspace(0.0, 0.24, 4001))
        self.assertLess(np.abs(passband).max(), 0.01)
        self.assertAlmostEqual(magnitude_response_db(taps, np.array([0.25]))[0], -6.02, delta=0.05)
        stopband = magnitude_response_db(taps, np.linspace(0.256, 0.5, 4001))
        self.assertLess(stopband.max(), -41.0)

    def test_module_uses_the_designed_taps(self):
        np.testing.assert_array_equal(ConstantQ().lowpass.view(-1).numpy(), design_lowpass().astype(np.float32))


class ReflectPadding(unittest.TestCase):
    def test_equals_plain_reflection_where_it_fits(self):
        signal = torch.randn(1, 1, 300)
        self.assertTrue(torch.equal(reflect_pad(signal, 128), F.pad(signal, (128, 128), mode="reflect")))

    def test_longer_reflections_keep_bouncing(self):
        cases = (
            (5, 8, [1, 2, 3, 4, 5, 4, 3, 2, 1, 2, 3, 4, 5, 4, 3, 2, 1, 2, 3, 4, 5]),
            (2, 3, [2, 1, 2, 1, 2, 1, 2, 1]),
            (1, 2, [1, 1, 1, 1, 1]),
        )
        for length, amount, expected in cases:
            with self.subTest(length=length, amount=amount):
                signal = torch.arange(1.0, length + 1.0).view(1, 1, -1)
                padded = reflect_pad(signal, amount)[0, 0].tolist()
                self.assertEqual(padded[amount:amount + length], list(range(1, length + 1)))
                self.assertEqual(padded[:amount], expected[:amount])
                self.assertEqual(padded[amount + length:], expected[amount + length:])


class Stacking(unittest.TestCase):
    def test_channel_h_holds_bin_plus_shift(self):
        levels = torch.arange(1.0, c.CQT_BINS + 1.0).view(1, 1, -1).repeat(1, 2, 1)
        stacked = harmonic_stack(levels)[0, 1].numpy()
        bins = np.arange(c.CONTOUR_BINS)[:, None] + np.array(c.HARMONIC_SHIFTS)[None, :]
        expected = np.where(in_range_mask(), bins + 1.0, 0.0)
        np.testing.assert_array_equal(stacked, expected)

    def test_silence_gives_the_offset_and_exact_zeros(self):
        offset = -0.375
        frames = features(FeatureModel(scale=1.5, offset=offset).eval(), np.zeros(22050, np.float32))
        mask = np.broadcast_to(in_range_mask(), frames.shape)
        self.assertTrue(np.all(frames[mask] == np.float32(offset)))
        self.assertTrue(np.all(frames[~mask] == 0.0))
        # Examples: channel 0 of bins 0..35 and channel 7 of bins 208..263.
        self.assertFalse(mask[0, :36, 0].any() or mask[0, 208:, 7].any())
        self.assertTrue(mask[0, 36, 0] and mask[0, 207, 7])

    def test_values_span_offset_to_offset_plus_scale(self):
        scale, offset = 2.0, 0.25
        frames = features(FeatureModel(scale, offset).eval(), noise(22050))
        in_range = frames[:, in_range_mask()]
        self.assertAlmostEqual(float(in_range.min()), offset, places=6)
        self.assertAlmostEqual(float(in_range.max()), offset + scale, places=6)

    def test_batch_items_are_normalised_alone(self):
        model = FeatureModel(1.5, 0.25).eval()
        clips = [noise(22050, seed=4), 0.01 * sine(220.0, 22050), np.zeros(22050, np.float32)]
        with torch.no_grad():
            batch = model(torch.from_numpy(np.stack(clips))[:, :, None]).numpy()
        for index, clip in enumerate(clips):
            with self.subTest(clip=index):
                # Batched convolutions round differently; a shared min and max would differ by far more.
                np.testing.assert_allclose(batch[index], features(model, clip), atol=1e-3)

    def test_gain_leaves_features_unchanged(self):
        model = FeatureModel(1.0, 0.0).eval()
        signal = noise(22050) + sine(440.0, 22050)
        np.testing.assert_allclose(features(model, 4.0 * signal), features(model, signal), atol=1e-4)


if __name__ == "__main__":
    unittest.main()
