"""Export of the feature graph to ONNX: input "input_1" [1, N, 1]; outputs "level_db" [1, T, 309]
and "feature_affine" [2].

The exported model computes the levels in dB of each frame, which depend only on the samples
near the frame, so that the engine can run it on parts of a long recording, at once on several
threads and with memory that does not grow with the recording. Its second output is the
learned scale and offset. The normalisation over the whole recording, the affine step and the
harmonic stacking are left to the engine; features_from_outputs() below does the same steps
in numpy, operation for operation.
"""

import io
import warnings

import numpy as np
import onnx
import torch

from . import constants as c
from .features import SILENT_RANGE_DB, FeatureModel

OPSET = 17
INPUT_NAME = "input_1"
OUTPUT_NAME = "level_db"
AFFINE_OUTPUT_NAME = "feature_affine"


class _FrameLevels(torch.nn.Module):
    def __init__(self, model: FeatureModel):
        super().__init__()
        self.model = model

    def forward(self, samples: torch.Tensor):
        affine = torch.stack([self.model.scale, self.model.offset])
        return self.model.frame_levels_db(samples), affine


def mapped_levels(levels_db: np.ndarray, affine: np.ndarray) -> np.ndarray:
    """[T, 309] levels in dB of a whole recording -> normalised and mapped by scale and offset, float32.

    The steps of normalize_levels() and the affine map, each rounded to float32 on its own.
    """
    levels_db = np.asarray(levels_db, np.float32)
    scale, offset = (np.float32(v) for v in affine)
    level = levels_db - levels_db.min()
    peak = level.max()
    silent = np.float32(SILENT_RANGE_DB)
    if peak < silent:
        level = np.zeros_like(level)
    else:
        level = level / max(peak, silent)
    return (level * scale + offset).astype(np.float32)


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
            _FrameLevels(model.eval()), (example,), buffer,
            opset_version=OPSET,
            input_names=[INPUT_NAME], output_names=[OUTPUT_NAME, AFFINE_OUTPUT_NAME],
            dynamic_axes={INPUT_NAME: {1: "N"}, OUTPUT_NAME: {1: "T"}},
            do_constant_folding=True)
    graph = onnx.load_from_string(buffer.getvalue())
    # Constant folding leaves the affine output under the name of the folded value.
    folded = graph.graph.output[1].name
    for node in graph.graph.node:
        node.output[:] = [AFFINE_OUTPUT_NAME if o == folded else o for o in node.output]
    for initializer in graph.graph.initializer:
        if initializer.name == folded:
            initializer.name = AFFINE_OUTPUT_NAME
    graph.graph.output[1].name = AFFINE_OUTPUT_NAME
    # Tracing leaves the fixed output dimensions symbolic; state them.
    output_dims = graph.graph.output[0].type.tensor_type.shape.dim
    for index, size in ((0, 1), (2, c.CQT_BINS)):
        output_dims[index].Clear()
        output_dims[index].dim_value = size
    onnx.checker.check_model(graph)
    onnx.save(graph, path)
