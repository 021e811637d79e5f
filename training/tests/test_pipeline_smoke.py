"""The whole training pipeline runs: a few steps on a few seconds of data.

Data, training, calibration and export run through run_pipeline.sh --smoke into a
scratch folder; the exported resources must load with the engine's shapes and the
training must have moved the weights.
"""

import json
import os
import subprocess
import tempfile
import unittest

import numpy as np
import torch

from calibrate_int8 import models_hash
from tonescribe_data.model import TrainableModel
from tonescribe_models.features import load_feature_model
from tonescribe_models.json_models import load_network

from tests.support import TRAINING, ort_tool


class PipelineSmoke(unittest.TestCase):
    def test_smoke_run_exports_loadable_models(self):
        tool = ort_tool()
        with tempfile.TemporaryDirectory() as work:
            env = dict(os.environ, TONESCRIBE_WORK=work, TONESCRIBE_ORT_TOOL=tool)
            # The log of an earlier run in the same folder must not carry over.
            os.makedirs(os.path.join(work, "run"))
            with open(os.path.join(work, "run", "log.csv"), "w") as f:
                f.write("step,minutes\n999,81.0\n")
            subprocess.run(["bash", os.path.join(TRAINING, "run_pipeline.sh"), "--smoke"], check=True, env=env,
                           stdout=subprocess.DEVNULL)
            with open(os.path.join(work, "run", "log.csv")) as f:
                header, *rows = [line.strip().split(",") for line in f]
            self.assertEqual([int(r[header.index("step")]) for r in rows], [3])
            self.assertTrue(all(np.isfinite(float(rows[-1][header.index(k)]))
                                for k in ("train_total", "calibration_total", "validation_total")))

            resources = os.path.join(work, "resources")
            trained = load_network(resources)
            torch.manual_seed(5)
            initial = TrainableModel().network
            moved = [not torch.equal(a, b) for a, b in zip(trained.parameters(), initial.parameters())]
            self.assertTrue(all(moved), "some layer kept its initial weights")
            features = load_feature_model(os.path.join(resources, "feature_affine.json"))
            self.assertTrue(np.isfinite(features.scale.item()))
            self.assertGreater(os.path.getsize(os.path.join(resources, "features_model.ort")), 100_000)
            with open(os.path.join(work, "run", "calibrated.json")) as f:
                calibration = json.load(f)
            self.assertIn("note_bias_shift", calibration)
            # The int8 calibration was made for the models exported beside it.
            with open(os.path.join(resources, "network_int8_calibration.json")) as f:
                ranges = json.load(f)
            self.assertEqual(ranges["models_fnv1a64"], models_hash(resources))
            self.assertLess(ranges["inputs"]["contour"]["min"], ranges["inputs"]["contour"]["max"])


if __name__ == "__main__":
    unittest.main()
