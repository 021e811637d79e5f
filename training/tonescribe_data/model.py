"""The trainable model: the feature module's affine step and stacking, then the network.

The constant-Q spectrum and its normalisation over the whole piece are computed once
per piece when the data is made (they have no trained numbers); training applies the
learned scale and offset and the harmonic stacking to windows of those levels, which
is the exported feature graph from the affine step on.
"""

import torch

from tonescribe_models import constants as c
from tonescribe_models.features import FeatureModel, harmonic_stack
from tonescribe_models.network import PosteriorNetwork

CONTEXT_FRAMES = c.NETWORK_PADDING_FRAMES  # the network's reach either side of a frame


class TrainableModel(torch.nn.Module):
    def __init__(self, scale: float = 1.0, offset: float = 0.0):
        super().__init__()
        self.scale = torch.nn.Parameter(torch.tensor(scale))
        self.offset = torch.nn.Parameter(torch.tensor(offset))
        self.network = PosteriorNetwork()
        # Start the output layers near the rarity of their targets.
        with torch.no_grad():
            self.network.contour[1].conv.bias.fill_(-3.0)
            self.network.note[1].conv.bias.fill_(-3.0)
            self.network.onset_2[0].conv.bias.fill_(-4.0)

    def forward(self, levels: torch.Tensor, inside: torch.Tensor, train_affine: bool = True):
        """levels [B, T, 309] normalised log spectrum; inside [B, T] 1 where the frame
        belongs to the piece, 0 where it stands for the engine's zero padding frames.
        Returns contour [B, T, 264], note [B, T, 88], onset [B, T, 88] logits.

        Without train_affine the scale and offset get no gradient, which spares the
        gradient of the first convolutions' inputs, about a third of a training step."""
        with torch.set_grad_enabled(train_affine and torch.is_grad_enabled()):
            frames = harmonic_stack(levels * self.scale + self.offset) * inside[:, :, None, None]
        return self.network_logits(frames)

    def network_logits(self, frames: torch.Tensor):
        """The network's forward with the last activations left out (for stable losses)."""
        net = self.network
        x = frames.permute(0, 3, 1, 2).contiguous(memory_format=torch.channels_last)
        contour_hidden = torch.relu(feature_fft_conv(net.contour[0], x))
        contour_logit = conv_logit(net.contour[1], contour_hidden)
        contour = torch.sigmoid(contour_logit)
        note_logit = conv_logit(net.note[1], net.note[0](contour))
        onset_input = torch.cat([torch.sigmoid(note_logit), net.onset_1(x)], dim=1)
        onset_logit = conv_logit(net.onset_2[0], onset_input)
        return contour_logit[:, 0], note_logit[:, 0], onset_logit[:, 0]

    def feature_model(self) -> FeatureModel:
        model = FeatureModel(float(self.scale), float(self.offset))
        return model

    def checkpoint(self) -> dict:
        """What export_models.py --checkpoint reads."""
        return {"features": self.feature_model().state_dict(), "network": self.network.state_dict()}


def feature_fft_conv(layer, x: torch.Tensor) -> torch.Tensor:
    """A stride-1 StreamableConv2d's convolution without its activation, done along the
    features by FFT: for the contour model's 39-feature kernel this is the same sum as
    the direct convolution, forward and backward, in a little over half the time.

    Each time tap is one batched complex matrix product over the frequency bins; the
    transform length only has to cover the padded features, since the wrapped-round part
    of the circular correlation falls in the kernel_feature - 1 outputs thrown away."""
    conv = layer.conv
    weight, bias = conv.weight, conv.bias
    outputs, channels, taps, width = weight.shape
    assert layer.stride == 1
    x = _padded(layer, x)
    batch, _, padded_frames, padded_features = x.shape
    frames, features = padded_frames - taps + 1, padded_features - width + 1
    n = 64 * -(-padded_features // 64)
    spectrum = torch.fft.rfft(x.contiguous(), n=n, dim=-1)  # [B, C, T + taps - 1, K]
    bins = spectrum.shape[-1]
    kernel = torch.fft.rfft(torch.flip(weight, dims=[-1]), n=n, dim=-1)  # [O, C, taps, K]
    stacked = torch.cat([spectrum[:, :, t:t + frames] for t in range(taps)], dim=1)  # [B, taps*C, T, K]
    rows = stacked.permute(3, 0, 2, 1).reshape(bins, batch * frames, taps * channels)
    matrix = kernel.permute(3, 2, 1, 0).reshape(bins, taps * channels, outputs)
    product = torch.bmm(rows, matrix).reshape(bins, batch, frames, outputs).permute(1, 3, 2, 0)
    y = torch.fft.irfft(product, n=n, dim=-1)[..., width - 1:width - 1 + features]
    return y + bias[None, :, None, None]


def conv_logit(layer, x: torch.Tensor) -> torch.Tensor:
    """A StreamableConv2d's convolution without its activation."""
    return layer.conv(_padded(layer, x))


def _padded(layer, x: torch.Tensor) -> torch.Tensor:
    """x with a StreamableConv2d's zero padding: centred in time, "same" along features."""
    time_padding = (layer.kernel_time - 1) // 2
    return torch.nn.functional.pad(x, layer.feature_padding + (time_padding, time_padding))
