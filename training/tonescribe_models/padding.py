"""Reflect padding that stays defined when the reflection is longer than the signal.

The lowest CQT octaves of a short recording hold fewer samples than their 128-sample
reflection (86 samples for one second of audio). Plain reflect padding refuses that
case (ONNX Runtime throws, PyTorch too), so the padding here keeps reflecting between
the two ends: the signal is extended as a whole-sample symmetric sequence of period
2 (M - 1). Where the reflection fits in the signal this is exactly reflect padding.
The indices are computed from the signal's run-time length, so the exported graph
handles any N.
"""

import torch


def reflection_indices(length, amount: int) -> torch.Tensor:
    """Source index of each of the length + 2 amount padded samples."""
    last = length - 1
    period = torch.clamp(2 * last, min=1)
    positions = torch.arange(-amount, length + amount)
    folded = torch.remainder(positions, period)
    return last - torch.abs(last - folded)


def edge_indices(length, amount: int) -> torch.Tensor:
    """Source index of each of the amount samples before and the amount samples after the signal."""
    last = length - 1
    period = torch.clamp(2 * last, min=1)
    positions = torch.cat([torch.arange(-amount, 0), torch.arange(amount) + length])
    folded = torch.remainder(positions, period)
    return last - torch.abs(last - folded)


def reflect_pad(signal: torch.Tensor, amount: int) -> torch.Tensor:
    """Reflect-pads the last axis of signal by amount samples at each end.

    Only the 2 amount padding samples are gathered; the signal itself is copied whole,
    so the cost is one pass over it whatever its length.
    """
    # While tracing for export, shape[-1] is a traced scalar tensor, so the graph
    # computes the indices from the length at run time.
    length = torch.as_tensor(signal.shape[-1])
    edges = torch.index_select(signal, -1, edge_indices(length, amount))
    return torch.cat([edges[..., :amount], signal, edges[..., amount:]], dim=-1)
