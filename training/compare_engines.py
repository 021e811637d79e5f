#!/usr/bin/python3
"""Scores the tool's two network engines on the same pieces and says whether int8 may be the default.

    compare_engines.py --data work/data --cli build/tools/tonescribe_cli/tonescribe --out work/engines

Runs evaluate.py with --network fp32 and --network int8 at the default options (no threshold
grid) on the validation pieces and the slices, then writes engines.md: onset F1 and F1 with
offsets of every group and slice for both engines and their differences. int8 qualifies as
the default only when every difference is within TOLERANCE. Run it after calibrate_int8.py
whenever the models change.
"""

import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOLERANCE = 0.003
ENGINES = ("fp32", "int8")


def rows(results: dict) -> list:
    """[(name, figures)] of the validation groups, then the slices."""
    return ([("validation " + k, v) for k, v in results["defaults"].items()] +
            [("slice " + k, v) for k, v in results.get("slices", {}).items()])


def table(fp32: dict, int8: dict) -> tuple[str, float, str]:
    """The Markdown table, the largest difference and where it is."""
    lines = ["| group | notes | onset F1 fp32 | int8 | difference | with offsets fp32 | int8 | difference |",
             "|---|---|---|---|---|---|---|---|"]
    worst, where = 0.0, ""
    for (name, a), (_, b) in zip(rows(fp32), rows(int8)):
        onset = b["onset"][2] - a["onset"][2]
        offset = b["onset_offset"][2] - a["onset_offset"][2]
        for value, kind in ((onset, "onset F1"), (offset, "F1 with offsets")):
            if abs(value) > abs(worst):
                worst, where = value, f"{name}, {kind}"
        lines.append(f"| {name} | {a['reference_notes']} | {a['onset'][2]:.4f} | {b['onset'][2]:.4f} | {onset:+.4f} "
                     f"| {a['onset_offset'][2]:.4f} | {b['onset_offset'][2]:.4f} | {offset:+.4f} |")
    return "\n".join(lines), worst, where


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    results = {}
    for engine in ENGINES:
        folder = os.path.join(args.out, engine)
        subprocess.run([sys.executable, os.path.join(HERE, "evaluate.py"), "--data", args.data, "--cli", args.cli,
                        "--out", folder, "--jobs", str(args.jobs), "--no-grid", "--network", engine],
                       check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(folder, "results.json")) as f:
            results[engine] = json.load(f)
    text, worst, where = table(results["fp32"], results["int8"])
    verdict = "qualifies as the default" if abs(worst) <= TOLERANCE else "stays an option"
    report = (f"{text}\n\nLargest difference {worst:+.4f} ({where}); int8 {verdict} "
              f"(every difference within {TOLERANCE} needed).\n")
    with open(os.path.join(args.out, "engines.md"), "w") as f:
        f.write(report)
    print(report, end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
