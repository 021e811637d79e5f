"""Export of the feature graph to ONNX: input "input_1" [1, N, 1], output "feature_levels" [1, T, 309].

The exported model ends before the harmonic stacking: its output is the normalised log
spectrum after the affine step, 309 values per frame. The engine stacks each frame
(stacked_frames() below does the same in numpy), so the eight-fold copy of the spectrum
never exists for the whole recording.
"""

import io
import warnings

import numpy as np
import onnx
import torch

from . import constants as c
from .features import FeatureModel

OPSET = 17
INPUT_NAME = "input_1"
OUTPUT_NAME = "feature_levels"
# The name of the earlier models' output, [1, T, 264, 8] with the stacking inside.
STACKED_OUTPUT_NAME = "harmonic_stacking"


class _MappedLevels(torch.nn.Module):
    def __init__(self, model: FeatureModel):
        super().__init__()
        self.model = model

    def forward(self, samples: torch.Tensor) -> torch.Tensor:
        return self.model.mapped_levels(samples)


def stacked_frames(levels: np.ndarray) -> np.ndarray:
    """[T, 309] mapped levels -> [T, 264, 8] feature frames, 0 where bin + shift leaves the 309 bins."""
    bins = np.arange(c.CONTOUR_BINS)[:, None] + np.array(c.HARMONIC_SHIFTS)[None, :]
    inside = (bins >= 0) & (bins < c.CQT_BINS)
    frames = levels[:, np.clip(bins, 0, c.CQT_BINS - 1)]
    return np.where(inside[None], frames, np.float32(0.0)).astype(np.float32)


def export_feature_model(model: FeatureModel, path: str) -> None:
    """Writes the model as ONNX with a symbolic sample count N and frame count T."""
    # Long enough that every octave outlasts its 128-sample reflection while tracing.
    example = torch.zeros(1, 256 * c.HOP_SIZE, 1)
    buffer = io.BytesIO()
    with torch.no_grad(), warnings.catch_warnings():
        # Tracing warns about every size it records; the sizes that vary with N are
        # traced as tensors, the rest are constants of the graph.
        warnings.simplefilter("ignore")
        torch.onnx.export(
            _MappedLevels(model.eval()), (example,), buffer,
            opset_version=OPSET,
            input_names=[INPUT_NAME], output_names=[OUTPUT_NAME],
            dynamic_axes={INPUT_NAME: {1: "N"}, OUTPUT_NAME: {1: "T"}},
            do_constant_folding=True)
    graph = onnx.load_from_string(buffer.getvalue())
    # Tracing leaves the fixed output dimensions symbolic; state them.
    output_dims = graph.graph.output[0].type.tensor_type.shape.dim
    for index, size in ((0, 1), (2, c.CQT_BINS)):
        output_dims[index].Clear()
        output_dims[index].dim_value = size
    onnx.checker.check_model(graph)
    onnx.save(graph, path)
