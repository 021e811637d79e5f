"""The posterior network: four small convolutional models over feature frames.

Tensors are [batch, channels, frames, features]. Every convolution is centred along
time, (kt - 1) / 2 zero frames before and after, so frame t of a batch run equals
what the C++ engine streams out for frame t, and "same" along features: ceil(F / s)
outputs, total padding (F_out - 1) s + kf - F, the smaller half before the first
feature (so a stride of 3 over 264 features pads 2 before and 2 after for kf = 7).
"""

import math

import torch
import torch.nn.functional as F

from . import constants as c


class StreamableConv2d(torch.nn.Module):
    """A 2-D convolution, streaming-compatible in time and "same" along features."""

    def __init__(self, in_channels: int, out_channels: int, kernel_time: int, kernel_feature: int,
                 features_in: int, stride: int = 1, activation: str = "relu"):
        super().__init__()
        assert kernel_time % 2 == 1, "a centred streaming kernel needs an odd time extent"
        assert activation in ("relu", "sigmoid")
        self.conv = torch.nn.Conv2d(in_channels, out_channels, (kernel_time, kernel_feature), stride=(1, stride))
        self.kernel_time = kernel_time
        self.kernel_feature = kernel_feature
        self.stride = stride
        self.features_in = features_in
        self.features_out = math.ceil(features_in / stride)
        self.activation = activation
        total = max((self.features_out - 1) * stride + kernel_feature - features_in, 0)
        self.feature_padding = (total // 2, total - total // 2)

    def forward(self, x: torch.Tensor) -> torch.Tensor:
        time_padding = (self.kernel_time - 1) // 2
        x = F.pad(x, self.feature_padding + (time_padding, time_padding))
        y = self.conv(x)
        return torch.relu(y) if self.activation == "relu" else torch.sigmoid(y)


class ContourModel(torch.nn.Sequential):
    """[B, 8, T, 264] features -> [B, 1, T, 264] pitch contour."""

    def __init__(self):
        super().__init__(
            StreamableConv2d(c.HARMONICS, 8, 3, 39, c.CONTOUR_BINS),
            StreamableConv2d(8, 1, 5, 5, c.CONTOUR_BINS, activation="sigmoid"))


class NoteModel(torch.nn.Sequential):
    """[B, 1, T, 264] contour -> [B, 1, T, 88] note activity."""

    def __init__(self):
        super().__init__(
            StreamableConv2d(1, 32, 7, 7, c.CONTOUR_BINS, stride=3),
            StreamableConv2d(32, 1, 7, 3, c.NOTE_BINS, activation="sigmoid"))


class FirstOnsetModel(torch.nn.Sequential):
    """[B, 8, T, 264] features -> [B, 32, T, 88] onset features."""

    def __init__(self):
        super().__init__(StreamableConv2d(c.HARMONICS, 32, 5, 5, c.CONTOUR_BINS, stride=3))


class SecondOnsetModel(torch.nn.Sequential):
    """[B, 33, T, 88] (note activity, then onset features) -> [B, 1, T, 88] onsets."""

    def __init__(self):
        super().__init__(StreamableConv2d(33, 1, 3, 3, c.NOTE_BINS, activation="sigmoid"))


class PosteriorNetwork(torch.nn.Module):
    """Feature frames [B, T, 264, 8] -> contour [B, T, 264], note [B, T, 88], onset [B, T, 88]."""

    MODEL_NAMES = ("contour", "note", "onset_1", "onset_2")

    def __init__(self):
        super().__init__()
        self.contour = ContourModel()
        self.note = NoteModel()
        self.onset_1 = FirstOnsetModel()
        self.onset_2 = SecondOnsetModel()

    def forward(self, frames: torch.Tensor):
        x = frames.permute(0, 3, 1, 2)
        contour = self.contour(x)
        note = self.note(contour)
        onset = self.onset_2(torch.cat([note, self.onset_1(x)], dim=1))
        return contour[:, 0], note[:, 0], onset[:, 0]


def posteriorgrams_with_padding(network: PosteriorNetwork, frames: torch.Tensor):
    """What the engine's frame loop yields: the network over the frames extended by ten
    zero frames at each end, row t being the output for frame t. frames: [B, T, 264, 8]."""
    pad = c.NETWORK_PADDING_FRAMES
    extended = F.pad(frames, (0, 0, 0, 0, pad, pad))
    return tuple(p[:, pad:-pad] for p in network(extended))
