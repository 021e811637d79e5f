#!/usr/bin/python3
"""Files per minute of tonescribe-dask on a local cluster of 1, 2, 4 and 8 workers against
`tonescribe transcribe --jobs N` on the same files in the same run, Dask's per-task overhead
on 30-s files, and the peak memory of one task. Prints figures; asserts nothing on time.

    PYTHONPATH=build/python /usr/bin/python3 benchmarks/dask/dask_throughput.py [--files 16] [--seconds 30]

The machine may be shared: compare the ratios, which are measured side by side.
"""
import argparse
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import time
import wave

import numpy as np

REPO = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("TONESCRIBE_BUILD_DIR", REPO / "build"))
TOOL = BUILD / "tools" / "tonescribe_cli" / "tonescribe"
DRIVER = BUILD / "python" / "tonescribe-dask"


def write_take(path, seconds, seed, rate=44100):
    """Plucked tones on random notes, two voices: music-like work for the note builder."""
    generator = np.random.default_rng(seed)
    frames = int(seconds * rate)
    signal = np.zeros(frames)
    time_axis = np.arange(frames) / rate
    for start in np.arange(0.0, seconds - 0.5, 0.25):
        frequency = 440.0 * 2 ** ((generator.integers(40, 90) - 69) / 12)
        begin = int(start * rate)
        local = time_axis[begin:begin + rate]
        tone = sum(np.sin(2 * np.pi * frequency * k * (local - start)) / k for k in (1, 2, 3))
        signal[begin:begin + len(local)] += 0.2 * tone * np.exp(-(local - start) * 4.0)
    with wave.open(str(path), "wb") as file:
        file.setnchannels(1)
        file.setsampwidth(2)
        file.setframerate(rate)
        file.writeframes(np.round(np.clip(signal, -1, 1) * 32000).astype(np.int16).tobytes())


def timed(command):
    start = time.monotonic()
    subprocess.run(command, check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def task_memory(path):
    """Peak resident memory (MB) of a fresh process that imports the module and transcribes one file."""
    code = ("import resource, sys, tonescribe; tonescribe.transcribe(sys.argv[1]); "
            "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)")
    environment = {**os.environ, "PYTHONPATH": str(BUILD / "python")}
    output = subprocess.run([sys.executable, "-c", code, str(path)], capture_output=True, text=True, check=True,
                            env=environment)
    return float(output.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=48)
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--workers", type=int, nargs="*", default=[1, 2, 4, 8])
    options = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        inputs = work / "in"
        inputs.mkdir()
        for index in range(options.files):
            write_take(inputs / f"take{index:03}.wav", options.seconds, index)
        # A cluster's start-up and shut-down, measured on one short file, is given apart: a
        # collection of thousands of files pays it once.
        (work / "one").mkdir()
        write_take(work / "one" / "short.wav", 1.5, 0)
        print(f"{options.files} files of {options.seconds:g} s; {os.cpu_count()} cores (shared)")
        print(f"{'N':>3} {'tool --jobs N':>15} {'dask N workers':>16} {'dask / tool':>12} {'start-up':>9} "
              f"{'dask after start-up':>20} {'/ tool':>7}")
        for count in options.workers:
            tool_time = timed([str(TOOL), "transcribe", "-q", "--jobs", str(count), "--out", str(work / f"tool{count}"),
                               str(inputs)])
            dask_time = timed([str(DRIVER), "-q", "--workers", str(count), "--out", str(work / f"dask{count}"), str(inputs)])
            startup = timed([str(DRIVER), "-q", "--workers", str(count), "--out", str(work / f"short{count}"),
                             str(work / "one")])
            tool_rate = options.files / tool_time * 60
            dask_rate = options.files / dask_time * 60
            running_rate = options.files / max(1e-3, dask_time - startup) * 60
            print(f"{count:>3} {tool_rate:>10.1f} f/min {dask_rate:>11.1f} f/min {dask_rate / tool_rate:>12.2f} "
                  f"{startup:>7.1f} s {running_rate:>14.1f} f/min {running_rate / tool_rate:>7.2f}")

        # Per-task overhead: one worker (whose task has every core, as a lone worker's does), against
        # the same files transcribed one after the other in one process through the module.
        sys.path.insert(0, str(BUILD / "python"))
        import tonescribe

        files = sorted(inputs.iterdir())
        start = time.monotonic()
        for path in files:
            tonescribe.transcribe(path)
        in_process = (time.monotonic() - start) / len(files)
        startup = timed([str(DRIVER), "-q", "--workers", "1", "--out", str(work / "short"), str(work / "one")])
        whole = timed([str(DRIVER), "-q", "--redo", "--workers", "1", "--out", str(work / "dask1"), str(inputs)])
        per_task = (whole - startup) / len(files)
        print(f"per file: {in_process * 1000:.0f} ms in-process, {per_task * 1000:.0f} ms as a Dask task "
              f"(1 worker, cluster start-up {startup:.1f} s apart): overhead {(per_task - in_process) * 1000:.0f} ms "
              f"per task ({(per_task / in_process - 1) * 100:.0f} %)")
        for seconds in (options.seconds, 600.0):
            path = work / f"memory{seconds:g}.wav"
            write_take(path, seconds, 99)
            print(f"memory of one task on a {seconds:g}-s file: {task_memory(path):.0f} MB peak resident "
                  f"(a process with Python, numpy and the module)")


if __name__ == "__main__":
    main()
