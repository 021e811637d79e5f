"""Shared set-up of the model checks: paths, the ort_convert tool and test signals."""

import os
import unittest

import numpy as np

TRAINING = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPOSITORY = os.path.dirname(TRAINING)
RESOURCES = os.path.join(REPOSITORY, "resources")
GOLDEN = os.path.join(REPOSITORY, "tests", "fixtures", "golden")
FEATURE_AFFINE = os.path.join(TRAINING, "feature_affine.json")


def ort_tool() -> str:
    """Path of the built ort_convert, from TONESCRIBE_ORT_TOOL; skips the test when unset."""
    tool = os.environ.get("TONESCRIBE_ORT_TOOL", "")
    if not tool:
        raise unittest.SkipTest("TONESCRIBE_ORT_TOOL is not set")
    if not os.path.exists(tool):
        raise FileNotFoundError(f"{tool} is missing: build the ort_convert target first")
    return tool


def sine(frequency_hz: float, num_samples: int, amplitude: float = 0.5) -> np.ndarray:
    t = np.arange(num_samples) / 22050.0
    return (amplitude * np.sin(2.0 * np.pi * frequency_hz * t)).astype(np.float32)


def sine_sweep(num_samples: int, low_hz: float = 27.5, high_hz: float = 10000.0) -> np.ndarray:
    """Exponential sweep from low_hz to high_hz over the whole length, amplitude 0.5."""
    duration = num_samples / 22050.0
    t = np.arange(num_samples) / 22050.0
    rate = np.log(high_hz / low_hz) / duration
    return (0.5 * np.sin(2.0 * np.pi * low_hz * (np.exp(rate * t) - 1.0) / rate)).astype(np.float32)


def noise(num_samples: int, seed: int = 1) -> np.ndarray:
    return (0.3 * np.random.default_rng(seed).standard_normal(num_samples)).astype(np.float32)


def midi_frequency(note: int) -> float:
    return 440.0 * 2.0 ** ((note - 69) / 12.0)
