#!/usr/bin/python3
"""Measures the exported models on the validation split and on the slices (MuseScore
General only).

    evaluate.py --data work/data --cli build/tools/tonescribe_cli/tonescribe --out work/eval

Note events come from the engine's command-line tool, run on the rendered audio with
the plug-in's defaults (frame threshold 0.3, onset threshold 0.5, 125 ms) and, for
the threshold grid, with the sensibilities that give the other thresholds. Without
--cli the NumPy copy of the note builder runs on PyTorch posteriorgrams of
--checkpoint instead (for progress checks; the report says which one was used).
The slices of bent and sung lines are also transcribed at "Single Pitch Bend" (with
--cli): their onset figures, the estimated notes per reference note (fragmentation) and
the median distance in cents between each matched note's bend and its reference's
pitch-wheel curve. Writes results.json for report.py.
"""

import argparse
import glob
import json
import multiprocessing
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

from make_dataset import load_split
from tonescribe_data import scoring

KINDS = ("mono", "poly", "mix")
FRAME_GRID = (0.2, 0.25, 0.3, 0.35, 0.4)
ONSET_GRID = (0.4, 0.5, 0.6)
DEFAULTS = (0.3, 0.5)
# The offset grid: the minimum note length (ms) against the frame threshold, onsets at 0.5.
MIN_NOTE_MS_GRID = (35, 60, 90, 125, 160)
OFFSET_FRAME_GRID = (0.3, 0.4, 0.5)
# Slices scored with their bends, at "Single Pitch Bend".
BEND_SLICES = ("bends", "voice")


def run_cli(job) -> dict:
    """Runs the tool on some files with the given thresholds; {piece name: [(s, e, midi)]}."""
    cli, files, frame_threshold, onset_threshold, min_note_ms = job[:5]
    bends = len(job) > 5 and job[5]
    network = job[6] if len(job) > 6 else ""
    with tempfile.TemporaryDirectory() as folder:
        command = [cli, "transcribe", "--json", "--out", folder,
                   "--note-sensibility", f"{1.0 - frame_threshold:.2f}",
                   "--split-sensibility", f"{1.0 - onset_threshold:.2f}"]
        if min_note_ms is not None:
            command += ["--min-note-ms", str(min_note_ms)]
        if bends:
            command += ["--pitch-bend", "single"]
        if network:
            command += ["--network", network]
        command += files
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        notes = {}
        for path in glob.glob(os.path.join(folder, "*.json")):
            with open(path) as f:
                document = json.load(f)
            name = os.path.basename(path).split(".")[0]
            notes[name] = [(n["start"], n["end"], n["midiNote"]) + ((n["bends"],) if bends else ())
                           for n in document["notes"]]
    return notes


def python_notes(job) -> dict:
    from calibrate import load_model
    from tonescribe_data import note_builder
    checkpoint, folder, names, frame_threshold, onset_threshold = job
    import torch
    torch.set_num_threads(1)
    model = load_model(checkpoint)
    arrays, index = load_split(folder)
    notes = {}
    for piece in index["pieces"]:
        if piece["name"] in names:
            o, t = piece["offset"], piece["frames"]
            _, note, onset = scoring.posteriorgrams(model, arrays["features"][o:o + t])
            events = note_builder.build_notes(note, onset, onset_threshold, frame_threshold)
            notes[piece["name"]] = scoring.frames_to_seconds(events)
    return notes


def transcribe_all(args, pieces, folder, frame_threshold, onset_threshold, pool, min_note_ms=None,
                   bends=False) -> dict:
    chunks = [pieces[i::args.jobs] for i in range(args.jobs)]
    if args.cli:
        jobs = [(args.cli, [os.path.join(folder, "audio", p["name"] + ".wav") for p in chunk],
                 frame_threshold, onset_threshold, min_note_ms, bends, args.network) for chunk in chunks if chunk]
        parts = pool.map(run_cli, jobs)
    else:
        jobs = [(args.checkpoint, folder, {p["name"] for p in chunk}, frame_threshold, onset_threshold)
                for chunk in chunks if chunk]
        parts = pool.map(python_notes, jobs)
    notes = {}
    for part in parts:
        notes.update(part)
    missing = [p["name"] for p in pieces if p["name"] not in notes]
    if missing:
        raise RuntimeError(f"no notes written for {missing[:3]}")
    return notes


