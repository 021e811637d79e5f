"""The tonescribe module against the command-line tool it shares its code with."""
import ast
import inspect
import json
import pathlib
import re
import threading
import time

import numpy as np
import pytest

import tonescribe
from tonescribe import _tonescribe
from conftest import EXAMPLE, melody_samples, run_tool, write_wav


def tool_notes(json_path):
    """The tool's notes from its JSON file, as (start, end, pitch, velocity, bends) tuples."""
    notes = json.loads(json_path.read_text())["notes"]
    return [(n["start"], n["end"], n["midiNote"], n["velocity"], list(n["bends"])) for n in notes]


def module_notes(notes):
    return [(float(n["start"]), float(n["end"]), int(n["pitch"]), int(n["velocity"]), [int(b) for b in n["bends"]])
            for n in notes]


def test_example_gives_the_tools_notes_and_midi_file(example_tool_outputs):
    midi_path, json_path = example_tool_outputs
    result = tonescribe.transcribe(EXAMPLE)
    assert result.notes.dtype == tonescribe.NOTE_DTYPE
    assert len(result.notes) > 10
    assert module_notes(result.notes) == tool_notes(json_path)
    assert result.to_midi() == midi_path.read_bytes()
    assert result.midi == midi_path.read_bytes()
    # The same notes as records, and to_midi() of records gives the same file, also without the
    # amplitude (the velocity stands for it).
    records = tonescribe.transcribe(EXAMPLE, records=True).notes
    assert module_notes(records) == tool_notes(json_path)
    assert tonescribe.to_midi(records) == midi_path.read_bytes()
    for record in records:
        del record["amplitude"]
    assert tonescribe.to_midi(records) == midi_path.read_bytes()


# Each setting with a value that changes the tool's output for the example, and the tool's own
# argument for it.
OPTION_CASES = [
    ({"note_sensibility": 0.3}, ["--note-sensibility", "0.3"]),
    ({"split_sensibility": 0.9}, ["--split-sensibility", "0.9"]),
    ({"min_note_ms": 300}, ["--min-note-ms", "300"]),
    ({"pitch_bend": "single"}, ["--pitch-bend", "single"], "melody"),
    ({"network": "int8"}, ["--network", "int8"]),
    ({"lowest_note": "C4"}, ["--lowest-note", "C4"]),
    ({"highest_note": 70}, ["--highest-note", "70"]),
    ({"key": "D", "scale": "Minor"}, ["--key", "D", "--scale", "Minor"]),
    ({"key": "Eb", "scale": "Major", "snap": "Adjust"}, ["--key", "Eb", "--scale", "Major", "--snap", "Adjust"]),
    ({"tempo": 97.5}, ["--tempo", "97.5"]),
    ({"tempo": "auto"}, ["--tempo", "auto"]),
    ({"time_signature": (3, 4)}, ["--time-signature", "3/4"]),
    ({"force": 1.0, "time_division": "1/4"}, ["--force", "1", "--time-division", "1/4"]),
    ({"force": 0.5, "tempo": 100}, ["--force", "0.5", "--tempo", "100"]),
    ({"bar_offset": 0.4}, ["--bar-offset", "0.4"]),
]


OPTION_CASES = [case if len(case) == 3 else (*case, "example") for case in OPTION_CASES]


@pytest.fixture(scope="session")
def melody(tmp_path_factory):
    """One voice, notes apart: no bend is cleared by an overlap, as in the example's chords."""
    return write_wav(tmp_path_factory.mktemp("melody") / "melody.wav", melody_samples(6.0, seed=1))


@pytest.mark.parametrize("settings, arguments, source", OPTION_CASES, ids=[str(case[0]) for case in OPTION_CASES])
def test_each_setting_has_the_tools_effect(settings, arguments, source, tmp_path, melody):
    path = melody if source == "melody" else EXAMPLE
    run_tool(path, "--out", tmp_path / "default", "--json")
    run_tool(path, "--out", tmp_path, "--json", *arguments)
    name = path.name.rsplit(".", 1)[0]
    midi = (tmp_path / f"{name}_TSTranscription.mid").read_bytes()
    expected = tool_notes(tmp_path / f"{name}.notes.json")
    # The case is one whose effect shows: without it the test would pass for an ignored setting.
    assert midi != (tmp_path / "default" / f"{name}_TSTranscription.mid").read_bytes() or \
        expected != tool_notes(tmp_path / "default" / f"{name}.notes.json")

    result = tonescribe.transcribe(path, **settings)
    assert module_notes(result.notes) == expected
    assert result.to_midi() == midi


def test_the_settings_are_the_tools_with_its_defaults():
    usage = run_tool("--help").stdout
    sections = re.split(r"\n(?=\w+:\n)", usage)
    tool_options = [re.sub("-", "_", name) for section in sections
                    if section.split(":")[0] in ("Transcription", "Notes", "Rhythm")
                    for name in re.findall(r"^  --([a-z-]+)", section, re.MULTILINE)]
    assert list(tonescribe.OPTION_NAMES) == tool_options

    signature = inspect.signature(tonescribe.transcribe).parameters
    for name, default in _tonescribe.tool_defaults().items():
        given = signature[name].default
        if isinstance(default, float):
            assert np.float32(given) == np.float32(default), name
        else:
            assert given == default, name


def test_samples_give_the_notes_of_the_same_file(tmp_path):
    samples = melody_samples(3.0, channels=2, seed=4)
    samples[:, 1] //= 3  # the channels differ: they are mixed, not one of them taken
    path = write_wav(tmp_path / "melody.wav", samples)
    from_file = tonescribe.transcribe(path)
    assert len(from_file.notes) > 3
    from_array = tonescribe.transcribe(samples / 32768.0, 44100)
    assert module_notes(from_array.notes) == module_notes(from_file.notes)
    assert from_array.midi == from_file.midi


