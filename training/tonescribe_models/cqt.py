"""Constant-Q transform, octave by octave: one 36-filter bank applied at nine rates."""

import math

import numpy as np
import torch
import torch.nn.functional as F

from . import constants as c
from .lowpass import design_lowpass
from .padding import reflect_pad


def filter_bank() -> tuple[np.ndarray, np.ndarray]:
    """Real and imaginary kernels of the top-octave bank, float64, each [36, 256].

    Filter k is a complex exponential at the frequency of bin 273 + k under a periodic
    Hann window of filter_length(f) taps whose peak sits on tap 128, where the phase
    is zero; the window is scaled so the filter's magnitudes sum to 1.
    """
    centre = c.FILTER_TAPS // 2
    real = np.zeros((c.BINS_PER_OCTAVE, c.FILTER_TAPS))
    imag = np.zeros((c.BINS_PER_OCTAVE, c.FILTER_TAPS))
    taps = np.arange(c.FILTER_TAPS)
    for k in range(c.BINS_PER_OCTAVE):
        frequency = c.bin_frequency(c.TOP_OCTAVE_FIRST_BIN + k)
        length = c.filter_length(frequency)
        # Periodic Hann: first tap zero, peak at length / 2 (between two taps when odd).
        window = 0.5 - 0.5 * np.cos(2.0 * np.pi * np.arange(length) / length)
        start = centre - length // 2
        shaped = np.zeros(c.FILTER_TAPS)
        shaped[start:start + length] = window / window.sum()
        phase = 2.0 * np.pi * frequency * (taps - centre) / c.SAMPLE_RATE
        real[k] = shaped * np.cos(phase)
        imag[k] = shaped * np.sin(phase)
    return real, imag


def bin_factors() -> np.ndarray:
    """Per-bin gain sqrt(filter length) of the 309 kept bins, float64."""
    return np.array([math.sqrt(c.filter_length(c.bin_frequency(b))) for b in range(c.CQT_BINS)])


class ConstantQ(torch.nn.Module):
    """[B, N] float32 signals at 22050 Hz -> [B, 309, T] CQT magnitudes, T = N // 256 + 1."""

    def __init__(self):
        super().__init__()
        real, imag = filter_bank()
        self.register_buffer("kernel_real", torch.tensor(real, dtype=torch.float32).unsqueeze(1))
        self.register_buffer("kernel_imag", torch.tensor(imag, dtype=torch.float32).unsqueeze(1))
        self.register_buffer("lowpass", torch.tensor(design_lowpass(), dtype=torch.float32).view(1, 1, -1))
        self.register_buffer("factors", torch.tensor(bin_factors(), dtype=torch.float32).view(1, -1, 1))

    def forward(self, signal: torch.Tensor) -> torch.Tensor:
        current = signal.unsqueeze(1)  # [B, 1, N]
        stride = c.HOP_SIZE
        real_octaves, imag_octaves = [], []
        half = c.FILTER_TAPS // 2
        for octave in range(c.OCTAVES):
            if octave > 0:
                # Zero-pad by 127 so the decimated signal keeps floor(N / 2) samples.
                current = F.conv1d(F.pad(current, (half - 1, half - 1)), self.lowpass, stride=2)
                stride //= 2
            padded = reflect_pad(current, half)
            real_octaves.insert(0, F.conv1d(padded, self.kernel_real, stride=stride))
            imag_octaves.insert(0, F.conv1d(padded, self.kernel_imag, stride=stride))

        real = torch.cat(real_octaves, dim=1)[:, c.DROPPED_LOW_BINS:, :]
        imag = -torch.cat(imag_octaves, dim=1)[:, c.DROPPED_LOW_BINS:, :]
        real = real * self.factors
        imag = imag * self.factors
        return torch.sqrt(real * real + imag * imag)
