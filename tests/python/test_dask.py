"""tonescribe-dask on a local cluster of two worker processes, against the built tool."""
import json
import os
import pathlib
import signal
import subprocess
import sys
import time

import pytest

from conftest import melody_samples, run_tool, write_wav

DRIVER = os.environ.get("TONESCRIBE_DASK")


def run_driver(*arguments, as_module=False, **popen):
    command = [sys.executable, "-m", "tonescribe.dask"] if as_module or not DRIVER else [DRIVER]
    return subprocess.Popen([*command, "--workers", "2", *map(str, arguments)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, **popen)


def tree_files(root):
    return sorted(str(path.relative_to(root)) for path in pathlib.Path(root).rglob("*") if path.is_file())


def make_tree(root, count, seconds):
    """count short recordings spread over nested folders, named as the tool mirrors them."""
    for index in range(count):
        folder = root / ("a" if index % 3 == 0 else "b/c" if index % 3 == 1 else "")
        folder.mkdir(parents=True, exist_ok=True)
        write_wav(folder / f"take{index}.wav", melody_samples(seconds, seed=index), rate=22050)
    return root


@pytest.fixture
def tree(tmp_path):
    """Five recordings and a damaged one, and the tool's outputs for them."""
    inputs = make_tree(tmp_path / "in", 5, 2.0)
    (inputs / "b" / "damaged.wav").write_bytes(b"RIFF\x24\x00\x00\x00WAVEfmt \x10\x00")
    run_tool("-r", "--json", "--out", tmp_path / "tool", inputs, check=False)
    return inputs, tmp_path / "tool"


def test_outputs_are_the_tools_and_a_second_run_skips_them(tree, tmp_path):
    inputs, tool_out = tree
    out = tmp_path / "out"
    # The first run takes the files from a list (relative names keep their folders below --out),
    # the next ones the folder: both give the tool's tree.
    listed = inputs / "list.txt"
    listed.write_text("".join(f"{path.relative_to(inputs)}\n" for path in sorted(inputs.rglob("*.wav"))))
    driver = run_driver("--json", "--out", out, "--files-from", listed, as_module=True, cwd=tmp_path)
    lines, errors = driver.communicate(timeout=300)
    # The damaged file fails with the tool's message; the others are written.
    assert driver.returncode == 1, errors
    # Not a terminal: no progress line, no escape codes.
    assert "\033" not in errors and "\r" not in errors
    assert len(lines.splitlines()) == 5
    tool_message = run_tool(inputs / "b" / "damaged.wav", check=False).stderr.strip().split(": ", 2)[2]
    report = json.loads((out / "tonescribe-dask-report.json").read_text())
    assert report["failed"] == [{"path": str(inputs / "b" / "damaged.wav"), "error": tool_message}]
    assert f"damaged.wav: {tool_message}" in errors
    expected = tree_files(tool_out)
    assert len(expected) == 10
    assert tree_files(out) == sorted(expected + ["tonescribe-dask-report.json"])
    for name in expected:
        assert (out / name).read_bytes() == (tool_out / name).read_bytes(), name

    # Nothing is transcribed again; a changed input is.
    again = run_driver("--json", "--out", out, inputs)
    again.communicate(timeout=300)
    report = json.loads((out / "tonescribe-dask-report.json").read_text())
    assert report["written"] == [] and len(report["skipped"]) == 5
    changed = inputs / "a" / "take0.wav"
    os.utime(changed, ns=(time.time_ns(), time.time_ns() + 10**9))
    # What a worker killed in the middle of a write leaves in a folder the run writes into goes.
    (out / "a" / ".tonescribe-0123abcd.part").write_bytes(b"MThd")
    again = run_driver("--json", "--out", out, inputs)
    again.communicate(timeout=300)
    report = json.loads((out / "tonescribe-dask-report.json").read_text())
    assert [entry["path"] for entry in report["written"]] == [str(changed)]
    assert tree_files(out) == sorted(expected + ["tonescribe-dask-report.json"])


def worker_processes(parent):
    """The Dask worker processes that the driver's local cluster started (its spawned children)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            status = pathlib.Path(f"/proc/{entry}/status").read_text()
            command = pathlib.Path(f"/proc/{entry}/cmdline").read_bytes().replace(b"\0", b" ").decode()
        except OSError:
            continue
        ppid = int(next(line.split()[1] for line in status.splitlines() if line.startswith("PPid:")))
        if ppid == parent and "spawn_main" in command:
            found.append(int(entry))
    return found


def test_a_killed_worker_loses_nothing_and_leaves_no_partial_file(tmp_path):
    inputs = make_tree(tmp_path / "in", 16, 12.0)
    run_tool("-r", "--out", tmp_path / "tool", inputs)
    expected = tree_files(tmp_path / "tool")
    out = tmp_path / "out"
    # One thread per file: the run lasts long enough to be caught in the middle.
    driver = run_driver("--out", out, inputs, env={**os.environ, "OMP_NUM_THREADS": "1"})
    deadline = time.monotonic() + 120
    written_at_kill = None
    while time.monotonic() < deadline and driver.poll() is None:
        workers = worker_processes(driver.pid)
        done = len(list(out.rglob("*.mid"))) if out.exists() else 0
        if len(workers) == 2 and done >= 1:
            os.kill(workers[0], signal.SIGKILL)
            written_at_kill = done
            break
        time.sleep(0.02)
    _, errors = driver.communicate(timeout=300)
    assert written_at_kill is not None and written_at_kill < len(expected), "the worker was not killed mid-run"
    assert driver.returncode == 0, errors
    assert tree_files(out) == sorted(expected + ["tonescribe-dask-report.json"])
    for name in expected:
        assert (out / name).read_bytes() == (tmp_path / "tool" / name).read_bytes(), name
