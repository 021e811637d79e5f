#!/usr/bin/python3
"""Short paired runs that decide a recipe change: each variant is trained with the same
seeds, from the same models, on the same data and for the same steps, then calibrated and
measured on the validation split and the slices. The spread between seeds beside the
difference between variants tells whether a change is more than seed noise.

    paired_runs.py --data work/data --out work/paired --steps 200 --seeds 11 12 \
        --variant "harmonic=" --variant "flat=--harmonic-weight 1 --doubled-weight 1"

A variant is NAME=FLAGS, FLAGS being train.py options (empty: the recipe as it is); a
--data among them trains and calibrates that variant on other data (its validation pieces
and slices must be the same). Each run starts from --init-resources (default: the committed
models). --parallel runs that many at once, each on --jobs processes. Runs already measured
in --out are kept, so an interrupted comparison goes on where it stopped. Writes
paired.json and paired.md (a table of onset F1 per run, then each variant's mean and
half the seed range).
"""

import argparse
import concurrent.futures
import json
import os
import shlex
import socket
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
# Columns of the table: (heading, where in results.json, which figure)
COLUMNS = (("mono", ("defaults", "mono"), "onset"), ("poly", ("defaults", "poly"), "onset"),
           ("mix", ("defaults", "mix"), "onset"), ("all", ("defaults", "all"), "onset"),
           ("mono +offset", ("defaults", "mono"), "onset_offset"),
           ("mono end ms", ("defaults", "mono"), "offset_median_ms"),
           ("doubling", ("slices", "doubling"), "onset"), ("organ", ("slices", "organ"), "onset"),
           ("strings", ("slices", "strings"), "onset"), ("ensemble", ("slices", "ensemble"), "onset"),
           ("slices", ("slices", "all"), "onset"),
           ("mono octave errors", ("defaults", "mono"), "octave_share_of_false_frames"))


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(command: list, log_path: str) -> None:
    with open(log_path, "a") as log:
        log.write("$ " + " ".join(shlex.quote(c) for c in command) + "\n")
        log.flush()
        # A port of its own for the processes' rendezvous, so comparisons can run side by side.
        env = dict(os.environ, MASTER_PORT=str(free_port()))
        subprocess.run(command, check=True, stdout=log, stderr=subprocess.STDOUT, cwd=HERE, env=env)


def variant_data(flags: str, default: str) -> tuple:
    """(the variant's data folder, its other train.py flags)."""
    words = shlex.split(flags)
    if "--data" not in words:
        return default, words
    at = words.index("--data")
    if at + 1 == len(words):
        raise ValueError(f"--data without a folder in '{flags}'")
    return os.path.abspath(words[at + 1]), words[:at] + words[at + 2:]


def one_run(args, name: str, flags: str, seed: int) -> dict:
    folder = os.path.join(args.out, f"{name}-seed{seed}")
    results_path = os.path.join(folder, "eval", "results.json")
    if os.path.exists(results_path):
        with open(results_path) as f:
            return json.load(f)
    os.makedirs(folder, exist_ok=True)
    log = os.path.join(folder, "log.txt")
    data, train_flags = variant_data(flags, args.data)
    run([PYTHON, "train.py", "--data", data, "--out", folder, "--state", os.path.join(folder, "state"),
         "--minutes", "1000", "--total-steps", str(args.steps), "--max-steps", str(args.steps),
         "--processes", str(args.jobs), "--seed", str(seed), "--global-batch", str(args.global_batch),
         "--lr", str(args.lr), "--init-resources", args.init_resources, "--eval-minutes", "1000",
         "--eval-batches", "1"] + train_flags, log)
    run([PYTHON, "calibrate.py", "--data", data, "--checkpoint", os.path.join(folder, "checkpoint.pt"),
         "--out", os.path.join(folder, "calibrated.pt"), "--jobs", str(args.jobs)], log)
    run([PYTHON, "evaluate.py", "--data", data, "--checkpoint", os.path.join(folder, "calibrated.pt"),
         "--out", os.path.join(folder, "eval"), "--jobs", str(args.jobs), "--no-grid"], log)
    with open(results_path) as f:
        return json.load(f)


