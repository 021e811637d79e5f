"""tonescribe-dask: transcribes a collection of audio files on a Dask cluster.

    tonescribe-dask --out midi/ recordings/                 # a local cluster, one worker per core
    tonescribe-dask --scheduler tcp://host:8786 --out /shared/midi /shared/recordings

One task per file; each runs the tool's own path (read, transcribe, write the tool's output
files, each into a new file renamed once whole). Files whose outputs exist and are newer than
the input are skipped, so a stopped run goes on where it stopped; a worker that dies loses
nothing, Dask runs its tasks again elsewhere. Failures are listed with the tool's message, in a
summary and in a JSON report, and make the exit status 1.
"""
import argparse
import glob
import json
import os
import sys
import time

from . import _tonescribe
from ._options import OPTIONS

REPORT_NAME = "tonescribe-dask-report.json"
# The tool writes each output into a file of this pattern beside it and renames it once whole.
PARTIAL_PATTERN = ".tonescribe-*.part"

# The tool's settings that take a value, and the note files it can add.
_VALUE_OPTIONS = [long_option for _, long_option in OPTIONS]
_NOTE_FILE_OPTIONS = ["--json", "--csv"]


def _parser():
    parser = argparse.ArgumentParser(
        prog="tonescribe-dask",
        description="Transcribes audio files (WAV, AIFF, FLAC, MP3, Ogg Vorbis) into MIDI files on a Dask "
                    "cluster, exactly as `tonescribe transcribe` does, one task per file.",
        epilog="The transcription settings are those of `tonescribe transcribe` (see tonescribe --help). "
               "Exit status: 0 when every file was written or up to date, 1 when any failed, 2 for unusable "
               "arguments.")
    parser.add_argument("inputs", nargs="*", metavar="INPUT",
                        help="an audio file, or a folder: its audio files and those of every folder below it")
    parser.add_argument("--files-from", metavar="LIST", action="append", default=[],
                        help="a text file naming one audio file or folder per line (relative to the list's folder)")
    parser.add_argument("--out", metavar="DIR", required=True,
                        help="the output folder: a folder's tree is mirrored below it, with the tool's file names")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="a running Dask scheduler (tcp://host:8786); its workers need the tonescribe package and "
                            "the same paths to the files")
    where.add_argument("--workers", metavar="N", type=int,
                       help="without --scheduler: worker processes of the local cluster (default: one per core)")
    parser.add_argument("--report", metavar="FILE",
                        help=f"the JSON report (default: DIR/{REPORT_NAME})")
    parser.add_argument("--redo", action="store_true", help="transcribe also the files whose outputs are up to date")
    parser.add_argument("-q", "--quiet", action="store_true", help="no line for a file that was written")
    settings = parser.add_argument_group("transcription settings (as tonescribe transcribe takes them)")
    for long_option in _VALUE_OPTIONS:
        settings.add_argument(long_option, metavar="VALUE")
    for long_option in _NOTE_FILE_OPTIONS:
        settings.add_argument(long_option, action="store_true",
                              help=f"also write NAME.notes.{long_option[2:]}")
    return parser


def _tool_arguments(options):
    arguments = []
    for long_option in _VALUE_OPTIONS:
        value = getattr(options, long_option[2:].replace("-", "_"))
        if value is not None:
            arguments.append(f"{long_option}={value}")
    for long_option in _NOTE_FILE_OPTIONS:
        if getattr(options, long_option[2:]):
            arguments.append(long_option)
    return arguments


def _listed_inputs(list_file):
    """(path, subfolder) of each line of a list file; a relative entry keeps its folder below --out."""
    folder = os.path.dirname(os.path.abspath(list_file))
    with open(list_file, encoding="utf-8") as lines:
        for line in lines:
            entry = line.strip()
            if not entry or entry.startswith("#"):
                continue
            relative = not os.path.isabs(entry) and not os.path.normpath(entry).startswith("..")
            yield os.path.join(folder, entry), os.path.dirname(os.path.normpath(entry)) if relative else ""


