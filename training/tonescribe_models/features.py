"""The feature graph: CQT, normalised log, affine map and harmonic stacking.

The same module computes the features for training and is exported to the ONNX
model the plug-in runs, so the two cannot drift apart.
"""

import math

import torch
import torch.nn.functional as F

from . import constants as c
from .cqt import ConstantQ

# A level range narrower than this (in dB) is rounding noise of a constant level, such
# as silence: the inference library's vectorised log can round the last few values
# of a tensor one ulp apart from the rest, and dividing by that range would turn the
# noise into full-scale features.
SILENT_RANGE_DB = 1e-3

_STACK_PAD_LOW = -min(c.HARMONIC_SHIFTS)
_STACK_PAD_HIGH = c.CONTOUR_BINS + max(c.HARMONIC_SHIFTS) - c.CQT_BINS


def level_db(magnitude: torch.Tensor) -> torch.Tensor:
    """Magnitudes -> levels in dB, 10 log10(power + 1e-10), elementwise."""
    return torch.log(magnitude * magnitude + c.LEVEL_FLOOR_POWER) * (10.0 / math.log(10.0))


def normalize_levels(level: torch.Tensor) -> torch.Tensor:
    """Levels in dB, frames and bins on axes 1 and 2 (either order) -> [0, 1] by each item's min and max.

    The map is all zeros when the levels span less than SILENT_RANGE_DB. The engine repeats
    these steps in C++ over the levels of the whole recording, operation for operation.
    """
    level = level - torch.amin(level, dim=(1, 2), keepdim=True)
    peak = torch.amax(level, dim=(1, 2), keepdim=True)
    scaled = level / torch.clamp(peak, min=SILENT_RANGE_DB)
    return torch.where(peak < SILENT_RANGE_DB, torch.zeros_like(level), scaled)


def normalized_log(magnitude: torch.Tensor) -> torch.Tensor:
    """[B, 309, T] magnitudes -> [B, T, 309] levels mapped to [0, 1] by each item's min and max.

    The map is all zeros when the levels span less than SILENT_RANGE_DB.
    """
    return normalize_levels(level_db(magnitude)).transpose(1, 2)


def harmonic_stack(levels: torch.Tensor) -> torch.Tensor:
    """[B, T, 309] -> [B, T, 264, 8]: channel h holds bin b + shift h, 0 outside the 309 bins."""
    padded = F.pad(levels, (_STACK_PAD_LOW, _STACK_PAD_HIGH))
    channels = [padded[:, :, _STACK_PAD_LOW + s:_STACK_PAD_LOW + s + c.CONTOUR_BINS] for s in c.HARMONIC_SHIFTS]
    return torch.stack(channels, dim=-1)


class FeatureModel(torch.nn.Module):
    """[B, N, 1] float32 samples at 22050 Hz -> [B, T, 264, 8] feature frames.

    The plug-in runs one recording (B = 1); training runs batches of clips, each
    normalised on its own.
    """

    def __init__(self, scale: float = 1.0, offset: float = 0.0):
        super().__init__()
        self.cqt = ConstantQ()
        # A folded normalisation layer: learned during training, two scalars at run time.
        self.scale = torch.nn.Parameter(torch.tensor(scale, dtype=torch.float32))
        self.offset = torch.nn.Parameter(torch.tensor(offset, dtype=torch.float32))

    def frame_levels_db(self, samples: torch.Tensor) -> torch.Tensor:
        """[B, N, 1] samples -> [B, T, 309] levels in dB: what the exported model computes.

        Every frame depends only on the samples within a few seconds of it, so the engine runs
        the model on overlapping parts of a long recording and joins the frames; the
        normalisation over the whole recording and the affine step follow in the engine.
        """
        # A squeeze, not an index: the export makes it a reshape rather than a gather.
        return level_db(self.cqt(samples.squeeze(2))).transpose(1, 2)

    def mapped_levels(self, samples: torch.Tensor) -> torch.Tensor:
        """[B, N, 1] samples -> [B, T, 309]: the normalised log spectrum after the affine step."""
        return normalize_levels(self.frame_levels_db(samples)) * self.scale + self.offset

    def forward(self, samples: torch.Tensor) -> torch.Tensor:
        return harmonic_stack(self.mapped_levels(samples))


def save_feature_affine(model: FeatureModel, path: str) -> None:
    """Writes the learned scale and offset, exact as float32, to a small JSON file."""
    from .json_models import format_float32
    with open(path, "w") as f:
        f.write('{\n  "scale": %s,\n  "offset": %s\n}\n'
                % (format_float32(model.scale.item()), format_float32(model.offset.item())))


def load_feature_model(path: str) -> FeatureModel:
    """A feature module with the scale and offset stored at path."""
    import json
    with open(path) as f:
        values = json.load(f)
    return FeatureModel(values["scale"], values["offset"]).eval()
