"""Export of the feature graph to ONNX: input "input_1" [1, N, 1], output "harmonic_stacking"."""

import io
import warnings

import onnx
import torch

from . import constants as c
from .features import FeatureModel

OPSET = 17
INPUT_NAME = "input_1"
OUTPUT_NAME = "harmonic_stacking"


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
            model.eval(), (example,), buffer,
            opset_version=OPSET,
            input_names=[INPUT_NAME], output_names=[OUTPUT_NAME],
            dynamic_axes={INPUT_NAME: {1: "N"}, OUTPUT_NAME: {1: "T"}},
            do_constant_folding=True)
    graph = onnx.load_from_string(buffer.getvalue())
    # Tracing leaves the fixed output dimensions symbolic; state them.
    output_dims = graph.graph.output[0].type.tensor_type.shape.dim
    for index, size in ((0, 1), (2, c.CONTOUR_BINS), (3, c.HARMONICS)):
        output_dims[index].Clear()
        output_dims[index].dim_value = size
    onnx.checker.check_model(graph)
    onnx.save(graph, path)
