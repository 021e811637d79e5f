"""A training run that spans sessions: state kept, schedule and global batch continued,
whatever the number of processes of each session."""

import csv
import json
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import torch

import train
from make_dataset import ARRAYS

from tests.support import TRAINING


def write_split(folder: str, pieces: int, frames: int, seed: int) -> None:
    """A split of random levels and sparse targets in the layout make_dataset.py writes."""
    rng = np.random.default_rng(seed)
    os.makedirs(folder)
    total = pieces * frames
    for name, dtype, width in ARRAYS:
        if name == "features":
            array = rng.normal(0, 1, (total, width))
        else:
            array = (rng.random((total, width)) < 0.02) * (255 if name == "contour" else 1)
        array.astype(dtype).tofile(os.path.join(folder, name + ".raw"))
    index = {"frames": total, "arrays": {n: [np.dtype(d).name, w] for n, d, w in ARRAYS},
             "pieces": [{"name": f"p{k}", "kind": "mono", "frames": frames, "offset": k * frames}
                        for k in range(pieces)]}
    with open(os.path.join(folder, "index.json"), "w") as f:
        json.dump(index, f)


class Sessions(unittest.TestCase):
    def test_rank_batches_share_out_the_global_batch(self):
        for (global_batch, processes), expected in (((84, 7), [12] * 7), ((84, 14), [6] * 14),
                                                     ((84, 5), [17, 17, 17, 17, 16]), ((3, 2), [2, 1])):
            with self.subTest(processes=processes):
                self.assertEqual(train.rank_batches(global_batch, processes), expected)
        with self.assertRaises(ValueError):
            train.rank_batches(2, 3)

    def test_sessions_continue_one_run(self):
        with tempfile.TemporaryDirectory() as work:
            data = os.path.join(work, "data")
            write_split(os.path.join(data, "train"), 3, 400, 1)
            write_split(os.path.join(data, "calibration"), 1, 300, 2)
            state, out = os.path.join(work, "state"), os.path.join(work, "out")

            def session(processes: int, *extra: str):
                command = [sys.executable, os.path.join(TRAINING, "train.py"), "--data", data, "--out", out,
                           "--state", state, "--processes", str(processes), "--max-steps", "2",
                           "--eval-batches", "1", "--eval-minutes", "100"] + list(extra)
                env = dict(os.environ, MASTER_PORT="29617", OMP_NUM_THREADS="1")
                subprocess.run(command, check=True, env=env, cwd=TRAINING, stdout=subprocess.DEVNULL)
                with open(os.path.join(state, "log.csv")) as f:
                    rows = list(csv.DictReader(f))
                return torch.load(os.path.join(state, train.STATE_FILE)), rows

            first, rows = session(1, "--global-batch", "3", "--total-steps", "6", "--lr", "1e-3")
            self.assertEqual((first["step"], first["sessions"]), (2, 1))
            # Another machine, other numbers given: the run keeps its own.
            second, rows = session(2, "--global-batch", "8", "--total-steps", "50", "--lr", "1.0")
            self.assertEqual((second["step"], second["global_batch"], second["total_steps"], second["peak_lr"]),
                             (4, 3, 6, 1e-3))
            self.assertEqual([int(r["step"]) for r in rows], [2, 4])
            # The time goes on from the first session's (the log rounds it to a hundredth of a
            # minute, which two quick sessions can share; the state keeps it whole).
            self.assertGreater(second["minutes"], first["minutes"])
            self.assertGreaterEqual(float(rows[1]["minutes"]), float(rows[0]["minutes"]))
            # The optimiser went on: Adam's step count (the feature scale and offset, 0 and 1,
            # learn on fewer steps) and the rate on the run's cosine.
            self.assertEqual(int(second["optimiser"]["state"][2]["step"]), 4)  # a network weight
            self.assertAlmostEqual(float(rows[1]["lr"]), train.learning_rate(1e-3, 4, 6))
            self.assertFalse(all(torch.equal(a, b) for a, b in zip(first["model"].values(),
                                                                    second["model"].values())))
            third, rows = session(1)
            self.assertEqual(third["step"], 6)
            # At its end a session only writes the averaged weights out again.
            os.remove(os.path.join(out, "checkpoint.pt"))
            fourth, rows = session(1)
            self.assertEqual((fourth["step"], len(rows)), (6, 3))
            exported = torch.load(os.path.join(out, "checkpoint.pt"))
            averaged = dict(zip([k for k, _ in train.TrainableModel().named_parameters()], fourth["averaged"]))
            self.assertTrue(torch.equal(exported["network"]["contour.0.conv.weight"],
                                        averaged["network.contour.0.conv.weight"]))


if __name__ == "__main__":
    unittest.main()
