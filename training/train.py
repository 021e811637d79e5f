#!/usr/bin/python3
"""Trains the feature scale/offset and the four networks end to end, on CPU.

    train.py --data work/data --out work/run --minutes 60 --processes 9

Several processes, one thread each, average their gradients over gloo on loopback
(DistributedDataParallel); one process works the same way on a small machine. The
learning rate follows a cosine over the time budget, so a run stops on time whatever
the machine's speed. Every few minutes the first process measures the losses on
fixed windows of the calibration split (training soundfonts, unseen pieces) and of
the validation split (the held-out soundfont; watched, never used to choose
anything), appends them to log.csv and writes checkpoint.pt.

Losses, per frame and bin: binary cross-entropy on the softened contour and on the
note activity; on onsets a class-balanced cross-entropy (positives weighted by
ONSET_POSITIVE_WEIGHT), since about one cell in a thousand is an onset. On contour
and notes, the silent cells where a sounding note's overtones lie weigh
HARMONIC_NEGATIVE_WEIGHT: false notes at the octave and twelfth above come from there.
"""

import argparse
import csv
import math
import os
import sys
import time

import numpy as np
import torch
import torch.distributed as dist
import torch.nn.functional as F

from make_dataset import load_split
from tonescribe_data.model import CONTEXT_FRAMES, TrainableModel

WINDOW_FRAMES = 256
ONSET_POSITIVE_WEIGHT = 20.0
NOTE_POSITIVE_WEIGHT = 2.0
AFFINE_EVERY = 4  # steps between updates of the feature scale and offset
LOSS_WEIGHTS = {"contour": 1.0, "note": 1.0, "onset": 1.0}
# Silent cells where a sounding note's overtones fall (its 2nd to 7th harmonics, rounded to
# semitones) or one and two octaves below it weigh more: false notes appear there.
HARMONIC_SHIFTS = tuple(round(12 * math.log2(h)) for h in range(2, 8)) + (-12, -24)
HARMONIC_NEGATIVE_WEIGHT = 4.0


class WindowSampler:
    """Random training windows cut from whole pieces; frames past either end of a
    piece are the engine's zero padding."""

    def __init__(self, folder: str, seed: int):
        self.arrays, self.index = load_split(folder)
        self.pieces = self.index["pieces"]
        frames = np.array([p["frames"] for p in self.pieces], dtype=np.float64)
        self.weights = frames / frames.sum()
        self.rng = np.random.default_rng(seed)

    def window(self, piece: dict, start: int):
        w = WINDOW_FRAMES
        levels = np.zeros((w, 309), np.float32)
        note = np.zeros((w, 88), np.float32)
        onset = np.zeros((w, 88), np.float32)
        contour = np.zeros((w, 264), np.float32)
        inside = np.zeros(w, np.float32)
        lo, hi = max(start, 0), min(start + w, piece["frames"])
        o = piece["offset"]
        if hi > lo:
            a, b = lo - start, hi - start
            levels[a:b] = self.arrays["features"][o + lo:o + hi]
            note[a:b] = self.arrays["note"][o + lo:o + hi]
            onset[a:b] = self.arrays["onset"][o + lo:o + hi]
            contour[a:b] = self.arrays["contour"][o + lo:o + hi] * (1.0 / 255.0)
            inside[a:b] = 1.0
        # The loss covers the frames whose whole reach lies in the window.
        mask = inside.copy()
        mask[:CONTEXT_FRAMES] = 0
        mask[-CONTEXT_FRAMES:] = 0
        return levels, inside, mask, contour, note, onset

    def batch(self, size: int, rng=None):
        rng = rng or self.rng
        items = []
        for _ in range(size):
            piece = self.pieces[rng.choice(len(self.pieces), p=self.weights)]
            start = int(rng.integers(-2 * CONTEXT_FRAMES, max(piece["frames"] - WINDOW_FRAMES + 2 * CONTEXT_FRAMES, 1 - 2 * CONTEXT_FRAMES) + 1))
            items.append(self.window(piece, start))
        return [torch.from_numpy(np.stack(column)) for column in zip(*items)]

    def fixed_batches(self, count: int, size: int, seed: int):
        rng = np.random.default_rng(seed)
        return [self.batch(size, rng) for _ in range(count)]


