"""The JSON model files the C++ engine loads: one file per model of the network.

Layout: {"in_shape": [1, null, features, channels], "layers": [...]}, each layer with the
keys of LAYER_KEYS in that order, its kernel nested [time][feature][in][out] (time index
0 the oldest frame of the window, feature index 0 its lowest feature), then the bias.
Files are pretty-printed with two-space indentation and CRLF line ends. Each weight is
written in the shortest decimal form that parses back to the same float32, so a
round trip through a file is exact.
"""

import json
import math

import numpy as np
import torch

from .network import PosteriorNetwork, StreamableConv2d

LAYER_KEYS = ("type", "activation", "shape", "kernel_size_time", "kernel_size_feature", "dilation",
              "strides", "num_filters_in", "num_features_in", "num_filters_out", "padding", "weights")

FILE_NAMES = {
    "contour": "cnn_contour_model.json",
    "note": "cnn_note_model.json",
    "onset_1": "cnn_onset_1_model.json",
    "onset_2": "cnn_onset_2_model.json",
}


def _layers(model: torch.nn.Module) -> list[StreamableConv2d]:
    return [m for m in model.modules() if isinstance(m, StreamableConv2d)]


def _layer_object(layer: StreamableConv2d) -> dict:
    weight = layer.conv.weight.detach().cpu().numpy().astype(np.float32)  # [out, in, kt, kf]
    kernel = weight.transpose(2, 3, 1, 0)  # [kt, kf, in, out]
    bias = layer.conv.bias.detach().cpu().numpy().astype(np.float32)
    values = {
        "type": "conv2d",
        "activation": layer.activation,
        "shape": [1, None, layer.features_out, layer.conv.out_channels],
        "kernel_size_time": layer.kernel_time,
        "kernel_size_feature": layer.kernel_feature,
        "dilation": 1,
        "strides": layer.stride,
        "num_filters_in": layer.conv.in_channels,
        "num_features_in": layer.features_in,
        "num_filters_out": layer.conv.out_channels,
        "padding": "same",
        "weights": [kernel, bias],
    }
    return {key: values[key] for key in LAYER_KEYS}


def model_object(model: torch.nn.Module) -> dict:
    """The JSON object of one model; weight arrays stay float32 numpy arrays."""
    layers = _layers(model)
    first = layers[0]
    return {
        "in_shape": [1, None, first.features_in, first.conv.in_channels],
        "layers": [_layer_object(layer) for layer in layers],
    }


def format_float32(value) -> str:
    """Shortest decimal text that parses (as a double, then rounded) to the same float32."""
    value = np.float32(value)
    if not math.isfinite(value):
        raise ValueError("JSON cannot hold a non-finite weight")
    text = str(value)
    if np.float32(float(text)) != value:
        # Double rounding can miss by one ulp; the double's exact form never does.
        text = repr(float(value))
    return text


def _encode(value, depth: int, out: list[str]) -> None:
    indent = "  " * (depth + 1)
    closing = "  " * depth
    if isinstance(value, dict):
        if not value:
            out.append("{}")
            return
        out.append("{\n")
        for i, (key, item) in enumerate(value.items()):
            out.append(f"{indent}{json.dumps(key)}: ")
            _encode(item, depth + 1, out)
            out.append(",\n" if i + 1 < len(value) else "\n")
        out.append(closing + "}")
    elif isinstance(value, (list, tuple, np.ndarray)):
        if len(value) == 0:
            out.append("[]")
            return
        out.append("[\n")
        for i, item in enumerate(value):
            out.append(indent)
            _encode(item, depth + 1, out)
            out.append(",\n" if i + 1 < len(value) else "\n")
        out.append(closing + "]")
    elif value is None:
        out.append("null")
    elif isinstance(value, (bool, np.bool_)):
        out.append("true" if value else "false")
    elif isinstance(value, (int, np.integer)):
        out.append(str(int(value)))
    elif isinstance(value, (float, np.floating)):
        out.append(format_float32(value))
    elif isinstance(value, str):
        out.append(json.dumps(value))
    else:
        raise TypeError(f"cannot write {type(value).__name__} as JSON")


def dumps_model(model: torch.nn.Module) -> str:
    """The file text of one model, CRLF line ends."""
    out: list[str] = []
    _encode(model_object(model), 0, out)
    return "".join(out).replace("\n", "\r\n") + "\r\n"


def _check_layer(layer: StreamableConv2d, entry: dict) -> None:
    expected = _layer_object(layer)
    if list(entry.keys()) != list(LAYER_KEYS):
        raise ValueError(f"layer keys {list(entry.keys())} are not {list(LAYER_KEYS)}")
    for key in LAYER_KEYS[:-1]:
        if entry[key] != expected[key]:
            raise ValueError(f"layer {key} is {entry[key]!r}, the network needs {expected[key]!r}")


def load_model(model: torch.nn.Module, text: str) -> None:
    """Sets the weights of model from a file text; raises ValueError when the shapes differ."""
    data = json.loads(text)
    if list(data.keys()) != ["in_shape", "layers"]:
        raise ValueError(f"model keys {list(data.keys())} are not ['in_shape', 'layers']")
    layers = _layers(model)
    if data["in_shape"] != model_object(model)["in_shape"] or len(data["layers"]) != len(layers):
        raise ValueError("the model file does not match the network's shapes")
    for layer, entry in zip(layers, data["layers"]):
        _check_layer(layer, entry)
        kernel = np.asarray(entry["weights"][0], dtype=np.float32)
        bias = np.asarray(entry["weights"][1], dtype=np.float32)
        if kernel.shape != (layer.kernel_time, layer.kernel_feature, layer.conv.in_channels, layer.conv.out_channels):
            raise ValueError(f"kernel shape {kernel.shape} does not match the layer")
        if bias.shape != (layer.conv.out_channels,):
            raise ValueError(f"bias shape {bias.shape} does not match the layer")
        with torch.no_grad():
            layer.conv.weight.copy_(torch.from_numpy(kernel.transpose(3, 2, 0, 1).copy()))
            layer.conv.bias.copy_(torch.from_numpy(bias))


def save_network(network: PosteriorNetwork, folder: str) -> None:
    """Writes the four model files into folder."""
    for name, file_name in FILE_NAMES.items():
        with open(f"{folder}/{file_name}", "w", newline="") as f:
            f.write(dumps_model(getattr(network, name)))


def load_network(folder: str) -> PosteriorNetwork:
    """A network with the weights of the four model files in folder."""
    network = PosteriorNetwork()
    for name, file_name in FILE_NAMES.items():
        with open(f"{folder}/{file_name}", newline="") as f:
            load_model(getattr(network, name), f.read())
    return network.eval()
