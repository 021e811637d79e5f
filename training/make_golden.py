#!/usr/bin/python3
"""Writes the golden data of the C++ engine into tests/fixtures/golden/.

    make_golden.py --tool <ort_convert>

A seeded short signal; its feature frames as ONNX Runtime computes them from
resources/features_model.ort; and the contour, note and onset posteriorgrams that the
PyTorch network, with the weights of the four JSON resources, gives for those frames
with ten zero frames before and after (row t is the output for frame t). The network
runs in float64 here, so the stored rows are the float32 rounding of exact values.
Rerun after the resources change: the manifest records their SHA-256.
"""

import argparse
import hashlib
import json
import os
import sys

import numpy as np
import torch

from tonescribe_models import constants as c
from tonescribe_models.json_models import FILE_NAMES, load_network
from tonescribe_models.network import posteriorgrams_with_padding
from tonescribe_models.ort_tool import run_features

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(HERE)
RESOURCES = os.path.join(REPOSITORY, "resources")
FEATURE_MODEL = "features_model.ort"
NUM_SAMPLES = 6000  # 24 frames; the lowest octave holds 23 samples, under its 128-sample reflection
SEED = 20240


def golden_signal(seed: int, num_samples: int) -> np.ndarray:
    """Two tones that start at different times, over quiet noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(num_samples) / c.SAMPLE_RATE
    low = np.where(np.arange(num_samples) < 3500, 0.4 * np.sin(2 * np.pi * 220.0 * t), 0.0)
    high = np.where(np.arange(num_samples) >= 2048, 0.3 * np.sin(2 * np.pi * 659.255 * t), 0.0)
    return (low + high + 0.01 * rng.standard_normal(num_samples)).astype(np.float32)


def sha256(path: str) -> str:
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def posteriorgrams(frames: np.ndarray, dtype: torch.dtype):
    network = load_network(RESOURCES).to(dtype)
    with torch.no_grad():
        rows = posteriorgrams_with_padding(network, torch.from_numpy(frames).to(dtype)[None])
    return [r[0].numpy() for r in rows]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True, help="path of the built ort_convert")
    parser.add_argument("--out", default=os.path.join(REPOSITORY, "tests", "fixtures", "golden"))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    samples = golden_signal(SEED, NUM_SAMPLES)
    frames = run_features(args.tool, os.path.join(RESOURCES, FEATURE_MODEL), samples)
    exact = posteriorgrams(frames, torch.float64)
    single = posteriorgrams(frames, torch.float32)
    float32_error = max(float(np.abs(s - e).max()) for s, e in zip(single, exact))

    arrays = {"input": samples, "features": frames}
    arrays.update(zip(("contour", "note", "onset"), (e.astype(np.float32) for e in exact)))
    files = {}
    for name, values in arrays.items():
        file_name = f"{name}.f32"
        values.astype("<f4").tofile(os.path.join(args.out, file_name))
        files[name] = {"file": file_name, "shape": list(values.shape)}

    manifest = {
        "format": "raw little-endian float32, row-major, no header",
        "sample_rate": c.SAMPLE_RATE,
        "hop_size": c.HOP_SIZE,
        "num_samples": NUM_SAMPLES,
        "num_frames": int(frames.shape[0]),
        "padding_frames": c.NETWORK_PADDING_FRAMES,
        "seed": SEED,
        "files": files,
        "float32_network_max_error": float32_error,
        "models": {name: sha256(os.path.join(RESOURCES, name))
                   for name in [FEATURE_MODEL] + list(FILE_NAMES.values())},
    }
    with open(os.path.join(args.out, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=2)
        f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