def losses(model, batch, train_affine: bool = True, harmonic_weight: float = HARMONIC_NEGATIVE_WEIGHT) -> dict:
    levels, inside, mask, contour, note, onset = batch
    contour_logit, note_logit, onset_logit = model(levels, inside, train_affine)
    frames = mask[:, :, None]
    denominator = frames.sum().clamp(min=1.0)

    def bce(logit, target, positive_weight, bins, per_semitone=None):
        """per_semitone: bins per semitone for the harmonic weighting; None for none."""
        active = target > 0.5
        weight = torch.where(active, positive_weight, 1.0)
        if per_semitone:
            weight = torch.where(harmonic_shadow(active, per_semitone), harmonic_weight, weight)
        weight = weight * frames
        loss = F.binary_cross_entropy_with_logits(logit, target, weight=weight, reduction="sum")
        return loss / (denominator * bins)

    return {
        "contour": bce(contour_logit, contour, 1.0, 264, per_semitone=3) * 264 / 88,
        "note": bce(note_logit, note, NOTE_POSITIVE_WEIGHT, 88, per_semitone=1),
        "onset": bce(onset_logit, onset, ONSET_POSITIVE_WEIGHT, 88),
    }


def harmonic_shadow(active: torch.Tensor, per_semitone: int) -> torch.Tensor:
    """Inactive cells lying a harmonic interval from an active one in the same frame."""
    shadow = torch.zeros_like(active)
    for semitones in HARMONIC_SHIFTS:
        s = semitones * per_semitone
        if s > 0:
            shadow[..., s:] |= active[..., :-s]
        else:
            shadow[..., :s] |= active[..., -s:]
    return shadow & ~active


def total(parts: dict) -> torch.Tensor:
    return sum(LOSS_WEIGHTS[k] * v for k, v in parts.items())


