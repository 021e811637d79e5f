#!/usr/bin/python3
"""Moves the note and onset output biases so the builder's defaults are its best thresholds.

    calibrate.py --data work/data --checkpoint work/run/checkpoint.pt --out work/run/calibrated.pt

On the calibration split (training soundfonts, pieces the training never saw) it
finds the frame and onset thresholds that give the best onset-only note F1 (the mean
over monophonic, solo polyphonic and mixture pieces), then adds
logit(0.3) - logit(best frame threshold) to the note model's output bias, so that a
note cell passes 0.3 exactly where it passed the best threshold before. The shifted
notes feed the onset model and the derived onset map, so the onset threshold is
searched again afterwards and the onset bias moved to put it at 0.5.
"""

import argparse
import json
import math
import multiprocessing
import os
import sys

import numpy as np
import torch

from make_dataset import load_split
from tonescribe_data import note_builder, scoring
from tonescribe_data.model import TrainableModel

DEFAULT_FRAME_THRESHOLD = 0.3
DEFAULT_ONSET_THRESHOLD = 0.5
FRAME_GRID = (0.2, 0.3, 0.4, 0.5, 0.6, 0.7)
ONSET_GRID = (0.3, 0.4, 0.5, 0.6, 0.7, 0.8)
# After the first shifts, finer steps around the defaults.
FINE_FRAME_GRID = (0.22, 0.26, 0.3, 0.34, 0.38)
FINE_ONSET_GRID = (0.4, 0.45, 0.5, 0.55, 0.6)
KINDS = ("mono", "poly", "mix")


def logit(p: float) -> float:
    return math.log(p / (1.0 - p))


def load_model(path: str) -> TrainableModel:
    state = torch.load(path, map_location="cpu")
    model = TrainableModel()
    model.network.load_state_dict(state["network"])
    with torch.no_grad():
        model.scale.fill_(float(state["features"]["scale"]))
        model.offset.fill_(float(state["features"]["offset"]))
    return model.eval()


def piece_posteriorgrams(model, folder: str, limit: int = 0) -> list:
    """[(piece, note [T, 88], onset [T, 88], reference notes)] of a split."""
    arrays, index = load_split(folder)
    pieces = index["pieces"][:limit] if limit else index["pieces"]
    out = []
    for piece in pieces:
        o, t = piece["offset"], piece["frames"]
        _, note, onset = scoring.posteriorgrams(model, arrays["features"][o:o + t])
        with open(os.path.join(folder, "audio", piece["name"] + ".json")) as f:
            reference = json.load(f)
        out.append((piece, note, onset, reference))
    return out


def _score_one(job):
    note, onset, reference, frame_threshold, onset_threshold = job
    events = note_builder.build_notes(note, onset, onset_threshold, frame_threshold)
    return scoring.note_counts(reference, scoring.frames_to_seconds(events), with_offsets=False)


def grid_scores(items: list, frame_grid, onset_grid, jobs: int) -> dict:
    """{(frame, onset): {kind: (P, R, F1)}} with counts pooled over each kind's pieces."""
    tasks, keys = [], []
    for ft in frame_grid:
        for ot in onset_grid:
            for piece, note, onset, reference in items:
                tasks.append((note, onset, reference, ft, ot))
                keys.append((ft, ot, piece["kind"]))
    with multiprocessing.get_context("fork").Pool(jobs) as pool:
        counts = pool.map(_score_one, tasks, chunksize=4)
    pooled = {}
    for key, c in zip(keys, counts):
        pooled[key] = pooled.get(key, 0) + c
    result = {}
    for ft in frame_grid:
        for ot in onset_grid:
            result[(ft, ot)] = {k: scoring.prf(pooled[(ft, ot, k)]) for k in KINDS if (ft, ot, k) in pooled}
    return result


def mean_f1(scores: dict) -> float:
    return float(np.mean([v[2] for v in scores.values()]))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", required=True)
    parser.add_argument("--checkpoint", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--jobs", type=int, default=9)
    parser.add_argument("--limit", type=int, default=0, help="use only the first pieces (smoke runs)")
    args = parser.parse_args()
    torch.set_num_threads(min(args.jobs, 8))
    model = load_model(args.checkpoint)
    folder = os.path.join(args.data, "calibration")

    def best_on_grid(frame_grid, onset_grid):
        """Scores the current model on the grid; returns the scores and the best (frame, onset) pair."""
        scores = grid_scores(piece_posteriorgrams(model, folder, args.limit), frame_grid, onset_grid, args.jobs)
        return scores, max(scores, key=lambda k: mean_f1(scores[k]))

    def shift_bias(bias, default_threshold, best_threshold):
        """Moves an output layer's bias so that the default threshold sits where the best one was."""
        shift = logit(default_threshold) - logit(best_threshold)
        with torch.no_grad():
            bias.add_(shift)
        return shift

    note_bias = model.network.note[1].conv.bias
    onset_bias = model.network.onset_2[0].conv.bias

    before, (best_frame, best_onset) = best_on_grid(FRAME_GRID, ONSET_GRID)
    note_shift = shift_bias(note_bias, DEFAULT_FRAME_THRESHOLD, best_frame)
    _, (_, best_onset_after) = best_on_grid((DEFAULT_FRAME_THRESHOLD,), ONSET_GRID)
    onset_shift = shift_bias(onset_bias, DEFAULT_ONSET_THRESHOLD, best_onset_after)

    # Once more on the finer grids: the onset shift moved the onset model's input only
    # through the notes, but the derived onset map and the peaks interact.
    _, (fine_frame, _) = best_on_grid(FINE_FRAME_GRID, (DEFAULT_ONSET_THRESHOLD,))
    note_shift += shift_bias(note_bias, DEFAULT_FRAME_THRESHOLD, fine_frame)
    _, (_, fine_onset) = best_on_grid((DEFAULT_FRAME_THRESHOLD,), FINE_ONSET_GRID)
    onset_shift += shift_bias(onset_bias, DEFAULT_ONSET_THRESHOLD, fine_onset)

    items = piece_posteriorgrams(model, folder, args.limit)
    after = grid_scores(items, (DEFAULT_FRAME_THRESHOLD,), (DEFAULT_ONSET_THRESHOLD,), args.jobs)
    torch.save(model.checkpoint(), args.out)
    summary = {
        "best_before": [best_frame, best_onset], "f1_before_at_best": mean_f1(before[(best_frame, best_onset)]),
        "f1_before_at_defaults": mean_f1(before[(DEFAULT_FRAME_THRESHOLD, DEFAULT_ONSET_THRESHOLD)]),
        "note_bias_shift": note_shift, "onset_threshold_after_note_shift": best_onset_after,
        "onset_bias_shift": onset_shift,
        "f1_after_at_defaults": mean_f1(after[(DEFAULT_FRAME_THRESHOLD, DEFAULT_ONSET_THRESHOLD)]),
        "after_by_kind": after[(DEFAULT_FRAME_THRESHOLD, DEFAULT_ONSET_THRESHOLD)],
        "fine_thresholds": [fine_frame, fine_onset],
        "grid_before": {f"{ft} {ot}": s for (ft, ot), s in before.items()},
    }
    with open(os.path.splitext(args.out)[0] + ".json", "w") as f:
        json.dump(summary, f, indent=1)
    print(json.dumps({k: v for k, v in summary.items() if k != "grid_before"}, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
