#!/usr/bin/python3
"""One minute of audio through the feature model: ONNX Runtime (one intra-op thread,
the embedded .ort) against the PyTorch module (one thread), measured back to back.
Prints both medians and their ratio; asserts nothing."""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "training"))

from tonescribe_models import constants as c  # noqa: E402
from tonescribe_models.features import load_feature_model  # noqa: E402


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--ort-benchmark", required=True)
    parser.add_argument("--model", required=True)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    num_samples = int(args.seconds * c.SAMPLE_RATE)
    samples = (0.3 * np.random.default_rng(1).standard_normal(num_samples)).astype(np.float32)

    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "samples.f32")
        samples.astype("<f4").tofile(path)
        result = subprocess.run([args.ort_benchmark, args.model, path, str(args.runs)],
                                check=True, capture_output=True, text=True)
    ort_ms = float(result.stdout.strip())

    torch.set_num_threads(1)
    affine = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "training", "feature_affine.json")
    model = load_feature_model(affine)
    tensor = torch.from_numpy(samples).view(1, -1, 1)
    times = []
    with torch.no_grad():
        model(tensor)
        for _ in range(args.runs):
            start = time.perf_counter()
            model(tensor)
            times.append((time.perf_counter() - start) * 1000.0)
    torch_ms = statistics.median(times)

    frames = c.frame_count(num_samples)
    print(f"feature model, {args.seconds:g} s of audio ({num_samples} samples, {frames} frames), "
          f"median of {args.runs} runs, one thread each")
    print(f"  ONNX Runtime (.ort): {ort_ms:9.1f} ms")
    print(f"  PyTorch module:      {torch_ms:9.1f} ms")
    print(f"  ratio ONNX Runtime / PyTorch: {ort_ms / torch_ms:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