def _collect(options):
    """The files to transcribe, as (input path, output subfolder), and the arguments that gave none."""
    arguments = [(path, "") for path in options.inputs]
    for list_file in options.files_from:
        arguments.extend(_listed_inputs(list_file))
    files, failures = [], []
    for path, subfolder in arguments:
        for argument, found, subfolders, error in _tonescribe.expand_inputs([path], True):
            if error:
                failures.append({"path": argument, "error": error})
            for file, below in zip(found, subfolders):
                files.append((os.path.abspath(file), os.path.join(subfolder, below) if subfolder else below))
    return files, failures


def _outputs(path, out, subfolder, arguments):
    midi, json_name, csv_name = _tonescribe.output_names(path)
    folder = os.path.join(out, subfolder)
    names = [midi] + ([json_name] if "--json" in arguments else []) + ([csv_name] if "--csv" in arguments else [])
    return [os.path.join(folder, name) for name in names]


def _up_to_date(path, outputs):
    try:
        source_time = os.stat(path).st_mtime_ns
        return all(os.stat(output).st_mtime_ns > source_time for output in outputs)
    except OSError:
        return False


def _transcribe_task(path, out, subfolder, arguments, threads_by_host):
    """One file on a worker: the tool's whole path, with the cores of its machine shared among the
    worker threads there."""
    import socket

    from distributed import get_worker

    try:
        host = get_worker().address.rsplit(":", 1)[0].split("://")[-1]
    except ValueError:
        host = socket.gethostname()
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
    threads = max(1, cores // max(1, threads_by_host.get(host, 1)))
    result = _tonescribe.transcribe_to_folder(path, out, subfolder, arguments, threads)
    result["path"] = path
    return result


class _Progress:
    """One line on standard error, rewritten, when it is a terminal that takes escape codes (as
    the tool's progress line); nothing otherwise."""

    def __init__(self, total):
        term = os.environ.get("TERM", "")
        self.enabled = sys.stderr.isatty() and term not in ("", "dumb")
        self.total = total
        self.start = time.monotonic()

    def show(self, done, failed, name):
        if not self.enabled:
            return
        elapsed = time.monotonic() - self.start
        rate = done / elapsed * 60.0 if elapsed > 0 else 0.0
        failures = f", {failed} failed" if failed else ""
        sys.stderr.write(f"\r[{done}/{self.total}] {rate:.1f} files/min{failures}: {name}\033[K")
        sys.stderr.flush()

    def clear(self):
        if self.enabled:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()


def _write_report(report_path, report):
    """The report, written into a new file and renamed over the old one."""
    partial = f"{report_path}.{os.getpid()}.part"
    with open(partial, "w", encoding="utf-8") as file:
        json.dump(report, file, indent=2, ensure_ascii=False)
        file.write("\n")
    os.replace(partial, report_path)


def _remove_partials(folders):
    """Files a worker killed while it wrote them left behind; their task was run again."""
    for folder in folders:
        for partial in glob.glob(os.path.join(glob.escape(folder), PARTIAL_PATTERN)):
            try:
                os.remove(partial)
            except OSError:
                pass


def _client(options):
    import logging

    from distributed import Client, LocalCluster

    if options.scheduler:
        return Client(options.scheduler), None
    workers = options.workers or (len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count())
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None,
                           silence_logs=logging.ERROR)
    return Client(cluster), cluster


def _shown(path):
    return path.encode("utf-8", "backslashreplace").decode("utf-8").replace("\n", "\\n")


