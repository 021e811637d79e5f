#!/usr/bin/python3
"""The command-line tool against aubionotes on one pinned core, and one long file on every core.

    speed_benchmark.py --tool build/tools/tonescribe_cli/tonescribe [--core N] [--runs 3]
                       [--lengths 30,180,600] [--aubionotes /usr/bin/aubionotes] [--parts sab]
                       [--reference OTHER_TOOL]

(s) The cost of starting a process: the tool (and --reference) on a 1-second and a 30-second WAV,
    pinned to core N, alternated, each --runs times: the median CPU seconds of each, and the
    start-up they imply, the 1-second file's cost less one second at the rate of the seconds between
    the two files; aubionotes' beside them. Also whether the tool's and the reference's MIDI and
    note files are the same bytes.
(a) For 30-second, 3-minute and 10-minute files, as 44.1 kHz stereo WAV and as MP3 (lame), the
    tool and aubionotes run as whole processes pinned to one core (taskset -c N), alternated, each
    --runs times: the median CPU seconds (user + system, from the child's own resource usage) per
    minute of audio, and the tool's over aubionotes'. With --reference, that build runs in the same
    alternation, in a column of its own.
(b) The 10-minute WAV at one thread (pinned to core N) and on all cores: the median wall time of
    --runs each, the speed-up, and whether the MIDI and note files are the same bytes. With
    --reference, another build of the tool (an older commit, say) runs alternated with it.

The machine's load (from /proc/loadavg) is printed before and after each part: other processes
take cores from the all-core run, so its speed-up is lower on a busy machine than on an idle one.
Prints figures; asserts nothing.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tool_benchmark import write_music  # noqa: E402


def load() -> str:
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def run(command: list, stdout=subprocess.DEVNULL) -> tuple:
    """Wall seconds and CPU seconds (user + system) of one child process."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=stdout, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    errors = process.stderr.read().decode()
    process.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{' '.join(command)} failed: {errors}")
    return wall, usage.ru_utime + usage.ru_stime


def same_files(first: str, second: str) -> bool:
    names = sorted(os.listdir(first))
    if names != sorted(os.listdir(second)):
        return False
    for name in names:
        with open(os.path.join(first, name), "rb") as a, open(os.path.join(second, name), "rb") as b:
            if a.read() != b.read():
                return False
    return True


