"""The committed model resources load, have the engine's shapes, and are trained."""

import json
import os
import unittest

import numpy as np
import torch

from tonescribe_models.features import load_feature_model
from tonescribe_models.json_models import FILE_NAMES, load_network
from tonescribe_models.network import posteriorgrams_with_padding
from tonescribe_models.ort_tool import run_features

from tests.support import FEATURE_AFFINE, RESOURCES, midi_frequency, ort_tool

# Input size and layer output sizes (features x channels) of the four JSON models.
SHAPES = {
    "contour": (2112, [2112, 264]),
    "note": (264, [2816, 88]),
    "onset_1": (2112, [2816]),
    "onset_2": (2904, [88]),
}


def harmonic_tone(note: int, seconds: float, start: float = 0.5) -> np.ndarray:
    """A plucked tone of eight decaying harmonics between silences."""
    n = int(seconds * 22050)
    t = np.arange(n) / 22050.0
    f0 = midi_frequency(note)
    tone = sum(np.sin(2 * np.pi * k * f0 * t) / k for k in range(1, 9) if k * f0 < 10000)
    envelope = np.where(t >= start, np.exp(-(t - start) * 1.5), 0.0) * (t < seconds - 0.5)
    return (0.3 * tone * envelope).astype(np.float32)


class TrainedResources(unittest.TestCase):
    def test_json_models_have_the_engine_shapes(self):
        for name, (inputs, outputs) in SHAPES.items():
            with self.subTest(model=name), open(os.path.join(RESOURCES, FILE_NAMES[name])) as f:
                model = json.load(f)
            self.assertEqual(int(np.prod(model["in_shape"][2:])), inputs)
            self.assertEqual([int(np.prod(layer["shape"][2:])) for layer in model["layers"]], outputs)
            for layer in model["layers"]:
                kernel = np.asarray(layer["weights"][0], np.float64)
                self.assertTrue(np.all(np.isfinite(kernel)))
                self.assertEqual(kernel.shape, (layer["kernel_size_time"], layer["kernel_size_feature"],
                                                layer["num_filters_in"], layer["num_filters_out"]))

    def test_feature_affine_is_finite_and_not_degenerate(self):
        model = load_feature_model(FEATURE_AFFINE)
        self.assertTrue(np.isfinite(model.scale.item()) and abs(model.scale.item()) > 1e-3)
        self.assertTrue(np.isfinite(model.offset.item()))

    def test_a_tone_is_found_at_its_key_and_nowhere_else(self):
        """Through ONNX Runtime and the network, as the engine runs them."""
        tool = ort_tool()
        network = load_network(RESOURCES).eval()
        for note in (40, 57, 69, 81):
            with self.subTest(note=note):
                samples = harmonic_tone(note, 2.5)
                frames = run_features(tool, os.path.join(RESOURCES, "features_model.ort"), samples)
                with torch.no_grad():
                    _, notes, onsets = posteriorgrams_with_padding(network, torch.from_numpy(frames)[None])
                notes, onsets = notes[0].numpy(), onsets[0].numpy()
                sounding = slice(int(0.7 * 86.13), int(1.5 * 86.13))
                key = note - 21
                self.assertGreater(np.median(notes[sounding, key]), 0.3)
                others = np.delete(notes[sounding], key, axis=1)
                self.assertLess(np.mean(others > 0.3), 0.02)
                onset_frame = int(round(0.5 * 86.13))
                self.assertLessEqual(abs(int(np.argmax(onsets[:, key])) - onset_frame), 3)
                self.assertTrue(np.all(notes[:int(0.4 * 86.13)] < 0.3), "notes before the tone")


if __name__ == "__main__":
    unittest.main()