def main(argv=None):
    options = _parser().parse_args(argv)
    if options.workers is not None and options.workers < 1:
        print("tonescribe-dask: --workers takes a whole number from 1", file=sys.stderr)
        return 2
    arguments = _tool_arguments(options)
    try:
        _tonescribe.check_arguments(arguments)
    except ValueError as error:
        print(f"tonescribe-dask: {error}", file=sys.stderr)
        return 2
    problem = _tonescribe.output_folder_problem(options.out)
    if problem:
        print(f"tonescribe-dask: {problem}", file=sys.stderr)
        return 2
    if not options.inputs and not options.files_from:
        print("tonescribe-dask: no audio file given", file=sys.stderr)
        return 2
    out = os.path.abspath(options.out)
    report_path = os.path.abspath(options.report or os.path.join(out, REPORT_NAME))
    try:
        files, failed = _collect(options)
    except OSError as error:
        print(f"tonescribe-dask: {error.filename}: {error.strerror}", file=sys.stderr)
        return 2

    # Inputs whose outputs would be the same files: the first keeps them, as with the tool.
    owners, work, skipped = {}, [], []
    for path, subfolder in files:
        outputs = _outputs(path, out, subfolder, arguments)
        taken = next((owners[output] for output in outputs if output in owners), None)
        if taken is not None:
            failed.append({"path": path, "error": f"its output would overwrite that of {taken}"})
            continue
        owners.update({output: path for output in outputs})
        if not options.redo and _up_to_date(path, outputs):
            skipped.append(path)
        else:
            work.append((path, subfolder))

    written, warnings = [], []
    lines = sys.stdout
    started = time.monotonic()
    if work:
        # Made here, once: two workers making the same folder at once would see each other's.
        for folder in {os.path.dirname(output) for path, subfolder in work
                       for output in _outputs(path, out, subfolder, arguments)}:
            os.makedirs(folder, exist_ok=True)
        try:
            client, cluster = _client(options)
        except ImportError:
            print("tonescribe-dask: needs Dask's distributed scheduler (Debian: apt install python3-distributed)",
                  file=sys.stderr)
            return 2
        try:
            from distributed import as_completed

            threads_by_host = {}
            for worker in client.scheduler_info()["workers"].values():
                threads_by_host[worker["host"]] = threads_by_host.get(worker["host"], 0) + worker["nthreads"]
            futures = {
                client.submit(_transcribe_task, path, out, subfolder, arguments, threads_by_host, pure=False,
                              key=f"tonescribe-{index}-{os.path.basename(path)}"): path
                for index, (path, subfolder) in enumerate(work)}
            progress = _Progress(len(futures))
            done = 0
            for future in as_completed(futures):
                path = futures[future]
                try:
                    result = future.result()
                except Exception as error:  # a task the cluster gave up on (its workers kept dying)
                    result = {"succeeded": False, "error": f"the cluster gave up on it: {error}", "warnings": [],
                              "incomplete": False, "written": [], "notes": 0}
                done += 1
                progress.clear()
                for warning in result["warnings"]:
                    warnings.append({"path": path, "warning": warning})
                    print(f"tonescribe-dask: {_shown(path)}: {warning}", file=sys.stderr)
                if result["succeeded"]:
                    written.append({"path": path, "notes": result["notes"], "outputs": result["written"]})
                    if result["incomplete"]:
                        failed.append({"path": path, "error": "; ".join(result["warnings"]) or "incomplete"})
                    if not options.quiet:
                        noun = "note" if result["notes"] == 1 else "notes"
                        print(f"{_shown(path)}: {result['notes']} {noun} -> {', '.join(result['written'])}",
                              file=lines, flush=True)
                else:
                    failed.append({"path": path, "error": result["error"]})
                    print(f"tonescribe-dask: {_shown(path)}: {result['error']}", file=sys.stderr, flush=True)
                progress.show(done, len(failed), os.path.basename(path))
            progress.clear()
        except KeyboardInterrupt:
            print("tonescribe-dask: stopped; the next run goes on where this one stopped", file=sys.stderr)
            return 130
        finally:
            client.close()
            if cluster is not None:
                cluster.close()
            _remove_partials({os.path.dirname(output) for path, subfolder in work
                              for output in _outputs(path, out, subfolder, arguments)})

    elapsed = time.monotonic() - started
    report = {"out": out, "settings": arguments, "files": len(files), "written": written, "skipped": skipped,
              "failed": failed, "warnings": warnings, "seconds": round(elapsed, 3)}
    try:
        os.makedirs(os.path.dirname(report_path), exist_ok=True)
        _write_report(report_path, report)
    except OSError as error:
        print(f"tonescribe-dask: cannot write the report {report_path}: {error.strerror}", file=sys.stderr)
        failed.append({"path": report_path, "error": error.strerror})
    summary = f"{len(written)} written, {len(skipped)} up to date, {len(failed)} failed in {elapsed:.1f} s"
    print(f"tonescribe-dask: {summary}; report: {report_path}", file=sys.stderr)
    for failure in failed:
        print(f"  failed: {_shown(failure['path'])}: {failure['error']}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    # Run as `python3 -m tonescribe.dask`: the tasks must name this module by its package name,
    # which the worker processes import.
    from tonescribe.dask import main as _main

    sys.exit(_main())