def evaluate(model, batches, harmonic_weight: float) -> dict:
    sums = {"contour": 0.0, "note": 0.0, "onset": 0.0}
    with torch.no_grad():
        for batch in batches:
            for k, v in losses(model, batch, harmonic_weight=harmonic_weight).items():
                sums[k] += float(v) / len(batches)
    sums["total"] = sum(LOSS_WEIGHTS[k] * sums[k] for k in LOSS_WEIGHTS)
    return sums


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--minutes", type=float, default=60.0)
    parser.add_argument("--max-steps", type=int, default=0, help="stop after this many steps (0: time only)")
    parser.add_argument("--processes", type=int, default=1)
    parser.add_argument("--batch", type=int, default=8, help="windows per process and step")
    parser.add_argument("--lr", type=float, default=3e-3)
    parser.add_argument("--eval-minutes", type=float, default=4.0)
    parser.add_argument("--eval-batches", type=int, default=12)
    parser.add_argument("--seed", type=int, default=5)
    parser.add_argument("--init", default="", help="continue from this checkpoint; the log goes on from its last row")
    parser.add_argument("--harmonic-weight", type=float, default=HARMONIC_NEGATIVE_WEIGHT)
    parser.add_argument("--rank", type=int, default=-1, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.rank < 0 and args.processes > 1:
        return launch(args)
    rank = max(args.rank, 0)
    torch.set_num_threads(1)
    torch.manual_seed(args.seed)
    if args.processes > 1:
        dist.init_process_group("gloo", rank=rank, world_size=args.processes)
    os.makedirs(args.out, exist_ok=True)

    model = TrainableModel()
    if args.init:
        state = torch.load(args.init, map_location="cpu")
        model.network.load_state_dict(state["network"])
        with torch.no_grad():
            model.scale.fill_(float(state["features"]["scale"]))
            model.offset.fill_(float(state["features"]["offset"]))
    if args.processes > 1:
        for p in model.parameters():
            dist.broadcast(p.data, 0)
    parameters = list(model.parameters())
    optimiser = torch.optim.Adam(parameters, lr=args.lr)
    sampler = WindowSampler(os.path.join(args.data, "train"), seed=args.seed * 1000 + rank)
    watched = {}
    offsets = (0, 0.0, 0)  # step, minutes and frames of the run continued
    if rank == 0:
        for split in ("calibration", "validation"):
            folder = os.path.join(args.data, split)
            if os.path.exists(os.path.join(folder, "index.json")):
                watched[split] = WindowSampler(folder, 0).fixed_batches(args.eval_batches, 16, seed=11)
        log_path = os.path.join(args.out, "log.csv")
        if args.init and os.path.exists(log_path):
            with open(log_path) as f:
                last = [r for r in csv.DictReader(f) if r["step"] != "step"][-1]
            offsets = (int(last["step"]), float(last["minutes"]), int(last["frames_seen"]))
        # A fresh run starts a fresh log; a continued one appends to the log it continues.
        log = open(log_path, "a" if args.init else "w", newline="")
        writer = csv.writer(log)
        if offsets == (0, 0.0, 0):
            writer.writerow(["step", "minutes", "frames_seen", "lr", "train_total", "train_contour", "train_note",
                         "train_onset"] + [f"{s}_{k}" for s in watched for k in ("total", "contour", "note", "onset")])
    budget = args.minutes * 60.0
    started = time.time()
    last_eval = started
    step, running, frames_seen = 0, None, 0
    clock = torch.zeros(1, dtype=torch.float64)
    while True:
        if step % 10 == 0:
            clock[0] = time.time() - started
            if args.processes > 1:
                dist.broadcast(clock, 0)
        fraction = min(float(clock[0]) / budget, 1.0)
        done = fraction >= 1.0 or (args.max_steps and step >= args.max_steps)
        warmup = min(1.0, (step + 1) / 100)
        lr = args.lr * warmup * (0.02 + 0.98 * 0.5 * (1 + math.cos(math.pi * fraction)))
        for group in optimiser.param_groups:
            group["lr"] = lr
        if not done:
            batch = sampler.batch(args.batch)
            parts = losses(model, batch, step % AFFINE_EVERY == 0, args.harmonic_weight)
            loss = total(parts)
            optimiser.zero_grad(set_to_none=True)
            loss.backward()
            # Every rank takes the same steps, so all have the same gradients missing.
            with_grad = [p for p in parameters if p.grad is not None]
            if args.processes > 1:
                flat = torch.cat([p.grad.reshape(-1) for p in with_grad])
                dist.all_reduce(flat)
                flat /= args.processes
                position = 0
                for p in with_grad:
                    p.grad.copy_(flat[position:position + p.numel()].view_as(p))
                    position += p.numel()
            torch.nn.utils.clip_grad_norm_(with_grad, 1.0)
            optimiser.step()
            step += 1
            frames_seen += int(batch[2].sum()) * args.processes
            values = {k: float(v) for k, v in parts.items()}
            values["total"] = float(loss)
            running = values if running is None else {k: 0.98 * running[k] + 0.02 * values[k] for k in values}
        if rank == 0 and (done or time.time() - last_eval >= args.eval_minutes * 60.0):
            last_eval = time.time()
            model.eval()
            results = {split: evaluate(model, batches, args.harmonic_weight) for split, batches in watched.items()}
            model.train()
            row = [offsets[0] + step, round(offsets[1] + (time.time() - started) / 60, 2), offsets[2] + frames_seen,
                   lr] + \
                  [round(running[k], 5) for k in ("total", "contour", "note", "onset")] + \
                  [round(results[s][k], 5) for s in results for k in ("total", "contour", "note", "onset")]
            writer.writerow(row)
            log.flush()
            torch.save(model.checkpoint(), os.path.join(args.out, "checkpoint.pt.tmp"))
            os.replace(os.path.join(args.out, "checkpoint.pt.tmp"), os.path.join(args.out, "checkpoint.pt"))
            print(" ".join(str(v) for v in row), f"scale {float(model.scale):.4f} offset {float(model.offset):.4f}",
                  flush=True)
        if done:
            break
    if args.processes > 1:
        dist.barrier()
        dist.destroy_process_group()
    return 0


def launch(args) -> int:
    """Starts one process per rank on this machine and waits for all of them."""
    import subprocess
    env = dict(os.environ, MASTER_ADDR="127.0.0.1", MASTER_PORT=os.environ.get("MASTER_PORT", "29531"),
               OMP_NUM_THREADS="1", MKL_NUM_THREADS="1")
    argv = [a for a in sys.argv[1:]]
    children = [subprocess.Popen([sys.executable, os.path.abspath(__file__)] + argv + ["--rank", str(r)], env=env)
                for r in range(args.processes)]
    codes = [c.wait() for c in children]
    return max(codes)


if __name__ == "__main__":
    sys.exit(main())