def figure(results: dict, where: tuple, which: str) -> float:
    part = results
    for key in where:
        part = part.get(key, {})
    if which not in part:
        return float("nan")
    return part[which][2] if isinstance(part[which], list) else part[which]


def cell(value: float, like: float = None) -> str:
    """Whole numbers for figures of 10 and more (ms), else three places; a spread is
    written like its mean."""
    return f"{value:.0f}" if abs(value if like is None else like) >= 10 else f"{value:.3f}"


def table(variants: list, seeds: list, measured: dict) -> str:
    lines = ["| variant | seed | " + " | ".join(c[0] for c in COLUMNS) + " |",
             "|---|---|" + "---|" * len(COLUMNS)]
    for name, _ in variants:
        rows = [[figure(measured[(name, s)], c[1], c[2]) for c in COLUMNS] for s in seeds]
        for seed, row in zip(seeds, rows):
            lines.append(f"| {name} | {seed} | " + " | ".join(cell(v) for v in row) + " |")
        means = [sum(r[i] for r in rows) / len(rows) for i in range(len(COLUMNS))]
        spreads = [(max(r[i] for r in rows) - min(r[i] for r in rows)) / 2 for i in range(len(COLUMNS))]
        lines.append(f"| **{name}** | mean ± ½ range | " +
                     " | ".join(f"{cell(m)} ± {cell(s, m)}" for m, s in zip(means, spreads)) + " |")
    return "\n".join(lines) + "\n"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--variant", action="append", required=True, help="NAME=train.py flags")
    parser.add_argument("--seeds", type=int, nargs="+", default=[11, 12])
    parser.add_argument("--steps", type=int, default=200)
    parser.add_argument("--jobs", type=int, default=max(1, min(7, (os.cpu_count() or 2) - 1)))
    parser.add_argument("--parallel", type=int, default=1, help="runs at once")
    parser.add_argument("--global-batch", type=int, default=84)
    parser.add_argument("--lr", type=float, default=6e-4)
    parser.add_argument("--init-resources", default=os.path.join(os.path.dirname(HERE), "resources"))
    args = parser.parse_args()
    args.data, args.out = os.path.abspath(args.data), os.path.abspath(args.out)
    variants = []
    for v in args.variant:
        name, sep, flags = v.partition("=")
        if not sep or not name:
            parser.error(f"a variant is NAME=FLAGS, not '{v}'")
        variants.append((name, flags))
        try:
            variant_data(flags, args.data)
        except ValueError as error:
            parser.error(str(error))
    os.makedirs(args.out, exist_ok=True)
    measured = {}
    # Seed by seed, so that a comparison cut short still has every variant at the first seed.
    runs = [(name, flags, seed) for seed in args.seeds for name, flags in variants]
    with concurrent.futures.ThreadPoolExecutor(max(1, args.parallel)) as pool:
        futures = {pool.submit(one_run, args, name, flags, seed): (name, seed) for name, flags, seed in runs}
        for future in concurrent.futures.as_completed(futures):
            name, seed = futures[future]
            measured[(name, seed)] = future.result()
            print(f"{name} seed {seed}: " + "  ".join(
                f"{c[0]} {cell(figure(measured[(name, seed)], c[1], c[2]))}" for c in COLUMNS), flush=True)
    command = "training/paired_runs.py " + " ".join(shlex.quote(a) for a in sys.argv[1:])
    text = (f"`{command}`\n\n"
            f"Paired runs: {args.steps} steps of {args.global_batch} windows from "
            f"`{os.path.relpath(args.init_resources, os.path.dirname(HERE))}`, "
            f"seeds {' '.join(map(str, args.seeds))}; calibrated, then the NumPy note builder at the defaults "
            f"(onset F1, with offsets for 'mono +offset'; octave errors: the share of false note frames one or two octaves from a sounding reference note).\n\n"
            + "".join(f"- {name}: `{flags or '(the recipe as it is)'}`\n" for name, flags in variants) + "\n"
            + table(variants, args.seeds, measured))
    with open(os.path.join(args.out, "paired.md"), "w") as f:
        f.write(text)
    with open(os.path.join(args.out, "paired.json"), "w") as f:
        json.dump({f"{n} {s}": measured[(n, s)] for n, _, s in runs}, f, indent=1)
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
