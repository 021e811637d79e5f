"""The JSON model files: layout, shapes and an exact round trip."""

import copy
import json
import os
import re
import unittest

import numpy as np
import torch

from tonescribe_models.json_models import FILE_NAMES, LAYER_KEYS, dumps_model, format_float32, load_model
from tonescribe_models.network import PosteriorNetwork

from tests.support import RESOURCES


def read_resource(name: str) -> str:
    with open(os.path.join(RESOURCES, FILE_NAMES[name]), newline="") as f:
        return f.read()


class EmbeddedModels(unittest.TestCase):
    def test_input_and_layer_sizes(self):
        cases = {"contour": (2112, [2112, 264]), "note": (264, [2816, 88]),
                 "onset_1": (2112, [2816]), "onset_2": (2904, [88])}
        for name, (input_size, layer_sizes) in cases.items():
            with self.subTest(model=name):
                data = json.loads(read_resource(name))
                shape = data["in_shape"]
                self.assertEqual((shape[0], shape[1]), (1, None))
                self.assertEqual(shape[2] * shape[3], input_size)
                self.assertEqual([layer["shape"][2] * layer["shape"][3] for layer in data["layers"]], layer_sizes)

    def test_layer_table(self):
        # (activation, kernel time x feature, stride, filters in -> out, features in)
        expected = {
            "contour": [("relu", 3, 39, 1, 8, 8, 264), ("sigmoid", 5, 5, 1, 8, 1, 264)],
            "note": [("relu", 7, 7, 3, 1, 32, 264), ("sigmoid", 7, 3, 1, 32, 1, 88)],
            "onset_1": [("relu", 5, 5, 3, 8, 32, 264)],
            "onset_2": [("sigmoid", 3, 3, 1, 33, 1, 88)],
        }
        for name, layers in expected.items():
            data = json.loads(read_resource(name))
            self.assertEqual(list(data.keys()), ["in_shape", "layers"])
            for layer, (activation, kt, kf, stride, c_in, c_out, f_in) in zip(data["layers"], layers, strict=True):
                with self.subTest(model=name, kernel=(kt, kf)):
                    self.assertEqual(list(layer.keys()), list(LAYER_KEYS))
                    self.assertEqual((layer["type"], layer["dilation"], layer["padding"]), ("conv2d", 1, "same"))
                    self.assertEqual((layer["activation"], layer["kernel_size_time"], layer["kernel_size_feature"],
                                      layer["strides"], layer["num_filters_in"], layer["num_filters_out"],
                                      layer["num_features_in"]), (activation, kt, kf, stride, c_in, c_out, f_in))
                    self.assertEqual(np.asarray(layer["weights"][0]).shape, (kt, kf, c_in, c_out))
                    self.assertEqual(np.asarray(layer["weights"][1]).shape, (c_out,))

    def test_text_layout(self):
        number = re.compile(r"-?\d+(\.\d+)?([eE][-+]?\d+)?")
        for name in FILE_NAMES:
            with self.subTest(model=name):
                text = read_resource(name)
                self.assertTrue(text.endswith("\r\n"))
                self.assertNotIn("\n", text.replace("\r\n", ""))
                reference = json.dumps(json.loads(text), indent=2)
                self.assertEqual(number.sub("0", text.replace("\r\n", "\n").rstrip("\n")), number.sub("0", reference))

    def test_round_trip_is_exact(self):
        network = PosteriorNetwork()
        for name in FILE_NAMES:
            with self.subTest(model=name):
                text = read_resource(name)
                model = getattr(network, name)
                load_model(model, text)
                self.assertEqual(dumps_model(model), text)


class Format(unittest.TestCase):
    def test_kernel_nesting(self):
        model = PosteriorNetwork().note
        layer = model[0].conv
        with torch.no_grad():
            layer.weight.copy_(torch.arange(layer.weight.numel(), dtype=torch.float32).view_as(layer.weight))
        kernel = json.loads(dumps_model(model))["layers"][0]["weights"][0]
        for t, f, i, o in ((0, 0, 0, 0), (6, 0, 0, 0), (2, 5, 0, 31), (6, 6, 0, 17)):
            with self.subTest(time=t, feature=f, out=o):
                self.assertEqual(kernel[t][f][i][o], layer.weight[o, i, t, f].item())

    def test_floats_round_trip_through_double(self):
        tiny = np.float32(1.4e-45)
        values = [0.0, -0.0, 1.0, 0.1, -1.0 / 3.0, tiny, np.nextafter(tiny, np.float32(1)), 1.1754942e-38,
                  3.4028235e38, -2.5e-12, 16777217.0, 123456.79]
        values += list(np.random.default_rng(5).standard_normal(20000).astype(np.float32) * 1e-3)
        for value in values:
            value = np.float32(value)
            self.assertEqual(np.float32(float(format_float32(value))).tobytes(), value.tobytes(), value)
        with self.assertRaises(ValueError):
            format_float32(np.inf)

    def test_import_rejects_other_shapes(self):
        model = PosteriorNetwork().contour
        base = json.loads(dumps_model(model))

        def with_change(change):
            data = copy.deepcopy(base)
            change(data)
            return json.dumps(data)

        changes = {
            "kernel time": lambda d: d["layers"][0].update(kernel_size_time=5),
            "stride": lambda d: d["layers"][1].update(strides=3),
            "activation": lambda d: d["layers"][0].update(activation="sigmoid"),
            "in_shape": lambda d: d.update(in_shape=[1, None, 264, 1]),
            "layer count": lambda d: d["layers"].pop(),
            "kernel array": lambda d: d["layers"][1]["weights"][0].pop(),
            "bias array": lambda d: d["layers"][1]["weights"][1].append(0.0),
            "key order": lambda d: d["layers"][0].update(type=d["layers"][0].pop("type")),
        }
        for name, change in changes.items():
            with self.subTest(change=name), self.assertRaises(ValueError):
                load_model(model, with_change(change))


if __name__ == "__main__":
    unittest.main()
