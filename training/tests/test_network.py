"""The PyTorch network: feature-axis padding, batch output equal to the streamed engine, and
the training model's FFT convolution equal to the direct one."""

import os
import unittest

import numpy as np
import torch

from tonescribe_models.json_models import FILE_NAMES, load_network
from tonescribe_data.model import conv_logit, feature_fft_conv
from tonescribe_models.network import ContourModel, StreamableConv2d, posteriorgrams_with_padding

from tests.streaming_reference import StreamingNetwork, transcribe
from tests.support import RESOURCES


class FeaturePadding(unittest.TestCase):
    def test_receptive_fields(self):
        # (kernel features, stride, features in): input features seen by output j
        cases = {(7, 3, 264): (-2, 4), (5, 3, 264): (-1, 3), (39, 1, 264): (-19, 19),
                 (3, 1, 88): (-1, 1), (5, 1, 264): (-2, 2)}
        for (kf, stride, f_in), (low, high) in cases.items():
            with self.subTest(kernel=kf, stride=stride):
                layer = StreamableConv2d(1, 1, 1, kf, f_in, stride=stride)
                with torch.no_grad():
                    layer.conv.weight.fill_(1.0)
                    layer.conv.bias.zero_()
                self.assertEqual(layer.features_out, -(-f_in // stride))
                for i in (0, 1, 2, 3, 50, f_in - 3, f_in - 2, f_in - 1):
                    x = torch.zeros(1, 1, 1, f_in)
                    x[..., i] = 1.0
                    with torch.no_grad():
                        touched = set(np.flatnonzero(layer(x)[0, 0, 0].numpy()).tolist())
                    expected = {j for j in range(layer.features_out) if stride * j + low <= i <= stride * j + high}
                    self.assertEqual(touched, expected, f"input feature {i}")


class StreamedEngine(unittest.TestCase):
    def test_batch_equals_streaming(self):
        texts = []
        for name in ("contour", "note", "onset_1", "onset_2"):
            with open(os.path.join(RESOURCES, FILE_NAMES[name]), newline="") as f:
                texts.append(f.read())
        network = load_network(RESOURCES).double()
        rng = np.random.default_rng(11)
        frames = rng.uniform(-1.0, 1.0, size=(25, 264, 8))
        frames[5] = 0.0  # a silent frame inside the sequence
        with torch.no_grad():
            batch = [p[0].numpy() for p in posteriorgrams_with_padding(network, torch.from_numpy(frames)[None])]
        streamed = transcribe(StreamingNetwork(*texts), frames)
        for name, expected, actual in zip(("contour", "note", "onset"), streamed, batch):
            with self.subTest(posteriorgram=name):
                self.assertEqual(actual.shape, expected.shape)
                np.testing.assert_allclose(actual, expected, rtol=0, atol=1e-12)


class FeatureFftConvolution(unittest.TestCase):
    def test_equals_direct_convolution_forward_and_backward(self):
        torch.manual_seed(3)
        layer = ContourModel()[0]
        with torch.no_grad():
            layer.conv.bias.uniform_(-0.5, 0.5)
        # Frames few enough that the time padding matters; a peak at the last feature
        # shows any wrap-round of the circular correlation.
        x = torch.randn(2, 8, 5, 264)
        x[:, :, :, -1] = 40.0
        results = []
        for convolve in (conv_logit, feature_fft_conv):
            layer.zero_grad()
            v = x.clone().requires_grad_(True)
            y = convolve(layer, v)
            (y * torch.linspace(-1, 1, y.numel()).view_as(y)).sum().backward()
            results.append((y.detach(), v.grad, layer.conv.weight.grad.clone(), layer.conv.bias.grad.clone()))
        for name, direct, fft in zip(("output", "input grad", "weight grad", "bias grad"), *results):
            with self.subTest(name):
                self.assertEqual(direct.shape, fft.shape)
                scale = float(direct.abs().max())
                self.assertLess(float((direct - fft).abs().max()), 1e-4 * scale)


if __name__ == "__main__":
    unittest.main()
