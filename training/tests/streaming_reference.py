"""A plain numpy model of the C++ engine's frame loop, read straight from the JSON files.

Each layer keeps kt accumulators; each input frame adds its convolution with kernel
row r to accumulator (i + kt - 1 - r) mod kt, the output is accumulator i plus the
bias, then accumulator i is cleared and i advances. Three delay lines realign the
models' outputs, every row leaving 10 frames behind the frame consumed.
"""

import json
import math

import numpy as np


class StreamingConvLayer:
    def __init__(self, layer: dict):
        # The engine holds float32 weights: round the parsed decimals as it does.
        self.kernel = np.asarray(layer["weights"][0], dtype=np.float32).astype(np.float64)  # [kt][kf][in][out]
        self.bias = np.asarray(layer["weights"][1], dtype=np.float32).astype(np.float64)
        self.kt, self.kf, self.c_in, self.c_out = self.kernel.shape
        self.stride = layer["strides"]
        self.f_in = layer["num_features_in"]
        self.f_out = math.ceil(self.f_in / self.stride)
        total = max((self.f_out - 1) * self.stride + self.kf - self.f_in, 0)
        self.before, self.after = total // 2, total - total // 2
        self.relu = layer["activation"] == "relu"
        self.accumulators = np.zeros((self.kt, self.f_out, self.c_out))
        self.index = 0

    def feature_conv(self, x: np.ndarray, row: np.ndarray) -> np.ndarray:
        padded = np.pad(x, ((self.before, self.after), (0, 0)))
        out = np.zeros((self.f_out, self.c_out))
        for j in range(self.f_out):
            window = padded[j * self.stride:j * self.stride + self.kf]  # [kf, in]
            out[j] = np.einsum("kc,kco->o", window, row)
        return out

    def __call__(self, x: np.ndarray) -> np.ndarray:
        x = x.reshape(self.f_in, self.c_in)
        for r in range(self.kt):
            self.accumulators[(self.index + self.kt - 1 - r) % self.kt] += self.feature_conv(x, self.kernel[r])
        y = self.accumulators[self.index] + self.bias
        self.accumulators[self.index] = 0.0
        self.index = (self.index + 1) % self.kt
        return np.maximum(y, 0.0) if self.relu else 1.0 / (1.0 + np.exp(-y))


class StreamingModel:
    def __init__(self, text: str):
        self.layers = [StreamingConvLayer(layer) for layer in json.loads(text)["layers"]]

    def __call__(self, x: np.ndarray) -> np.ndarray:
        for layer in self.layers:
            x = layer(x)
        return x


class StreamingNetwork:
    """contour, note, onset_1, onset_2: the four file texts."""

    def __init__(self, contour: str, note: str, onset_1: str, onset_2: str):
        self.contour, self.note = StreamingModel(contour), StreamingModel(note)
        self.onset_1, self.onset_2 = StreamingModel(onset_1), StreamingModel(onset_2)
        self.contour_line = np.zeros((8, 264))
        self.note_line = np.zeros((2, 88))
        self.onset_line = np.zeros((8, 88, 32))
        self.contour_index = self.note_index = self.onset_index = 0

    def process_frame(self, frame: np.ndarray):
        self.onset_line[self.onset_index] = self.onset_1(frame)
        contour = self.contour(frame).reshape(264)
        self.contour_line[self.contour_index] = contour
        note = self.note(contour).reshape(88)
        self.note_line[self.note_index] = note
        second_input = np.concatenate([note[:, None], self.onset_line[(self.onset_index + 1) % 8]], axis=1)
        onset = self.onset_2(second_input).reshape(88)
        rows = (self.contour_line[(self.contour_index + 1) % 8].copy(),
                self.note_line[(self.note_index + 1) % 2].copy(), onset)
        self.contour_index = (self.contour_index + 1) % 8
        self.note_index = (self.note_index + 1) % 2
        self.onset_index = (self.onset_index + 1) % 8
        return rows


def transcribe(network: StreamingNetwork, frames: np.ndarray):
    """The engine's loop: 10 zero frames, the T frames, 10 zero frames; row t for frame t."""
    delay = 10
    zero = np.zeros(frames.shape[1:])
    inputs = [zero] * delay + list(frames) + [zero] * delay
    outputs = [network.process_frame(frame) for frame in inputs][2 * delay:]
    return tuple(np.stack([rows[k] for rows in outputs]) for k in range(3))
