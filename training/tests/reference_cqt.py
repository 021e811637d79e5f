"""The constant-Q transform written as its definition: one strided one-channel convolution
per octave and per real or imaginary bank, the low-pass as a strided convolution, and
reflect padding that gathers every sample. Slow; the checks hold the fast graph to it."""

import torch
import torch.nn.functional as F

from tonescribe_models import constants as c
from tonescribe_models.cqt import ConstantQ
from tonescribe_models.padding import reflection_indices


def reference_reflect_pad(signal: torch.Tensor, amount: int) -> torch.Tensor:
    length = torch.as_tensor(signal.shape[-1])
    return torch.index_select(signal, -1, reflection_indices(length, amount))


def reference_constant_q(cqt: ConstantQ, signal: torch.Tensor) -> torch.Tensor:
    """[B, N] -> [B, 309, T] with the buffers of cqt."""
    current = signal.unsqueeze(1)
    stride = c.HOP_SIZE
    half = c.FILTER_TAPS // 2
    real_octaves, imag_octaves = [], []
    for octave in range(c.OCTAVES):
        if octave > 0:
            current = F.conv1d(F.pad(current, (half - 1, half - 1)), cqt.lowpass, stride=2)
            stride //= 2
        padded = reference_reflect_pad(current, half)
        real_octaves.insert(0, F.conv1d(padded, cqt.kernel_real, stride=stride))
        imag_octaves.insert(0, F.conv1d(padded, cqt.kernel_imag, stride=stride))
    real = torch.cat(real_octaves, dim=1)[:, c.DROPPED_LOW_BINS:, :] * cqt.factors
    imag = -torch.cat(imag_octaves, dim=1)[:, c.DROPPED_LOW_BINS:, :] * cqt.factors
    return torch.sqrt(real * real + imag * imag)