def piece_figures(piece, reference, estimate, arrays) -> tuple:
    """(onset counts, with-offset counts, frame counts, end errors of the notes matched by
    onset) of one piece."""
    ref_i, est_i, matches = scoring.match(reference, estimate, False)
    onset = np.array([len(matches), len(ref_i), len(est_i)])
    offset = scoring.note_counts(reference, estimate, True)
    o, t = piece["offset"], piece["frames"]
    reference_roll = np.asarray(arrays["note"][o:o + t]) > 0
    est = [(int(round(s / scoring.SECONDS_PER_FRAME)), int(round(e / scoring.SECONDS_PER_FRAME)), m)
           for s, e, m in estimate]
    frames = scoring.frame_counts(reference_roll, scoring.piano_roll(est, t))
    return onset, offset, frames, scoring.end_errors(ref_i, est_i, matches)


def scores(pieces, references, estimates, arrays, key: str = "kind", groups=KINDS) -> dict:
    """Figures of each group of pieces (by the pieces' `key`) and of all of them."""
    figures = {p["name"]: piece_figures(p, references[p["name"]], estimates[p["name"]], arrays) for p in pieces}
    result = {}
    for kind in tuple(groups) + ("all",):
        group = [figures[p["name"]] for p in pieces if kind in (p[key], "all")]
        onset = sum((f[0] for f in group), np.zeros(3))
        offset = sum((f[1] for f in group), np.zeros(3))
        tp, ref, est, octave = sum((f[2] for f in group), np.zeros(4))
        ends = np.concatenate([np.zeros((0, 2))] + [f[3] for f in group])
        fp = est - tp
        result[kind] = {
            "pieces": len(group), "reference_notes": int(onset[1]), "estimated_notes": int(onset[2]),
            "onset": scoring.prf(onset), "onset_offset": scoring.prf(offset),
            "frame": scoring.prf([tp, ref, est]),
            "octave_share_of_false_frames": float(octave / fp) if fp else 0.0,
            "octave_share_of_estimated_frames": float(octave / est) if est else 0.0,
            "offset_median_ms": float(np.median(ends[:, 1]) * 1000) if len(ends) else 0.0,
        }
    return result


def read_split(data: str, split: str) -> tuple:
    """(folder, arrays, pieces, reference notes by piece name) of a split."""
    folder = os.path.join(data, split)
    arrays, index = load_split(folder)
    references = {}
    for p in index["pieces"]:
        with open(os.path.join(folder, "audio", p["name"] + ".json")) as f:
            references[p["name"]] = json.load(f)
    return folder, arrays, index, references


