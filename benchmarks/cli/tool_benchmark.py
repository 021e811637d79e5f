#!/usr/bin/python3
"""The command-line tool as a whole process: CPU time per minute of audio, the cost of a
process on a 1-second file, batches of files with --jobs, and peak resident memory by
recording length.

    tool_benchmark.py --tool build/tools/tonescribe_cli/tonescribe [--files 24] [--memory]
                      [--reference OTHER_TOOL]

With --reference, another build of the tool (say, of an older commit) runs the one-core
measurement on the same files in the same run, interleaved, and the ratio is printed.

Every figure comes from the same run: CPU seconds from each child's own resource usage,
the batch speed-up as the wall time of --jobs 1 over that of --jobs N on the same files,
peak memory as the child's maximum resident set (ru_maxrss). Prints figures; asserts nothing.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
import wave

import numpy as np


def write_music(path: str, seconds: float, rate: int = 44100, channels: int = 2, seed: int = 1) -> None:
    """Plucked tones of a few harmonics, four a second, over faint noise, written in slices."""
    rng = np.random.default_rng(seed)
    with wave.open(path, "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(rate)
        slice_seconds = 10
        for start in range(0, int(np.ceil(seconds)), slice_seconds):
            n = int(min(slice_seconds, seconds - start) * rate)
            t = np.arange(n) / rate
            x = 0.003 * rng.standard_normal(n)
            for onset in np.arange(0.0, n / rate, 0.25):
                f = 440.0 * 2.0 ** ((rng.integers(36, 84) - 69) / 12.0)
                env = np.where(t >= onset, np.exp(-(t - onset) / 0.3), 0.0)
                for h in range(1, 4):
                    x += 0.12 / h * env * np.sin(2 * np.pi * f * h * (t - onset))
            frames = np.repeat(np.clip(x, -1, 1)[:, None], channels, axis=1)
            out.writeframes((frames * 32767).astype("<i2").tobytes())


def run(command: list) -> tuple:
    """Wall seconds, CPU seconds (user + system) and peak resident MB of one child process."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    errors = process.stderr.read().decode()
    process.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{' '.join(command)} failed: {errors}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--files", type=int, default=24, help="30-second files in the batch")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--memory", action="store_true", help="also 1, 10 and 60 minutes (writes a 600 MB file)")
    parser.add_argument("--reference", help="another build of the tool to compare on one core")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        files = []
        for i in range(args.files):
            files.append(os.path.join(folder, f"piece{i:03d}.wav"))
            write_music(files[-1], 30.0, seed=i)
        out = os.path.join(folder, "out")
        minutes = args.files * 0.5

        # One process per file on one core, as a batch script would run it.
        tools = [args.tool] + ([args.reference] if args.reference else [])
        cpu = {tool: 0.0 for tool in tools}
        for path in files:
            for tool in tools:
                cpu[tool] += run(["taskset", "-c", "0", tool, "transcribe", "--out", out, path])[1]
        print(f"{args.files} files of 30 s, one process each, pinned to one core "
              "(CPU seconds per minute of audio, 44.1 kHz stereo WAV in, MIDI file out):")
        for tool in tools:
            print(f"  {cpu[tool] / minutes:.3f}  {tool}")
        if args.reference:
            print(f"  {cpu[args.reference] / cpu[args.tool]:.2f} x less CPU than the reference")

        # What a process costs whatever its audio: start, models, one second of audio, exit.
        short = os.path.join(folder, "second.wav")
        write_music(short, 1.0, seed=99)
        start_runs = 8
        start = {tool: 0.0 for tool in tools}
        for _ in range(start_runs):
            for tool in tools:
                start[tool] += run(["taskset", "-c", "0", tool, "transcribe", "--out", out, short])[1]
        print(f"One process on a 1-second file, pinned to one core (CPU seconds, mean of {start_runs}):")
        for tool in tools:
            print(f"  {start[tool] / start_runs:.3f}  {tool}")

        one_wall, one_cpu, _ = run([args.tool, "transcribe", "--jobs", "1", "--out", out] + files)
        many_wall, many_cpu, _ = run([args.tool, "transcribe", "--jobs", str(args.jobs), "--out", out] + files)
        print(f"The same files in one process ({os.cpu_count()} cores on this machine):")
        print(f"  --jobs 1   {one_wall:7.2f} s wall  {one_cpu:7.2f} s CPU  (each file's network on every core)")
        print(f"  --jobs {args.jobs:<3d} {many_wall:7.2f} s wall  {many_cpu:7.2f} s CPU  "
              f"{one_wall / many_wall:5.2f} x the speed of --jobs 1")

        if args.memory:
            print("Peak resident memory of one file, 44.1 kHz stereo (MB):")
            for length in (1, 10, 60):
                path = os.path.join(folder, f"long{length}.wav")
                write_music(path, 60.0 * length, seed=100 + length)
                peaks = {}
                for tool in tools:
                    wall, cpu, peaks[tool] = run([tool, "transcribe", "--out", out, path])
                    print(f"  {length:3d} min  {peaks[tool]:7.0f} MB  {peaks[tool] / length:6.1f} MB per minute  "
                          f"{wall:6.1f} s wall  {cpu:6.1f} s CPU  {tool}")
                if args.reference:
                    print(f"           {peaks[args.tool] / peaks[args.reference]:.2f} x the reference's peak")
                os.remove(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
