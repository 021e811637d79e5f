"""Runs models through the C++ ort_convert tool: ONNX Runtime has no Python package here."""

import os
import subprocess
import tempfile

import numpy as np

from . import constants as c
from .onnx_export import stacked_frames


def convert_to_ort(tool: str, onnx_path: str, ort_path: str) -> None:
    """Saves onnx_path, optimised, in ORT format at ort_path."""
    subprocess.run([tool, "convert", onnx_path, ort_path], check=True)


def run_model(tool: str, model_path: str, samples: np.ndarray) -> np.ndarray:
    """The model's output for the samples as ONNX Runtime computes it, float32, batch axis dropped."""
    with tempfile.TemporaryDirectory() as folder:
        input_path = os.path.join(folder, "samples.f32")
        output_path = os.path.join(folder, "features.f32")
        np.asarray(samples, dtype="<f4").tofile(input_path)
        result = subprocess.run([tool, "run", model_path, input_path, output_path],
                                check=True, capture_output=True, text=True)
        shape = tuple(int(d) for d in result.stdout.split())
        values = np.fromfile(output_path, dtype="<f4")
    if shape[0] != 1 or shape[2:] not in ((c.CQT_BINS,), (c.CONTOUR_BINS, c.HARMONICS)):
        raise RuntimeError(f"unexpected feature shape {shape}")
    return values.reshape(shape[1:])


def run_features(tool: str, model_path: str, samples: np.ndarray) -> np.ndarray:
    """Feature frames [T, 264, 8] float32 that ONNX Runtime computes for the samples.

    A model whose output is the [T, 309] map is stacked here as the engine stacks it.
    """
    output = run_model(tool, model_path, samples)
    return stacked_frames(output) if output.ndim == 2 else output
