"""Steps of the Windows tests that run on the Linux side (see tests/windows/CMakeLists.txt).

  wine_checks.py prefix                                   a fresh Wine prefix at $WINEPREFIX
  wine_checks.py reference LINUX_TOOL AUDIO OUT           the Linux tool's results, one folder per case
  wine_checks.py tool WINE WINDOWS_TOOL AUDIO REF OUT     tonescribe.exe under Wine against them
  wine_checks.py zip WINDOWS_BUILD PROJECT                the zip holds the built files, DLL-free
  wine_checks.py gtest WINE TEST_EXE SUITE                one GoogleTest suite of the Windows binary
"""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import zipfile

# The option sets compared between the two builds: folder name and the tool's options.
CASES = {"default": [], "single-bend": ["--pitch-bend", "single"]}
NAME = "example"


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


def transcribe(command, audio, out, options):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    result = subprocess.run(command + ["transcribe", audio, "--out", out, "--json"] + options,
                            capture_output=True, text=True)
    assert result.returncode == 0, f"{command} failed ({result.returncode}):\n{result.stdout}{result.stderr}"


def make_reference(tool, audio, out):
    for case, options in CASES.items():
        transcribe([tool], audio, os.path.join(out, case), options)
        print(f"{case}: {len(load_notes(os.path.join(out, case)))} notes")


def load_notes(folder):
    with open(os.path.join(folder, f"{NAME}.notes.json")) as file:
        return json.load(file)["notes"]


def read_bytes(folder):
    with open(os.path.join(folder, f"{NAME}_TSTranscription.mid"), "rb") as file:
        return file.read()


def describe_differences(windows, linux):
    """How far the two note lists lie apart, for the failure message."""
    lines = [f"{len(windows)} notes under Wine, {len(linux)} on Linux"]
    for index, (a, b) in enumerate(zip(windows, linux)):
        if a != b:
            lines.append(f"  note {index}: Wine {a}, Linux {b}")
    return "\n".join(lines[:20])


def check_tool(wine, tool, audio, reference, out):
    failures = []
    for case, options in CASES.items():
        folder = os.path.join(out, case)
        transcribe([wine, tool], windows_path(audio), windows_path(folder), options)
        windows_notes, linux_notes = load_notes(folder), load_notes(os.path.join(reference, case))
        if not linux_notes:
            failures.append(f"{case}: the Linux tool found no notes")
        if windows_notes != linux_notes:
            failures.append(f"{case}: notes differ\n" + describe_differences(windows_notes, linux_notes))
        if read_bytes(folder) != read_bytes(os.path.join(reference, case)):
            failures.append(f"{case}: the MIDI files differ")
        print(f"{case}: {len(windows_notes)} notes, MIDI file of {len(read_bytes(folder))} bytes")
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
    }
    with zipfile.ZipFile(zips[0]) as archive:
        names = set(archive.namelist())
        assert "INSTALL.txt" in names, sorted(names)
        for entry, path in built.items():
            assert entry in names, f"{entry} missing from {zips[0]}"
            with open(path, "rb") as file:
                assert archive.read(entry) == file.read(), f"{entry} is not the built {path}"

    # Only Windows' own DLLs (and ONNX Runtime, loaded at run time) may be needed: no MinGW runtime.
    for entry in (module, "tonescribe/tonescribe.exe"):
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
    result = subprocess.run([wine, binary, f"--gtest_filter={suite}.*"], capture_output=True, text=True)
    output = result.stdout + result.stderr
    print(output)
    crashed = "Unhandled exception" in output or "Unhandled page fault" in output
    finished = re.search(r"^\[  PASSED  \] \d+ tests?\.", output, re.MULTILINE) is not None
    failed = "[  FAILED  ]" in output
    assert result.returncode == 0 and finished and not failed and not crashed, (
        f"{suite}: status {result.returncode}, summary {'found' if finished else 'missing'}, "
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
