"""Runs models through the C++ ort_convert tool: ONNX Runtime has no Python package here."""

import os
import subprocess
import tempfile

import numpy as np

from . import constants as c
from .onnx_export import mapped_levels, stacked_frames


def convert_to_ort(tool: str, onnx_path: str, ort_path: str) -> None:
    """Saves onnx_path, optimised, in ORT format at ort_path."""
    subprocess.run([tool, "convert", onnx_path, ort_path], check=True)


def run_model(tool: str, model_path: str, samples: np.ndarray) -> tuple:
    """The model's first output for the samples, float32 without the batch axis, and the values
    of its other outputs (empty when it has none), as ONNX Runtime computes them."""
    with tempfile.TemporaryDirectory() as folder:
        input_path = os.path.join(folder, "samples.f32")
        output_path = os.path.join(folder, "features.f32")
        np.asarray(samples, dtype="<f4").tofile(input_path)
        result = subprocess.run([tool, "run", model_path, input_path, output_path],
                                check=True, capture_output=True, text=True)
        lines = result.stdout.splitlines()
        shape = tuple(int(d) for d in lines[0].split())
        extra = np.array([float(v) for v in lines[1].split()] if len(lines) > 1 else [], np.float32)
        values = np.fromfile(output_path, dtype="<f4")
    if shape[0] != 1 or shape[2:] not in ((c.CQT_BINS,), (c.CONTOUR_BINS, c.HARMONICS)):
        raise RuntimeError(f"unexpected feature shape {shape}")
    return values.reshape(shape[1:]), extra


def run_features(tool: str, model_path: str, samples: np.ndarray) -> np.ndarray:
    """Feature frames [T, 264, 8] float32 that the engine computes with ONNX Runtime for the samples.

    A model whose output is the levels in dB is normalised, mapped and stacked here as the
    engine does it; an older model's output is the frames already.
    """
    output, affine = run_model(tool, model_path, samples)
    if output.ndim == 3:
        return output
    return stacked_frames(mapped_levels(output, affine))