def test_posteriorgrams_come_with_the_same_notes():
    plain = tonescribe.transcribe(EXAMPLE, pitch_bend="single")
    result = tonescribe.transcribe(EXAMPLE, pitch_bend="single", posteriorgrams=True)
    assert module_notes(result.notes) == module_notes(plain.notes)
    frames = result.posteriorgrams["note"].shape[0]
    assert abs(frames - round(result.duration * 22050 / 256)) <= 1
    for name, width in (("contour", 264), ("note", 88), ("onset", 88)):
        array = result.posteriorgrams[name]
        assert array.dtype == np.float32 and array.shape == (frames, width), name
        assert 0.0 <= array.min() and array.max() <= 1.0 and array.max() > 0.5, name
    assert plain.posteriorgrams is None


def test_bad_input_raises_the_tools_message(tmp_path):
    damaged = tmp_path / "damaged.wav"
    damaged.write_bytes(b"RIFF\x10\x00\x00\x00WAVEfmt garbage")
    short = write_wav(tmp_path / "short.wav", melody_samples(0.5))
    for path in (tmp_path / "missing.wav", damaged, short):
        tool = run_tool(path, "--out", tmp_path / "out", check=False)
        assert tool.returncode == 1
        with pytest.raises(tonescribe.TranscriptionError) as raised:
            tonescribe.transcribe(path)
        assert tool.stderr.strip() == f"tonescribe: {path}: {raised.value.message}"
        assert raised.value.path == str(path)

    with pytest.raises(tonescribe.TranscriptionError, match=r"^shorter than one second of audio \(0.50 s\)$"):
        tonescribe.transcribe(np.zeros(11025, np.float32), 22050)

    for settings, arguments in (({"note_sensibility": 2}, ["--note-sensibility", "2"]),
                                ({"key": "H"}, ["--key", "H"]),
                                ({"lowest_note": 80, "highest_note": 60}, ["--lowest-note", "80", "--highest-note", "60"]),
                                ({"bar_offset": 3.0}, ["--bar-offset", "3"])):
        tool = run_tool(EXAMPLE, *arguments, check=False)
        assert tool.returncode == 2
        with pytest.raises(ValueError) as raised:
            tonescribe.transcribe(EXAMPLE, **settings)
        assert tool.stderr.strip() == f"tonescribe: {raised.value}"

    with pytest.raises(TypeError):
        tonescribe.transcribe(EXAMPLE, 44100)
    with pytest.raises(TypeError):
        tonescribe.transcribe(EXAMPLE, jobs=2)
    with pytest.raises(ValueError):
        tonescribe.transcribe(np.zeros((4, 4, 4), np.float32), 44100)


def test_two_threads_give_the_results_of_one(tmp_path):
    inputs = [(EXAMPLE, {}), (write_wav(tmp_path / "melody.wav", melody_samples(8.0, seed=2)), {"pitch_bend": "single"})]
    alone = [tonescribe.transcribe(path, **settings) for path, settings in inputs]
    together = [[], []]

    def work(index):
        for _ in range(3):
            together[index].append(tonescribe.transcribe(inputs[index][0], **inputs[index][1]))

    threads = [threading.Thread(target=work, args=(index,)) for index in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for one, results in zip(alone, together):
        assert len(results) == 3
        for result in results:
            assert module_notes(result.notes) == module_notes(one.notes)
            assert result.midi == one.midi


def test_the_engine_runs_without_the_gil():
    # While one thread is inside a transcription, the main thread runs Python code: with the GIL
    # held through the call it could not run at all in the call's middle.
    samples = np.tile(melody_samples(10.0, seed=3), 6) / 32768.0
    span, ticks = [], []

    def work():
        span.append(time.monotonic())
        tonescribe.transcribe(samples, 44100, network_threads=1)
        span.append(time.monotonic())

    thread = threading.Thread(target=work)
    thread.start()
    while thread.is_alive():
        ticks.append(time.monotonic())
    thread.join()
    begin, end = span
    middle = [tick for tick in ticks if begin + 0.4 * (end - begin) < tick < begin + 0.6 * (end - begin)]
    assert middle, f"the main thread did not run during the {end - begin:.2f} s of the transcription"


def test_the_stub_matches_the_functions():
    stub = ast.parse(pathlib.Path(tonescribe.__file__).with_suffix(".pyi").read_text())
    functions = {node.name: node for node in stub.body if isinstance(node, ast.FunctionDef)}
    for name in ("transcribe", "to_midi", "version"):
        arguments = functions[name].args
        names = [a.arg for a in arguments.args + arguments.kwonlyargs]
        defaults = [ast.literal_eval(d) for d in arguments.defaults] + \
            [ast.literal_eval(d) if d is not None else inspect.Parameter.empty for d in arguments.kw_defaults]
        parameters = inspect.signature(getattr(tonescribe, name)).parameters
        assert names == list(parameters), name
        given = [p.default for p in parameters.values() if p.default is not inspect.Parameter.empty or
                 p.kind == inspect.Parameter.KEYWORD_ONLY]
        assert defaults == given, name


def test_help_documents_every_setting():
    text = inspect.getdoc(tonescribe.transcribe)
    for name in tonescribe.OPTION_NAMES:
        assert re.search(rf"^\s+{name}\b", text, re.MULTILINE), name
    assert tonescribe.version() == run_tool("--version").stdout.split()[1]
