"""The exported feature model, run by ONNX Runtime, against the PyTorch module.

Both run in float32 and round differently in the convolutions; at bins near the
-100 dB floor that shows after the log. Tolerance, in feature units (the feature
scale is about 1): largest difference 1e-2, mean difference 1e-3.
"""

import os
import subprocess
import tempfile
import unittest

import numpy as np
import onnx
import torch

from tonescribe_models import constants as c
from tonescribe_models.features import load_feature_model
from tonescribe_models.onnx_export import export_feature_model
from tonescribe_models.ort_tool import convert_to_ort, run_features

from tests.support import FEATURE_AFFINE, RESOURCES, noise, ort_tool, sine_sweep
from tests.test_feature_graph import in_range_mask

MAX_DIFFERENCE = 1e-2
MEAN_DIFFERENCE = 1e-3
ORT_MODEL = os.path.join(RESOURCES, "features_model.ort")


class EmbeddedFeatureModel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tool = ort_tool()
        cls.model = load_feature_model(FEATURE_AFFINE)

    def reference(self, samples: np.ndarray) -> np.ndarray:
        with torch.no_grad():
            return self.model(torch.from_numpy(samples).view(1, -1, 1))[0].numpy()

    def test_matches_pytorch(self):
        k = 100
        for num_samples in (22050, 256 * k, 256 * k + 255):
            signals = {"noise": noise(num_samples), "sweep": sine_sweep(num_samples),
                       "silence": np.zeros(num_samples, np.float32)}
            for name, samples in signals.items():
                with self.subTest(num_samples=num_samples, signal=name):
                    ort = run_features(self.tool, ORT_MODEL, samples)
                    expected = self.reference(samples)
                    self.assertEqual(ort.shape, (c.frame_count(num_samples), 264, 8))
                    difference = np.abs(ort - expected)
                    self.assertLessEqual(difference.max(), MAX_DIFFERENCE)
                    self.assertLessEqual(difference.mean(), MEAN_DIFFERENCE)

    def test_silence_gives_the_offset_and_exact_zeros(self):
        frames = run_features(self.tool, ORT_MODEL, np.zeros(22050, np.float32))
        mask = np.broadcast_to(in_range_mask(), frames.shape)
        self.assertTrue(np.all(frames[mask] == self.model.offset.detach().numpy()))
        self.assertTrue(np.all(frames[~mask] == 0.0))

    def test_file_is_ort_format(self):
        with open(ORT_MODEL, "rb") as f:
            self.assertEqual(f.read(8)[4:], b"ORTM")


class Export(unittest.TestCase):
    def test_onnx_interface(self):
        tool = ort_tool()
        model = load_feature_model(FEATURE_AFFINE)
        with tempfile.TemporaryDirectory() as folder:
            onnx_path = os.path.join(folder, "features.onnx")
            export_feature_model(model, onnx_path)
            graph = onnx.load(onnx_path)
            self.assertEqual([o.version for o in graph.opset_import if o.domain in ("", "ai.onnx")], [17])

            def dims(value):
                return [d.dim_param or d.dim_value for d in value.type.tensor_type.shape.dim]

            self.assertEqual([i.name for i in graph.graph.input], ["input_1"])
            self.assertEqual(dims(graph.graph.input[0]), [1, "N", 1])
            # The model ends at each frame's levels in dB and gives the learned scale and offset;
            # the engine normalises over the whole recording, maps and stacks.
            self.assertEqual([o.name for o in graph.graph.output], ["level_db", "feature_affine"])
            self.assertEqual(dims(graph.graph.output[0]), [1, "T", 309])
            self.assertEqual(dims(graph.graph.output[1]), [2])

            ort_path = os.path.join(folder, "features.ort")
            convert_to_ort(tool, onnx_path, ort_path)
            samples = noise(22050, seed=3)
            np.testing.assert_allclose(run_features(tool, ort_path, samples),
                                       run_features(tool, onnx_path, samples), atol=1e-5)

    def test_converter_refuses_other_suffixes(self):
        tool = ort_tool()
        result = subprocess.run([tool, "convert", "in.onnx", "out.onnx"], capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(".ort", result.stderr)


if __name__ == "__main__":
    unittest.main()
