#!/usr/bin/python3
"""Times our posterior network against the PyTorch network on the same frames, one thread each.

    cmake --build <build> --target run_network_vs_torch_benchmark

Runs the C++ benchmark (frame-by-frame streaming, T + 20 calls for one minute of audio),
then PyTorch on the same number of frames (whole sequence, zero padding of ten frames at
each end, torch.set_num_threads(1)), back to back, and prints the ratio.
"""
import argparse
import re
import subprocess
import sys
import time

import torch

sys.path.insert(0, sys.argv[sys.argv.index("--training") + 1] if "--training" in sys.argv else "training")
from tonescribe_models.json_models import load_network  # noqa: E402
from tonescribe_models.network import posteriorgrams_with_padding  # noqa: E402

FRAMES = 5168  # one minute at 22050 Hz, hop 256


def ours(benchmark):
    output = subprocess.run([benchmark], check=True, capture_output=True, text=True).stdout
    times = dict(re.findall(r"(\w+)\s+path: ([0-9.]+) s per minute", output))
    return {path: float(seconds) for path, seconds in times.items()}


def pytorch(resources, repeats=3):
    torch.set_num_threads(1)
    network = load_network(resources).eval()
    frames = torch.rand(1, FRAMES, 264, 8)
    best = float("inf")
    with torch.no_grad():
        for _ in range(repeats):
            start = time.perf_counter()
            posteriorgrams_with_padding(network, frames)
            best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--benchmark", required=True)
    parser.add_argument("--resources", required=True)
    parser.add_argument("--training", required=True)
    args = parser.parse_args()

    mine = ours(args.benchmark)
    theirs = pytorch(args.resources)
    print(f"PyTorch network, one thread, {FRAMES} frames: {theirs:.3f} s")
    for path, seconds in sorted(mine.items()):
        print(f"ours ({path} path): {seconds:.3f} s   ours / PyTorch = {seconds / theirs:.2f}")


if __name__ == "__main__":
    main()