def start_up(args, folder: str, pin: list) -> None:
    """Part (s): CPU seconds of whole processes on a 1-second and a 30-second file, and the start-up they imply."""
    short, long = os.path.join(folder, "start1.wav"), os.path.join(folder, "start30.wav")
    write_music(short, 1.0, seed=101)
    write_music(long, 30.0, seed=130)
    tools = [("tonescribe", args.tool)] + ([("reference", args.reference)] if args.reference else [])
    costs = {name: ([], []) for name, _ in tools + [("aubionotes", args.aubionotes)]}
    print(f"(s) Start-up per process: one process per file pinned to core {args.core}, alternated, median of "
          f"{args.runs} (CPU ms); load {load()}:")
    for _ in range(args.runs):
        for index, (name, tool) in enumerate(tools):
            for slot, path in enumerate((short, long)):
                command = [tool, "transcribe", "--json", "--csv", "--out", os.path.join(folder, f"start{index}"), path]
                costs[name][slot].append(run(pin + command)[1])
        for slot, path in enumerate((short, long)):
            costs["aubionotes"][slot].append(run(pin + [args.aubionotes, "-i", path])[1])
    print(f"  {'':>12}  {'1-s file':>9}  {'30-s file':>9}  {'start-up':>9}  {'CPU s/min (30 s)':>16}")
    for name, (one, thirty) in costs.items():
        a, b = statistics.median(one), statistics.median(thirty)
        fixed = a - (b - a) / 29.0
        print(f"  {name:>12}  {a * 1000:9.1f}  {b * 1000:9.1f}  {fixed * 1000:9.1f}  {b * 2.0:16.3f}")
    if args.reference:
        same = same_files(os.path.join(folder, "start0"), os.path.join(folder, "start1"))
        print(f"  the tool's and the reference's MIDI and note files the same bytes: {'yes' if same else 'NO'}")
    print(f"  load after: {load()}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--aubionotes", default=shutil.which("aubionotes") or "/usr/bin/aubionotes")
    parser.add_argument("--core", type=int, default=max(os.sched_getaffinity(0)), help="the core to pin to")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--lengths", default="30,180,600", help="seconds of each file, comma-separated")
    parser.add_argument("--parts", default="sab",
                        help="s: start-up per process, a: against aubionotes, b: one thread against all cores")
    parser.add_argument("--reference", help="another build of the tool (an older commit), alternated with it")
    args = parser.parse_args()
    lengths = [float(x) for x in args.lengths.split(",")]
    cores = len(os.sched_getaffinity(0))
    pin = ["taskset", "-c", str(args.core)]

    with tempfile.TemporaryDirectory() as folder:
        if "s" in args.parts:
            start_up(args, folder, pin)
        files = []
        for seconds in lengths:
            wav = os.path.join(folder, f"music{int(seconds)}.wav")
            write_music(wav, seconds, seed=int(seconds))
            mp3 = wav[:-4] + ".mp3"
            subprocess.run(["lame", "--quiet", "-b", "192", wav, mp3], check=True)
            files += [(seconds, "WAV", wav), (seconds, "MP3", mp3)]
        if "a" not in args.parts:
            files = []

        if files:
            print(f"(a) One process per file pinned to core {args.core}, alternated with aubionotes, median of "
                  f"{args.runs} (CPU seconds per minute of audio); load {load()}:")
            reference_head = f"  {'reference':>10}  {'ratio':>6}" if args.reference else ""
            print(f"  {'file':>12}  {'tonescribe':>10}  {'aubionotes':>10}  {'ratio':>6}{reference_head}")
        out = os.path.join(folder, "out")
        for seconds, kind, path in files:
            tool, aubio, reference = [], [], []
            for _ in range(args.runs):
                tool.append(run(pin + [args.tool, "transcribe", "--out", out, path])[1])
                aubio.append(run(pin + [args.aubionotes, "-i", path])[1])
                if args.reference:
                    reference.append(run(pin + [args.reference, "transcribe", "--out", out, path])[1])
            minutes = seconds / 60.0
            t, a = statistics.median(tool) / minutes, statistics.median(aubio) / minutes
            label = f"{seconds / 60:g} min {kind}" if seconds >= 60 else f"{seconds:g} s {kind}"
            reference_cells = ""
            if reference:
                r = statistics.median(reference) / minutes
                reference_cells = f"  {r:10.3f}  {r / a:6.2f}"
            print(f"  {label:>12}  {t:10.3f}  {a:10.3f}  {t / a:6.2f}{reference_cells}")
        if files:
            print(f"  load after: {load()}")
        if "b" not in args.parts:
            return 0

        longest = max(lengths)
        path = os.path.join(folder, f"music{int(longest)}.wav")
        print(f"(b) The {longest / 60:g}-minute WAV, one thread (core {args.core}) and all {cores} cores, "
              f"median wall of {args.runs}; load {load()}:")
        tools = [args.tool] + ([args.reference] if args.reference else [])
        walls = {tool: ([], []) for tool in tools}
        for _ in range(args.runs):
            for index, tool in enumerate(tools):
                one_out, all_out = os.path.join(folder, f"one{index}"), os.path.join(folder, f"all{index}")
                walls[tool][0].append(run(pin + [tool, "transcribe", "--json", "--csv", "--out", one_out, path])[0])
                walls[tool][1].append(run([tool, "transcribe", "--json", "--csv", "--out", all_out, path])[0])
        for index, tool in enumerate(tools):
            one_wall, all_wall = statistics.median(walls[tool][0]), statistics.median(walls[tool][1])
            same = same_files(os.path.join(folder, f"one{index}"), os.path.join(folder, f"all{index}"))
            print(f"  {tool}:")
            print(f"    1 thread   {one_wall:7.2f} s wall")
            print(f"    {cores:2d} threads {all_wall:7.2f} s wall  {one_wall / all_wall:5.2f} x faster")
            print(f"    MIDI and note files the same bytes: {'yes' if same else 'NO'}")
        print(f"  load after: {load()} (other processes on the machine take cores from the all-core run)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
