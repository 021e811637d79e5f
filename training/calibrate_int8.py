#!/usr/bin/python3
"""Writes the input ranges of the network's 8-bit layers: resources/network_int8_calibration.json.

    calibrate_int8.py --data work/data
    calibrate_int8.py --data work/data --split train --limit 200 --resources <folder>

Runs the float network of the four JSON models in --resources (with the feature scale
and offset of --affine) over the pieces of a training-side split, as the engine runs it
(ten zero frames at each end), and records the lowest and highest value that reaches
the input of each 8-bit layer: the feature frame, as the first layers of the contour and
first onset models read it. The engine maps each range onto the bytes 0 ... 255 with
0 exact. The file carries the FNV-1a hash of the four model files, so the engine uses
it only with the models it was made for: run this again after every export. Never run
it on the validation pieces or the slices, which measure the result.
"""

import argparse
import json
import os
import sys

import numpy as np
import torch

from make_dataset import load_split
from tonescribe_models.features import harmonic_stack, load_feature_model
from tonescribe_models.json_models import FILE_NAMES, format_float32, load_network
from tonescribe_models.network import posteriorgrams_with_padding

HERE = os.path.dirname(os.path.abspath(__file__))
OUT_NAME = "network_int8_calibration.json"
TRAINING_SPLITS = ("calibration", "train")
# The 8-bit layers, by the name the engine reads, and the module whose input they quantise.
LAYERS = {"contour": ("contour", 0), "onset_1": ("onset_1", 0)}


def models_hash(resources: str) -> str:
    """64-bit FNV-1a over the bytes of the four model files, in the engine's order."""
    value = 0xcbf29ce484222325
    for name in ("contour", "note", "onset_1", "onset_2"):
        with open(os.path.join(resources, FILE_NAMES[name]), "rb") as f:
            data = f.read()
        for byte in data:
            value = ((value ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return f"{value:016x}"


def input_ranges(network, features, levels_of_pieces) -> dict:
    """{layer: [lowest, highest]} of the inputs of LAYERS over the pieces."""
    ranges = {name: [np.inf, -np.inf] for name in LAYERS}
    hooks = []
    for name, (model, index) in LAYERS.items():
        def record(_module, inputs, name=name):
            x = inputs[0]
            ranges[name][0] = min(ranges[name][0], float(x.min()))
            ranges[name][1] = max(ranges[name][1], float(x.max()))
        hooks.append(getattr(network, model)[index].register_forward_pre_hook(record))
    try:
        with torch.no_grad():
            for levels in levels_of_pieces:
                x = torch.from_numpy(np.asarray(levels, np.float32))[None]
                posteriorgrams_with_padding(network, harmonic_stack(x * features.scale + features.offset))
    finally:
        for hook in hooks:
            hook.remove()
    return ranges


def dumps(document: dict) -> str:
    """Two-space indentation, CRLF line ends, floats in their shortest float32 form."""
    def encode(value):
        if isinstance(value, float):
            return json.loads(format_float32(value))
        if isinstance(value, dict):
            return {k: encode(v) for k, v in value.items()}
        return value
    text = json.dumps(encode(document), indent=2)
    return text.replace("\n", "\r\n") + "\r\n"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", required=True, help="a folder of make_dataset.py")
    parser.add_argument("--split", default="calibration", choices=TRAINING_SPLITS)
    parser.add_argument("--limit", type=int, default=0, help="the first pieces only (0: all)")
    parser.add_argument("--resources", default=os.path.join(HERE, "..", "resources"))
    parser.add_argument("--affine", default=os.path.join(HERE, "feature_affine.json"))
    parser.add_argument("--out", default="", help=f"default: <resources>/{OUT_NAME}")
    parser.add_argument("--threads", type=int, default=4)
    args = parser.parse_args()
    torch.set_num_threads(args.threads)

    network = load_network(args.resources)
    features = load_feature_model(args.affine)
    arrays, index = load_split(os.path.join(args.data, args.split))
    pieces = index["pieces"][:args.limit] if args.limit else index["pieces"]
    levels = (arrays["features"][p["offset"]:p["offset"] + p["frames"]] for p in pieces)
    ranges = input_ranges(network, features, levels)

    document = {
        "models_fnv1a64": models_hash(args.resources),
        "material": {"split": args.split, "pieces": len(pieces), "frames": int(sum(p["frames"] for p in pieces))},
        "inputs": {name: {"min": float(np.float32(low)), "max": float(np.float32(high))}
                   for name, (low, high) in ranges.items()},
    }
    out = args.out or os.path.join(args.resources, OUT_NAME)
    with open(out, "w", newline="") as f:
        f.write(dumps(document))
    for name, (low, high) in ranges.items():
        print(f"{name}: input {low:.6f} ... {high:.6f}")
    print(f"wrote {out} ({document['material']['pieces']} pieces, {document['material']['frames']} frames)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
