#!/usr/bin/python3
"""Trains the feature scale/offset and the four networks end to end, on CPU, in a run
that may span several sessions.

    train.py --data work/data --out work/run --state run_state --minutes 50 --processes 7 \
        --global-batch 84 --total-steps 3000

A run is a number of steps of a fixed global batch; the learning rate follows a
cosine over all of them (after a short warm-up), whatever the sessions they fall in.
--state names the run's folder: its state.pt (weights, Adam's moments, the averaged
weights, the step, the seed and the recipe's numbers) and log.csv are continued when
there and begun when not; a session stops after --minutes and writes the state, so
the next one goes on where it stopped. A new run starts from --init, from the
exported models of --init-resources, or from the seed's draw. Without --state a new
run is kept in --out.

Several processes, one thread each, average their gradients over gloo on loopback;
the global batch is shared out over however many there are (each rank's gradient
weighted by its share), so a run may change machines between sessions. Every few
minutes the first process writes the state and checkpoint.pt, which holds the
exponential average of the weights (EMA_DECAY; what calibration and export use),
measures that average's losses on fixed windows of the calibration split (training
soundfonts, unseen pieces) and of the validation split (the held-out soundfont;
watched, never used to choose anything), and appends them to log.csv. Each session
draws its windows from the seed and the step it starts at.

Losses, per frame and bin: binary cross-entropy on the softened contour and on the
note activity; on onsets a class-balanced cross-entropy (positives weighted by
ONSET_POSITIVE_WEIGHT), since about one cell in a thousand is an onset. On contour
and notes, the cells a harmonic interval from a sounding note weigh more: silent ones
HARMONIC_NEGATIVE_WEIGHT (false notes at the octave and twelfth above come from
there), sounding ones (a doubled note) DOUBLED_POSITIVE_WEIGHT. On notes, the silent cells
just after a note ends may weigh more too (RELEASE_NEGATIVE_WEIGHT), for sharper offsets.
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
# Sounding cells at such an interval from another sounding note (octave doublings, a
# fifth over a bass, unisons' overtones) weigh at least this much: a doubled note is a
# note, and the silent cells around it are what the weighting above is for.
DOUBLED_POSITIVE_WEIGHT = 4.0
# The silent cell an octave above the one note of a frame where only one sounds: half the
# false notes on monophonic material lie there. Weighing it three times the other harmonic
# cells raised monophonic onset F1 in paired seeds (report/paired-4-octave-weight.md).
OCTAVE_ABOVE_NEGATIVE_WEIGHT = 12.0
# Silent note cells in the first RELEASE_FRAMES after a key's note ends (where the release
# tail still sounds and the note posterior lingers past the offset) weigh this much.
RELEASE_FRAMES = 6
RELEASE_NEGATIVE_WEIGHT = 1.0
WARMUP_STEPS = 100
EMA_DECAY = 0.995  # the averaged weights that are exported: about the last 200 steps
STATE_FILE = "state.pt"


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


def losses(model, batch, train_affine: bool = True, harmonic_weight: float = HARMONIC_NEGATIVE_WEIGHT,
           doubled_weight: float = DOUBLED_POSITIVE_WEIGHT, release_weight: float = RELEASE_NEGATIVE_WEIGHT,
           octave_weight: float = OCTAVE_ABOVE_NEGATIVE_WEIGHT) -> dict:
    levels, inside, mask, contour, note, onset = batch
    contour_logit, note_logit, onset_logit = model(levels, inside, train_affine)
    frames = mask[:, :, None]
    denominator = frames.sum().clamp(min=1.0)
    # Frames where exactly one key sounds.
    lone = ((note > 0.5).sum(-1, keepdim=True) == 1) if octave_weight != harmonic_weight else None

    def bce(logit, target, positive_weight, bins, per_semitone=None, release=1.0):
        """per_semitone: bins per semitone for the harmonic weighting; None for none."""
        active = target > 0.5
        weight = torch.where(active, positive_weight, 1.0)
        if per_semitone:
            reach = harmonic_reach(active, per_semitone)
            weight = torch.where(reach & ~active, harmonic_weight, weight)
            weight = torch.where(reach & active, max(positive_weight, doubled_weight), weight)
            if lone is not None:
                weight = torch.where(octave_above(active, per_semitone) & lone, octave_weight, weight)
        if release != 1.0:
            weight = torch.where(release_tail(active), weight.clamp(min=release), weight)
        weight = weight * frames
        loss = F.binary_cross_entropy_with_logits(logit, target, weight=weight, reduction="sum")
        return loss / (denominator * bins)

    return {
        "contour": bce(contour_logit, contour, 1.0, 264, per_semitone=3) * 264 / 88,
        "note": bce(note_logit, note, NOTE_POSITIVE_WEIGHT, 88, per_semitone=1, release=release_weight),
        "onset": bce(onset_logit, onset, ONSET_POSITIVE_WEIGHT, 88),
    }


def harmonic_reach(active: torch.Tensor, per_semitone: int) -> torch.Tensor:
    """Cells lying a harmonic interval from an active one in the same frame, active or not."""
    reach = torch.zeros_like(active)
    for semitones in HARMONIC_SHIFTS:
        s = semitones * per_semitone
        if s > 0:
            reach[..., s:] |= active[..., :-s]
        else:
            reach[..., :s] |= active[..., -s:]
    return reach


def octave_above(active: torch.Tensor, per_semitone: int) -> torch.Tensor:
    """Inactive cells an octave above an active one in the same frame."""
    shift = 12 * per_semitone
    above = torch.zeros_like(active)
    above[..., shift:] = active[..., :-shift]
    return above & ~active


def release_tail(active: torch.Tensor) -> torch.Tensor:
    """Inactive cells [batch, frame, bin] at most RELEASE_FRAMES after an active cell of their bin."""
    after = torch.zeros_like(active)
    for k in range(1, RELEASE_FRAMES + 1):
        after[:, k:] |= active[:, :-k]
    return after & ~active


def harmonic_shadow(active: torch.Tensor, per_semitone: int) -> torch.Tensor:
    """Inactive cells lying a harmonic interval from an active one in the same frame."""
    return harmonic_reach(active, per_semitone) & ~active


def total(parts: dict) -> torch.Tensor:
    return sum(LOSS_WEIGHTS[k] * v for k, v in parts.items())


def evaluate(model, batches, harmonic_weight: float, doubled_weight: float, release_weight: float,
             octave_weight: float) -> dict:
    sums = {"contour": 0.0, "note": 0.0, "onset": 0.0}
    with torch.no_grad():
        for batch in batches:
            for k, v in losses(model, batch, False, harmonic_weight, doubled_weight, release_weight,
                               octave_weight).items():
                sums[k] += float(v) / len(batches)
    sums["total"] = sum(LOSS_WEIGHTS[k] * sums[k] for k in LOSS_WEIGHTS)
    return sums


def learning_rate(peak: float, step: int, total_steps: int) -> float:
    """Linear warm-up, then a cosine from the peak to 2 % of it over the whole run."""
    warmup = min(1.0, (step + 1) / WARMUP_STEPS)
    fraction = min(step / max(total_steps, 1), 1.0)
    return peak * warmup * (0.02 + 0.98 * 0.5 * (1 + math.cos(math.pi * fraction)))


def rank_batches(global_batch: int, processes: int) -> list:
    """Windows per process: the global batch shared out, the first ranks taking one more."""
    if global_batch < processes:
        raise ValueError(f"a global batch of {global_batch} cannot feed {processes} processes")
    base, extra = divmod(global_batch, processes)
    return [base + (r < extra) for r in range(processes)]


def initial_weights(model: TrainableModel, args) -> None:
    """Starting weights of a new run: a checkpoint, exported resources, or the seed's draw."""
    if args.init:
        state = torch.load(args.init, map_location="cpu")
        model.network.load_state_dict(state["network"])
        scale, offset = float(state["features"]["scale"]), float(state["features"]["offset"])
    elif args.init_resources:
        from tonescribe_models.features import load_feature_model
        from tonescribe_models.json_models import load_network
        model.network.load_state_dict(load_network(args.init_resources).state_dict())
        features = load_feature_model(args.init_affine)
        scale, offset = float(features.scale), float(features.offset)
    else:
        return
    with torch.no_grad():
        model.scale.fill_(scale)
        model.offset.fill_(offset)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", required=True)
    parser.add_argument("--out", required=True, help="where checkpoint.pt (the averaged weights) goes")
    parser.add_argument("--state", default="",
                        help="folder of the run's state.pt and log.csv: continued when there, begun when not "
                             "(default: a new run in --out)")
    parser.add_argument("--minutes", type=float, default=60.0, help="this session's time")
    parser.add_argument("--total-steps", type=int, default=3000, help="the whole run's length, over sessions")
    parser.add_argument("--max-steps", type=int, default=0, help="stop this session after so many steps (0: time)")
    parser.add_argument("--processes", type=int, default=1)
    parser.add_argument("--global-batch", type=int, default=8, help="windows per step over all processes")
    parser.add_argument("--lr", type=float, default=3e-3, help="the peak rate of a new run")
    parser.add_argument("--eval-minutes", type=float, default=4.0)
    parser.add_argument("--eval-batches", type=int, default=12)
    parser.add_argument("--seed", type=int, default=5, help="a new run's seed: initial weights and windows")
    parser.add_argument("--init", default="", help="a new run starts from this checkpoint")
    parser.add_argument("--init-resources", default="", help="a new run starts from these exported models")
    parser.add_argument("--init-affine", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                             "feature_affine.json"))
    parser.add_argument("--harmonic-weight", type=float, default=HARMONIC_NEGATIVE_WEIGHT)
    parser.add_argument("--doubled-weight", type=float, default=DOUBLED_POSITIVE_WEIGHT)
    parser.add_argument("--release-weight", type=float, default=RELEASE_NEGATIVE_WEIGHT)
    parser.add_argument("--octave-weight", type=float, default=OCTAVE_ABOVE_NEGATIVE_WEIGHT,
                        help="silent cells an octave above a lone sounding note")
    parser.add_argument("--rank", type=int, default=-1, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.rank < 0 and args.processes > 1:
        return launch(args)
    rank = max(args.rank, 0)
    torch.set_num_threads(1)
    state_folder = args.state or args.out
    state_path = os.path.join(state_folder, STATE_FILE)
    resumed = bool(args.state) and os.path.exists(state_path)
    state = torch.load(state_path, map_location="cpu") if resumed else None
    if state:
        for key in ("seed", "total_steps", "global_batch", "peak_lr", "harmonic_weight", "doubled_weight"):
            setattr(args, key.replace("peak_lr", "lr"), state[key])
        # Runs begun before the release weighting existed had none.
        args.release_weight = state.get("release_weight", 1.0)
        args.octave_weight = state.get("octave_weight", args.harmonic_weight)
    torch.manual_seed(args.seed)
    if args.processes > 1:
        dist.init_process_group("gloo", rank=rank, world_size=args.processes)
    os.makedirs(args.out, exist_ok=True)
    os.makedirs(state_folder, exist_ok=True)

    model = TrainableModel()
    parameters = list(model.parameters())
    optimiser = torch.optim.Adam(parameters, lr=args.lr)
    if state:
        model.load_state_dict(state["model"])
        optimiser.load_state_dict(state["optimiser"])
    else:
        initial_weights(model, args)
        if args.processes > 1:
            for p in model.parameters():
                dist.broadcast(p.data, 0)
    averaged = [p.detach().clone() for p in parameters]
    if state:
        for a, v in zip(averaged, state["averaged"]):
            a.copy_(v)
    first_step = state["step"] if state else 0
    before = (state["minutes"], state["frames_seen"], state["sessions"]) if state else (0.0, 0, 0)
    batch_sizes = rank_batches(args.global_batch, args.processes)
    # Each session draws its own windows, the same ones whatever the number of processes.
    sampler = WindowSampler(os.path.join(args.data, "train"), seed=0)
    sampler.rng = np.random.default_rng([args.seed, first_step, rank])
    watched = {}
    if rank == 0:
        for split in ("calibration", "validation"):
            folder = os.path.join(args.data, split)
            if os.path.exists(os.path.join(folder, "index.json")):
                watched[split] = WindowSampler(folder, 0).fixed_batches(args.eval_batches, 16, seed=11)
        log_path = os.path.join(state_folder, "log.csv")
        log = open(log_path, "a" if resumed else "w", newline="")
        writer = csv.writer(log)
        if not resumed:
            writer.writerow(["step", "minutes", "frames_seen", "lr", "train_total", "train_contour", "train_note",
                             "train_onset"] + [f"{s}_{k}" for s in watched for k in ("total", "contour", "note", "onset")])
    averaged_model = TrainableModel()

    def save(step: int, frames_seen: int, minutes: float) -> None:
        """The exported (averaged) weights to --out, the whole state to the state folder."""
        with torch.no_grad():
            for p, a in zip(averaged_model.parameters(), averaged):
                p.copy_(a)
        atomic_save(averaged_model.checkpoint(), os.path.join(args.out, "checkpoint.pt"))
        atomic_save({"step": step, "total_steps": args.total_steps, "global_batch": args.global_batch,
                     "peak_lr": args.lr, "seed": args.seed, "harmonic_weight": args.harmonic_weight,
                     "doubled_weight": args.doubled_weight, "release_weight": args.release_weight,
                     "octave_weight": args.octave_weight,
                     "minutes": minutes, "frames_seen": frames_seen,
                     "sessions": before[2] + 1, "model": model.state_dict(), "optimiser": optimiser.state_dict(),
                     "averaged": [a.clone() for a in averaged]}, state_path)

    budget = args.minutes * 60.0
    started = time.time()
    last_eval = started
    step, running, frames_seen = first_step, None, before[1]
    clock = torch.zeros(1, dtype=torch.float64)
    share = batch_sizes[rank] / args.global_batch
    while True:
        if (step - first_step) % 10 == 0:
            clock[0] = time.time() - started
            if args.processes > 1:
                dist.broadcast(clock, 0)
        done = (float(clock[0]) >= budget or step >= args.total_steps
                or (args.max_steps and step - first_step >= args.max_steps))
        lr = learning_rate(args.lr, step, args.total_steps)
        for group in optimiser.param_groups:
            group["lr"] = lr
        if not done:
            batch = sampler.batch(batch_sizes[rank])
            parts = losses(model, batch, step % AFFINE_EVERY == 0, args.harmonic_weight, args.doubled_weight,
                           args.release_weight, args.octave_weight)
            loss = total(parts)
            optimiser.zero_grad(set_to_none=True)
            loss.backward()
            # Every rank takes the same steps, so all have the same gradients missing.
            # Each rank's gradient counts by its share of the global batch.
            with_grad = [p for p in parameters if p.grad is not None]
            if args.processes > 1:
                flat = torch.cat([p.grad.reshape(-1) for p in with_grad]) * share
                dist.all_reduce(flat)
                position = 0
                for p in with_grad:
                    p.grad.copy_(flat[position:position + p.numel()].view_as(p))
                    position += p.numel()
            torch.nn.utils.clip_grad_norm_(with_grad, 1.0)
            optimiser.step()
            with torch.no_grad():
                for a, p in zip(averaged, parameters):
                    a.lerp_(p.detach(), 1.0 - EMA_DECAY)
            step += 1
            frames_seen += round(int(batch[2].sum()) / share)
            values = {k: float(v) for k, v in parts.items()}
            values["total"] = float(loss)
            running = values if running is None else {k: 0.98 * running[k] + 0.02 * values[k] for k in values}
        if rank == 0 and (done or (running and time.time() - last_eval >= args.eval_minutes * 60.0)):
            last_eval = time.time()
            minutes = before[0] + (time.time() - started) / 60
            save(step, frames_seen, minutes)
            if running is None:  # a run already at its end: only its weights written out
                break
            results = {split: evaluate(averaged_model.eval(), batches, args.harmonic_weight, args.doubled_weight,
                           args.release_weight, args.octave_weight)
                       for split, batches in watched.items()}
            row = [step, round(minutes, 2), frames_seen, lr] + \
                  [round(running[k], 5) for k in ("total", "contour", "note", "onset")] + \
                  [round(results[s][k], 5) for s in results for k in ("total", "contour", "note", "onset")]
            writer.writerow(row)
            log.flush()
            print(" ".join(str(v) for v in row), f"scale {float(model.scale):.4f} offset {float(model.offset):.4f}",
                  flush=True)
        if done:
            break
    if args.processes > 1:
        dist.barrier()
        dist.destroy_process_group()
    return 0


def atomic_save(value, path: str) -> None:
    torch.save(value, path + ".tmp")
    os.replace(path + ".tmp", path)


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