def bend_slice_figures(args, pieces, folder, pool) -> dict:
    """Figures of BEND_SLICES at "Single Pitch Bend" (scoring.bend_figures), slice by slice."""
    figures = {}
    for name in BEND_SLICES:
        chosen = [p for p in pieces if p.get("slice") == name]
        if not chosen:
            continue
        estimates = transcribe_all(args, chosen, folder, *DEFAULTS, pool, bends=True)
        references = {}
        for p in chosen:
            with open(os.path.join(folder, "audio", p["name"] + ".bends.json")) as f:
                references[p["name"]] = [tuple(n) for n in json.load(f)]
        figures[name] = scoring.bend_figures(references, estimates)
    return figures


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--cli", default="")
    parser.add_argument("--checkpoint", default="")
    parser.add_argument("--jobs", type=int, default=9)
    parser.add_argument("--no-grid", action="store_true")
    parser.add_argument("--network", default="", choices=("", "fp32", "int8"),
                        help="the tool's --network (default: the tool's own default)")
    parser.add_argument("--offset-grid", action="store_true",
                        help="also the minimum note length against the frame threshold (needs --cli)")
    parser.add_argument("--bend-slices-only", action="store_true",
                        help="only the slices of bent and sung lines at single pitch bend (needs --cli)")
    args = parser.parse_args()
    if not args.cli and not args.checkpoint:
        parser.error("give --cli or --checkpoint")
    os.makedirs(args.out, exist_ok=True)
    if args.bend_slices_only:
        if not args.cli:
            parser.error("--bend-slices-only needs --cli")
        slice_folder, _, slice_index, _ = read_split(args.data, "slices")
        with multiprocessing.get_context("spawn").Pool(args.jobs) as pool:
            figures = bend_slice_figures(args, slice_index["pieces"], slice_folder, pool)
        with open(os.path.join(args.out, "bend_slices.json"), "w") as f:
            json.dump(figures, f, indent=1)
        print_bend_slices(figures)
        return 0
    folder, arrays, index, references = read_split(args.data, "validation")
    pieces = index["pieces"]
    started = time.time()
    results = {"source": "command-line tool" if args.cli else "NumPy note builder on PyTorch posteriorgrams",
               "validation_hours": index["frames"] * scoring.SECONDS_PER_FRAME / 3600}
    with multiprocessing.get_context("spawn").Pool(args.jobs) as pool:
        estimates = transcribe_all(args, pieces, folder, *DEFAULTS, pool)
        results["defaults"] = scores(pieces, references, estimates, arrays)
        with open(os.path.join(args.out, "default_notes.json"), "w") as f:
            json.dump(estimates, f)
        grid = {}
        if not args.no_grid:
            for ft in FRAME_GRID:
                for ot in ONSET_GRID:
                    found = estimates if (ft, ot) == DEFAULTS else transcribe_all(args, pieces, folder, ft, ot, pool)
                    s = scores(pieces, references, found, arrays)
                    grid[f"{ft} {ot}"] = {k: s[k]["onset"][2] for k in s}
        results["grid"] = grid
        if args.offset_grid and args.cli:
            offset_grid = {}
            for ms in MIN_NOTE_MS_GRID:
                for ft in OFFSET_FRAME_GRID:
                    found = transcribe_all(args, pieces, folder, ft, DEFAULTS[1], pool, ms)
                    s = scores(pieces, references, found, arrays)
                    offset_grid[f"{ms} {ft}"] = {k: [s[k]["onset"][2], s[k]["onset_offset"][2]] for k in s}
                    print(f"min note {ms} ms, frame threshold {ft}: " + "  ".join(
                        f"{k} {v[0]:.3f}/{v[1]:.3f}" for k, v in offset_grid[f"{ms} {ft}"].items()), flush=True)
            results["offset_grid"] = offset_grid
        if os.path.exists(os.path.join(args.data, "slices", "index.json")):
            slice_folder, slice_arrays, slice_index, slice_references = read_split(args.data, "slices")
            slice_pieces = slice_index["pieces"]
            found = transcribe_all(args, slice_pieces, slice_folder, *DEFAULTS, pool)
            names = list(dict.fromkeys(p["slice"] for p in slice_pieces))
            results["slices"] = scores(slice_pieces, slice_references, found, slice_arrays, "slice", names)
            with open(os.path.join(args.out, "slice_notes.json"), "w") as f:
                json.dump(found, f)
            if args.cli:
                results["bend_slices"] = bend_slice_figures(args, slice_pieces, slice_folder, pool)
    results["seconds"] = time.time() - started
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump(results, f, indent=1)
    for kind, s in list(results["defaults"].items()) + [("slice " + k, v) for k, v in results.get("slices", {}).items()]:
        print(kind, "onset F1 %.3f  recall %.3f  with offsets %.3f  frame F1 %.3f  octave %.3f" % (
            s["onset"][2], s["onset"][1], s["onset_offset"][2], s["frame"][2], s["octave_share_of_false_frames"]))
    print_bend_slices(results.get("bend_slices", {}))
    return 0


def print_bend_slices(figures: dict) -> None:
    for name, s in figures.items():
        print(f"slice {name} at single pitch bend: onset F1 {s['onset'][2]:.3f}  notes per reference note "
              f"{s['fragmentation']:.3f}  median bend error {s['median_bend_error_cents']:.1f} cents "
              f"(bent notes {s['median_bend_error_cents_bent_notes']:.1f})")


if __name__ == "__main__":
    sys.exit(main())
