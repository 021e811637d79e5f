"""Steps of the Windows tests that run on the Linux side (see tests/windows/CMakeLists.txt).

  wine_checks.py prefix                                   a fresh Wine prefix at $WINEPREFIX
  wine_checks.py reference LINUX_TOOL EXAMPLES OUT        the Linux tool's results, one folder per case
  wine_checks.py tool WINE WINDOWS_TOOL EXAMPLES REF OUT  tonescribe.exe under Wine against them
  wine_checks.py zip WINDOWS_BUILD PROJECT                the zip holds the built files, DLL-free
  wine_checks.py gtest WINE TEST_EXE SUITE                one GoogleTest suite of the Windows binary
"""

import glob
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import wave
import zipfile

# The option sets compared between the two builds: folder name and the tool's options.
# With the rhythm found in the audio, as the plug-in finds it for a dropped file: the plug-in's
# MIDI file under Wine must be the Linux tool's, byte for byte.
CASES = {"default": ["--tempo", "auto"], "single-bend": ["--pitch-bend", "single", "--tempo", "auto"]}
# The inputs: the bundled example (piano, hardly any bends) and a made-up vibrato take.
INPUTS = ("example", "vibrato")


def windows_path(path):
    """The path as a Windows program under Wine sees it (the root folder is drive Z:)."""
    return "Z:" + os.path.abspath(path)


def make_prefix():
    prefix = os.environ["WINEPREFIX"]
    # Ends a server left on this very prefix by an earlier run, then starts from nothing.
    subprocess.run(["wineserver", "-k"], check=False, stderr=subprocess.DEVNULL)
    shutil.rmtree(prefix, ignore_errors=True)
    subprocess.run(["wineboot", "-i"], check=True)
    subprocess.run(["wineserver", "-w"], check=True)
    system32 = os.path.join(prefix, "drive_c", "windows", "system32")
    assert os.path.isdir(system32), f"no {system32}"
    print(f"Wine prefix ready: {prefix}")


def write_vibrato(path):
    """Three held notes with a vibrato of a third of a semitone at 5 Hz, then a slide up a fourth:
    pitch bends on every note. 16-bit mono at 22050 Hz, the same bytes on every run."""
    rate, phase, samples = 22050, 0.0, []

    def add(seconds, semitones_at):
        nonlocal phase
        for i in range(int(rate * seconds)):
            t = i / rate
            phase += 2 * math.pi * 440.0 * 2 ** (semitones_at(t) / 12) / rate
            envelope = min(1.0, t / 0.01) * min(1.0, (seconds - t) / 0.05)
            samples.append(int(12000 * envelope * (math.sin(phase) + 0.3 * math.sin(2 * phase))))

    for note in (57, 64, 69):
        add(0.8, lambda t, note=note: note - 69 + 0.35 * math.sin(2 * math.pi * 5.0 * t))
    add(0.8, lambda t: 5.0 * min(1.0, t / 0.5))
    with wave.open(path, "wb") as file:
        file.setnchannels(1)
        file.setsampwidth(2)
        file.setframerate(rate)
        file.writeframes(struct.pack(f"<{len(samples)}h", *samples))


def input_path(reference, name, examples):
    return os.path.join(examples, "example.ogg") if name == "example" else os.path.join(reference, f"{name}.wav")


def transcribe(command, audio, out, options):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    result = subprocess.run(command + ["transcribe", audio, "--out", out, "--json"] + options,
                            capture_output=True, text=True)
    assert result.returncode == 0, f"{command} failed ({result.returncode}):\n{result.stdout}{result.stderr}"


def make_reference(tool, examples, out):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    write_vibrato(os.path.join(out, "vibrato.wav"))
    for name in INPUTS:
        for case, options in CASES.items():
            folder = os.path.join(out, name, case)
            transcribe([tool], input_path(out, name, examples), folder, options)
            notes = load_notes(folder, name)
            assert notes, f"the Linux tool found no notes in {name}"
            print(f"{name} {case}: {len(notes)} notes, {sum(len(n['bends']) for n in notes)} bends")


def load_notes(folder, name):
    with open(os.path.join(folder, f"{name}.notes.json")) as file:
        return json.load(file)["notes"]


def read_bytes(folder, name):
    with open(os.path.join(folder, f"{name}_TSTranscription.mid"), "rb") as file:
        return file.read()


def describe_differences(windows, linux):
    """How far the two note lists lie apart, for the failure message."""
    lines = [f"{len(windows)} notes under Wine, {len(linux)} on Linux"]
    for index, (a, b) in enumerate(zip(windows, linux)):
        if a != b:
            lines.append(f"  note {index}: Wine {a}, Linux {b}")
    return "\n".join(lines[:20])


