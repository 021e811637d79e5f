"""The golden fixture of the C++ engine is current and reproducible."""

import hashlib
import json
import os
import unittest

import numpy as np
import torch

from tonescribe_models.json_models import load_network
from tonescribe_models.network import posteriorgrams_with_padding
from tonescribe_models.ort_tool import run_features

from tests.support import GOLDEN, RESOURCES, ort_tool


def load_manifest() -> dict:
    with open(os.path.join(GOLDEN, "manifest.json")) as f:
        return json.load(f)


def load_array(manifest: dict, name: str) -> np.ndarray:
    entry = manifest["files"][name]
    values = np.fromfile(os.path.join(GOLDEN, entry["file"]), dtype="<f4")
    return values.reshape(entry["shape"])


class GoldenFixture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.manifest = load_manifest()

    def test_made_from_the_current_resources(self):
        for name, digest in self.manifest["models"].items():
            with self.subTest(resource=name), open(os.path.join(RESOURCES, name), "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), digest,
                                 "resources changed: rerun training/make_golden.py")

    def test_shapes(self):
        m = self.manifest
        frames = m["num_samples"] // m["hop_size"] + 1
        self.assertEqual(m["num_frames"], frames)
        expected = {"input": [m["num_samples"]], "features": [frames, 264, 8],
                    "contour": [frames, 264], "note": [frames, 88], "onset": [frames, 88]}
        for name, shape in expected.items():
            with self.subTest(file=name):
                self.assertEqual(m["files"][name]["shape"], shape)
                self.assertEqual(load_array(m, name).shape, tuple(shape))

    def test_posteriorgrams_follow_from_the_features(self):
        network = load_network(RESOURCES).double()
        frames = torch.from_numpy(load_array(self.manifest, "features").astype(np.float64))
        with torch.no_grad():
            rows = posteriorgrams_with_padding(network, frames[None])
        for name, values in zip(("contour", "note", "onset"), rows):
            with self.subTest(posteriorgram=name):
                np.testing.assert_array_equal(values[0].numpy().astype(np.float32), load_array(self.manifest, name))

    def test_features_follow_from_the_input(self):
        frames = run_features(ort_tool(), os.path.join(RESOURCES, "features_model.ort"),
                              load_array(self.manifest, "input"))
        np.testing.assert_array_equal(frames, load_array(self.manifest, "features"))


if __name__ == "__main__":
    unittest.main()
