"""Shared fixtures of the Python tests: the built tool, the bundled example, synthetic audio."""
import os
import pathlib
import subprocess
import wave

import numpy as np
import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = REPO / "examples" / "example.ogg"
TOOL = os.environ.get("TONESCRIBE_CLI", str(REPO / "build" / "tools" / "tonescribe_cli" / "tonescribe"))


def run_tool(*arguments, check=True):
    """The built command-line tool, as a user runs it."""
    result = subprocess.run([TOOL, *map(str, arguments)], capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError(f"tonescribe {' '.join(map(str, arguments))}: {result.stderr}")
    return result


def melody_samples(seconds, rate=44100, seed=0, channels=1):
    """A few seconds of plucked tones (harmonics, decaying) on random notes, as int16 frames."""
    generator = np.random.default_rng(seed)
    frames = int(seconds * rate)
    signal = np.zeros(frames)
    time = np.arange(frames) / rate
    for start in np.arange(0.0, seconds - 0.3, 0.4):
        note = generator.integers(48, 84)
        frequency = 440.0 * 2 ** ((note - 69) / 12)
        begin = int(start * rate)
        local = time[begin:] - start
        tone = sum(np.sin(2 * np.pi * frequency * k * local) / k for k in (1, 2, 3))
        signal[begin:] += 0.25 * tone * np.exp(-local * 3.0)
    samples = np.round(np.clip(signal, -1, 1) * 32000).astype(np.int16)
    return np.repeat(samples[:, None], channels, axis=1) if channels > 1 else samples


def write_wav(path, samples, rate=44100):
    """16-bit PCM, as the readers take it: sample / 32768 exactly."""
    with wave.open(str(path), "wb") as file:
        file.setnchannels(1 if samples.ndim == 1 else samples.shape[1])
        file.setsampwidth(2)
        file.setframerate(rate)
        file.writeframes(samples.tobytes())
    return path


@pytest.fixture(scope="session")
def example_tool_outputs(tmp_path_factory):
    """The tool's MIDI and JSON files for the bundled example."""
    out = tmp_path_factory.mktemp("tool-example")
    run_tool(EXAMPLE, "--out", out, "--json")
    return out / "example_TSTranscription.mid", out / "example.notes.json"