def check_tool(wine, tool, examples, reference, out):
    failures = []
    for name in INPUTS:
        for case, options in CASES.items():
            folder = os.path.join(out, name, case)
            expected = os.path.join(reference, name, case)
            transcribe([wine, tool], windows_path(input_path(reference, name, examples)), windows_path(folder), options)
            windows_notes, linux_notes = load_notes(folder, name), load_notes(expected, name)
            if windows_notes != linux_notes:
                failures.append(f"{name} {case}: notes differ\n" + describe_differences(windows_notes, linux_notes))
            if read_bytes(folder, name) != read_bytes(expected, name):
                failures.append(f"{name} {case}: the MIDI files differ")
            print(f"{name} {case}: {len(windows_notes)} notes, MIDI file of {len(read_bytes(folder, name))} bytes")
    assert not failures, "\n".join(failures)


def imported_dlls(binary):
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", binary], capture_output=True, text=True, check=True)
    return {line.split(":", 1)[1].strip().lower() for line in dump.stdout.splitlines() if "DLL Name:" in line}


def check_zip(build, project):
    zips = glob.glob(os.path.join(build, "Tonescribe-*-windows-x64.zip"))
    assert len(zips) == 1, f"expected one zip in {build}, found {zips}"
    module = "Tonescribe.vst3/Contents/x86_64-win/Tonescribe.vst3"
    built = {
        module: f"{project}/plugin/Tonescribe_artefacts/Release/VST3/{module}",
        "Tonescribe.vst3/Contents/x86_64-win/onnxruntime.dll": f"{project}/plugin/Tonescribe_artefacts/Release/VST3/"
                                                               "Tonescribe.vst3/Contents/x86_64-win/onnxruntime.dll",
        "tonescribe/tonescribe.exe": f"{project}/tools/tonescribe_cli/tonescribe.exe",
        "tonescribe/onnxruntime.dll": f"{project}/tools/tonescribe_cli/onnxruntime.dll",
        "Tonescribe Standalone/Tonescribe.exe": f"{project}/plugin/Tonescribe_artefacts/Release/Standalone/Tonescribe.exe",
        "Tonescribe Standalone/onnxruntime.dll": f"{project}/plugin/Tonescribe_artefacts/Release/Standalone/onnxruntime.dll",
    }
    with zipfile.ZipFile(zips[0]) as archive:
        names = set(archive.namelist())
        for text in ("INSTALL.txt", "licences/GPL-3.txt", "licences/COPYRIGHT.txt",
                     "licences/ONNX-Runtime-ThirdPartyNotices.txt", "licences/Montserrat-OFL.txt", "licences/minimp3.txt"):
            assert text in names, f"{text} missing from {sorted(names)}"
        assert b"GNU GENERAL PUBLIC LICENSE" in archive.read("licences/GPL-3.txt")
        for entry, path in built.items():
            assert entry in names, f"{entry} missing from {zips[0]}"
            with open(path, "rb") as file:
                assert archive.read(entry) == file.read(), f"{entry} is not the built {path}"

    # Only Windows' own DLLs (and ONNX Runtime, loaded at run time) may be needed: no MinGW runtime.
    for entry in (module, "tonescribe/tonescribe.exe", "Tonescribe Standalone/Tonescribe.exe"):
        foreign = {dll for dll in imported_dlls(built[entry])
                   if dll.startswith(("libstdc++", "libgcc", "libwinpthread", "onnxruntime", "zlib", "libpng", "libflac"))}
        assert not foreign, f"{entry} imports {sorted(foreign)}"
        print(f"{entry}: imports {sorted(imported_dlls(built[entry]))}")


def run_gtest(wine, binary, suite):
    """Runs one suite under Wine. Wine's crash handler ends a crashed program with status 0, so
    the verdict also reads GoogleTest's own summary and Wine's crash report."""
    if not os.environ.get("DISPLAY"):
        # Wine has no display driver then, and the framework's windows and message boxes fail.
        print("skipped: Wine needs an X display (run under xvfb-run)")
        sys.exit(77)
    # Printed as it comes, so that a suite stopped by its time limit shows where it stood.
    process = subprocess.Popen([wine, binary, f"--gtest_filter={suite}.*"], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, errors="replace")
    lines = []
    for line in process.stdout:
        print(line, end="", flush=True)
        lines.append(line)
    process.wait()
    output = "".join(lines)
    crashed = "Unhandled exception" in output or "Unhandled page fault" in output
    finished = re.search(r"^\[  PASSED  \] \d+ tests?\.", output, re.MULTILINE) is not None
    failed = "[  FAILED  ]" in output
    assert process.returncode == 0 and finished and not failed and not crashed, (
        f"{suite}: status {process.returncode}, summary {'found' if finished else 'missing'}, "
        f"{'failures, ' if failed else ''}{'crashed' if crashed else 'no crash'}")


def main(argv):
    step = argv[1]
    if step == "prefix":
        make_prefix()
    elif step == "reference":
        make_reference(*argv[2:5])
    elif step == "tool":
        check_tool(*argv[2:7])
    elif step == "zip":
        check_zip(*argv[2:4])
    elif step == "gtest":
        run_gtest(*argv[2:5])
    else:
        raise SystemExit(f"unknown step {step}")


if __name__ == "__main__":
    main(sys.argv)
