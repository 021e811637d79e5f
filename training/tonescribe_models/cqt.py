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


# The stride-2 low-pass as one matrix product: the zero-padded signal is cut into blocks
# of 2 R samples, and R outputs come from a frame of LOWPASS_BLOCKS neighbouring blocks.
LOWPASS_BLOCK_OUTPUTS = 64
LOWPASS_BLOCK_WIDTH = 2 * LOWPASS_BLOCK_OUTPUTS
LOWPASS_BLOCKS = 1 + math.ceil((c.FILTER_TAPS - 2) / LOWPASS_BLOCK_WIDTH)


# The longest window (216 taps, lowest filter) spans taps 20 ... 235 around the centre 128.
BANK_FIRST_TAP = c.FILTER_TAPS // 2 - c.filter_length(c.bin_frequency(c.TOP_OCTAVE_FIRST_BIN)) // 2
BANK_TAPS = c.FILTER_TAPS - 2 * BANK_FIRST_TAP


def polyphase_lowpass_weight(taps: torch.Tensor) -> torch.Tensor:
    """[2 R Q, R] matrix of the stride-2 low-pass over frames of Q blocks of 2 R samples.

    Output r of a frame is the sum over positions n of weight[n, r] times sample n of the
    frame, with weight[n, r] = taps[n - 2 r] (0 outside the 256 taps): the terms of the
    strided convolution, in the same order, and exact zeros for the rest.
    """
    n = torch.arange(LOWPASS_BLOCKS * LOWPASS_BLOCK_WIDTH).view(-1, 1)
    r = torch.arange(LOWPASS_BLOCK_OUTPUTS).view(1, -1)
    tap = n - 2 * r
    inside = (tap >= 0) & (tap < taps.numel())
    return torch.where(inside, taps[tap.clamp(0, taps.numel() - 1)], torch.zeros((), dtype=taps.dtype))


def halve_rate(signal: torch.Tensor, weight: torch.Tensor) -> torch.Tensor:
    """[B, 1, L] -> [B, 1, floor(L / 2)]: zero-padded by 127, low-passed with stride 2."""
    batch, length = signal.shape[0], signal.shape[-1]
    half = c.FILTER_TAPS // 2
    # The zeros past the 127 only complete the last frame; its outputs are cut off below.
    padded = F.pad(signal, (half - 1, half - 1 + LOWPASS_BLOCKS * LOWPASS_BLOCK_WIDTH))
    # While tracing for export the length is a traced scalar, so the graph cuts at run time.
    usable = (padded.shape[-1] // LOWPASS_BLOCK_WIDTH) * LOWPASS_BLOCK_WIDTH
    blocks = padded[..., :usable].reshape(batch, -1, LOWPASS_BLOCK_WIDTH)
    last = LOWPASS_BLOCKS - 1
    frames = torch.cat([blocks[:, q:q - last] for q in range(last)] + [blocks[:, last:]], dim=2)
    halved = torch.matmul(frames, weight)  # [B, frames, R]
    return halved.reshape(batch, 1, -1)[..., :length // 2]


class ConstantQ(torch.nn.Module):
    """[B, N] float32 signals at 22050 Hz -> [B, 309, T] CQT magnitudes, T = N // 256 + 1.

    Each octave is one strided convolution with the 72 real and imaginary kernels, and
    each halving of the rate one matrix product over frames of the signal, which the
    inference library runs as large matrix products. The sums are those of the defining
    one-channel convolutions (the reference in the checks), rounded in another order.
    """

    def __init__(self):
        super().__init__()
        real, imag = filter_bank()
        self.register_buffer("kernel_real", torch.tensor(real, dtype=torch.float32).unsqueeze(1))
        self.register_buffer("kernel_imag", torch.tensor(imag, dtype=torch.float32).unsqueeze(1))
        self.register_buffer("lowpass", torch.tensor(design_lowpass(), dtype=torch.float32).view(1, 1, -1))
        self.register_buffer("factors", torch.tensor(bin_factors(), dtype=torch.float32).view(1, -1, 1))

    def forward(self, signal: torch.Tensor) -> torch.Tensor:
        current = signal.unsqueeze(1)  # [B, 1, N]
        # Derived from the buffers, so that a loaded state is what runs; the export folds
        # them into constants.
        kernels = torch.cat([self.kernel_real, self.kernel_imag], dim=0)  # [72, 1, 256]
        # Taps outside BANK_TAPS are zero in every kernel: the bank runs over the middle
        # taps alone, and the reflection shrinks to match, so that frame t still starts at
        # sample stride * t of the signal padded by 128.
        kernels = kernels[:, :, BANK_FIRST_TAP:BANK_FIRST_TAP + BANK_TAPS]
        lowpass = polyphase_lowpass_weight(self.lowpass.view(-1))
        stride = c.HOP_SIZE
        half = c.FILTER_TAPS // 2
        real_octaves, imag_octaves = [], []
        for octave in range(c.OCTAVES):
            if octave > 0:
                current = halve_rate(current, lowpass)
                stride //= 2
            bank = F.conv1d(reflect_pad(current, half - BANK_FIRST_TAP), kernels, stride=stride)
            real_octaves.insert(0, bank[:, :c.BINS_PER_OCTAVE])
            imag_octaves.insert(0, bank[:, c.BINS_PER_OCTAVE:])

        real = torch.cat(real_octaves, dim=1)[:, c.DROPPED_LOW_BINS:, :]
        imag = -torch.cat(imag_octaves, dim=1)[:, c.DROPPED_LOW_BINS:, :]
        real = real * self.factors
        imag = imag * self.factors
        return torch.sqrt(real * real + imag * imag)
