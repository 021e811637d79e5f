#!/usr/bin/python3
"""Writes the five model resources: resources/features_model.ort and the four JSON models.

    export_models.py --tool <ort_convert> --placeholder-seed 7
        seeded random weights and feature scale/offset (until trained ones exist)
    export_models.py --tool <ort_convert> --checkpoint trained.pt
        a torch.save({"features": FeatureModel state, "network": PosteriorNetwork state})

The feature scale and offset also go to training/feature_affine.json, which the checks
read to rebuild the same PyTorch feature module.
"""

import argparse
import os
import sys
import tempfile

import torch

from tonescribe_models.features import FeatureModel, load_feature_model, save_feature_affine
from tonescribe_models.json_models import save_network
from tonescribe_models.network import PosteriorNetwork
from tonescribe_models.onnx_export import export_feature_model
from tonescribe_models.ort_tool import convert_to_ort

HERE = os.path.dirname(os.path.abspath(__file__))
AFFINE_PATH = os.path.join(HERE, "feature_affine.json")
FEATURE_MODEL_NAME = "features_model.ort"
PLACEHOLDER_GAIN = 5.0


def placeholder_models(seed: int) -> tuple[FeatureModel, PosteriorNetwork]:
    generator = torch.Generator().manual_seed(seed)
    scale = 0.5 + 1.5 * torch.rand(1, generator=generator).item()
    offset = -1.0 + 2.0 * torch.rand(1, generator=generator).item()
    torch.manual_seed(seed)
    network = PosteriorNetwork()
    # Five times the default initialisation: the posteriorgrams then span most of
    # 0 ... 1 and vary from frame to frame, so golden data shows a misaligned frame.
    with torch.no_grad():
        for parameter in network.parameters():
            parameter.mul_(PLACEHOLDER_GAIN)
    return FeatureModel(scale, offset), network


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True, help="path of the built ort_convert")
    parser.add_argument("--resources", default=os.path.join(HERE, "..", "resources"))
    parser.add_argument("--affine", default=AFFINE_PATH, help="where the feature scale and offset go")
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--placeholder-seed", type=int)
    source.add_argument("--checkpoint")
    args = parser.parse_args()

    if args.checkpoint:
        state = torch.load(args.checkpoint, map_location="cpu")
        features, network = FeatureModel(), PosteriorNetwork()
        features.load_state_dict(state["features"])
        network.load_state_dict(state["network"])
    else:
        features, network = placeholder_models(args.placeholder_seed)

    save_feature_affine(features, args.affine)
    save_network(network, args.resources)
    with tempfile.TemporaryDirectory() as folder:
        onnx_path = os.path.join(folder, "features_model.onnx")
        export_feature_model(features, onnx_path)
        convert_to_ort(args.tool, onnx_path, os.path.join(args.resources, FEATURE_MODEL_NAME))
    # The file written must match what the checks rebuild from feature_affine.json.
    assert load_feature_model(args.affine).scale.item() == features.scale.item()
    return 0


if __name__ == "__main__":
    sys.exit(main())
