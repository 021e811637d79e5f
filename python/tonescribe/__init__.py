"""Tonescribe: audio-to-MIDI transcription on the engine of the plug-in and the command-line tool.

    import tonescribe
    result = tonescribe.transcribe("take.wav", tempo=96)
    open("take.mid", "wb").write(result.to_midi())

transcribe() takes every transcription, note and rhythm setting of `tonescribe transcribe`
under the snake_case of its long option (--note-sensibility is note_sensibility), with the
tool's defaults, and gives the notes the tool writes; to_midi() gives the bytes of the MIDI
file the tool writes for them. The models run with the GIL released: threads transcribe in
parallel. `tonescribe-dask` (python3 -m tonescribe.dask) transcribes whole collections on a
Dask cluster.
"""
import os
import warnings
from dataclasses import dataclass, field
from typing import Any, Optional

import numpy as np

from . import _tonescribe
from ._notes import FRAME_SECONDS, NOTE_DTYPE, note_columns, notes_array, notes_records
from ._options import OPTION_NAMES, tool_arguments

__all__ = ["transcribe", "to_midi", "version", "Transcription", "TranscriptionError", "NOTE_DTYPE",
           "FRAME_SECONDS", "OPTION_NAMES"]
__version__ = _tonescribe.version()


class TranscriptionError(RuntimeError):
    """A file or array that could not be transcribed. `message` is the tool's own text (as
    `tonescribe transcribe` prints it after the file name), `path` the file (None for samples)."""

    def __init__(self, message: str, path: Optional[str] = None):
        super().__init__(f"{path}: {message}" if path is not None else message)
        self.message = message
        self.path = path


@dataclass
class Transcription:
    """What transcribe() found in one recording.

    notes: a structured array of NOTE_DTYPE (start, end, pitch, velocity, amplitude, bends), or a
        list of dicts with those keys when transcribe() was given records=True;
    duration: seconds of audio transcribed;
    tempo: the MIDI file's tempo in bpm (with tempo="auto", the one found, else 120);
    time_signature, bar_offset: the grid the notes were pulled to and the MIDI file is aligned to
        ((numerator, denominator) and seconds from the last bar line before the audio's start),
        None both when the audio was treated as a loaded file without a grid;
    rhythm: with tempo="auto", what was found: found, confidence, tempo, time_signature,
        bar_offset, first_bar_line;
    pitch_bend: "none" or "single", as given;
    warnings: lines the tool prints although it wrote the file (mended samples, a file cut short);
    incomplete: only a part of the file could be read;
    posteriorgrams: with posteriorgrams=True, "contour" (frames x 264), "note" and "onset"
        (frames x 88), float32, one row per frame of FRAME_SECONDS;
    midi: the bytes of the MIDI file the tool writes for this recording.
    """

    notes: Any
    duration: float
    tempo: float
    time_signature: Optional[tuple]
    bar_offset: Optional[float]
    rhythm: Optional[dict]
    pitch_bend: str
    warnings: list = field(default_factory=list)
    incomplete: bool = False
    posteriorgrams: Optional[dict] = None
    midi: bytes = b""

    def to_midi(self) -> bytes:
        """The bytes of the MIDI file the tool writes for this transcription: to_midi() of its
        notes with its tempo, grid and pitch-bend setting."""
        return to_midi(self.notes, tempo=self.tempo, time_signature=self.time_signature,
                       bar_offset=self.bar_offset, pitch_bend=self.pitch_bend)


def version() -> str:
    """The version of Tonescribe, such as "0.1.0" (`tonescribe --version` names the same)."""
    return _tonescribe.version()


def transcribe(path_or_array, sample_rate: Optional[float] = None, *,
               note_sensibility: float = 0.7, split_sensibility: float = 0.5, min_note_ms: float = 125.0,
               pitch_bend: str = "none", network: str = "fp32", lowest_note=21, highest_note=108, key: str = "C",
               scale: str = "Chromatic", snap: str = "Remove", tempo=120.0, time_signature=None,
               time_division: str = "1/8", force: float = 0.0, bar_offset: Optional[float] = None,
               records: bool = False, posteriorgrams: bool = False, network_threads: int = 0) -> Transcription:
    """Transcribes an audio file, or samples, into notes exactly as `tonescribe transcribe` does.

    path_or_array: the path of a WAV, AIFF, FLAC, MP3 or Ogg Vorbis file (str, bytes or a path
        object), or the samples as an array of (frames,) or (frames, channels) (float32, or
        anything numpy turns into it; full scale is +-1); at least one second of audio.
    sample_rate: the samples' rate in Hz; only for an array.

    The settings are the tool's, under the snake_case of its long options, with its defaults:
      note_sensibility  0.05 to 0.95: higher finds more and longer notes
      split_sensibility 0.05 to 0.95: higher splits notes at more onsets
      min_note_ms       35 to 580: shortest note in milliseconds
      pitch_bend        "none" or "single": keep each note's pitch bends
      network           "fp32" or "int8": the posterior network in 32-bit floats or, where the
                        processor has AVX2, with its largest layers in 8-bit integers (faster;
                        the notes can differ a little)
      lowest_note       the lowest note kept: a MIDI number from 21 to 108 or a name ("C4", "F#3")
      highest_note      the highest note kept, likewise
      key               "A" to "G" with "#" or "b"
      scale             "Chromatic", "Major" or "Minor"
      snap              "Remove" drops a note outside the scale, "Adjust" moves it into it
      tempo             5 to 900 bpm, or "auto": found in the transcription
      time_signature    "N/D" or (N, D); None: 4/4 (with "auto": the one found)
      time_division     the grid step: "1/1" ... "1/64"
      force             0 to 1: how far each note start moves toward the grid
      bar_offset        seconds from the last bar line before the audio's start to its start
    As with the tool, the notes are pulled to a grid and the MIDI file aligned to its bar line
    only with tempo="auto", force above 0, a time_signature or a bar_offset.

    records: give the notes as a list of dicts instead of a structured array.
    posteriorgrams: also give the contour, note and onset posteriorgrams (float32 arrays).
    network_threads: threads for the network; 0: one per core.

    Raises ValueError for an unusable setting and TranscriptionError for audio that cannot be
    transcribed, with the tool's messages.
    """
    settings = {"note_sensibility": note_sensibility, "split_sensibility": split_sensibility,
                "min_note_ms": min_note_ms, "pitch_bend": pitch_bend, "network": network, "lowest_note": lowest_note,
                "highest_note": highest_note, "key": key, "scale": scale, "snap": snap, "tempo": tempo,
                "time_signature": time_signature, "time_division": time_division, "force": force,
                "bar_offset": bar_offset}
    arguments = tool_arguments(settings)
    is_array = not isinstance(path_or_array, (str, bytes, os.PathLike))
    if is_array:
        source = np.ascontiguousarray(path_or_array, dtype=np.float32)
        if sample_rate is None:
            raise TypeError("samples need their sample_rate")
        rate = float(sample_rate)
        path = None
    else:
        if sample_rate is not None:
            raise TypeError("sample_rate is for samples; a file has its own rate")
        source = os.fspath(path_or_array)
        rate = 0.0
        path = os.fsdecode(source)
    result = _tonescribe.transcribe_source(source, rate, arguments, int(network_threads), bool(posteriorgrams))
    if result["error"]:
        raise TranscriptionError(result["error"], path)
    for line in result["warnings"]:
        warnings.warn(f"{path}: {line}" if path is not None else line, RuntimeWarning, stacklevel=2)
    columns = result["notes"]
    return Transcription(
        notes=notes_records(columns) if records else notes_array(columns),
        duration=result["duration"], tempo=result["tempo"], time_signature=result["time_signature"],
        bar_offset=result["bar_offset"], rhythm=result["rhythm"], pitch_bend=pitch_bend,
        warnings=list(result["warnings"]), incomplete=result["incomplete"],
        posteriorgrams={name: result[name] for name in ("contour", "note", "onset")} if posteriorgrams else None,
        midi=result["midi"])


def to_midi(notes, tempo=120.0, *, time_signature=None, bar_offset: Optional[float] = None,
            pitch_bend: Optional[str] = None) -> bytes:
    """The bytes of the standard MIDI file the tool writes for these notes.

    notes: a structured array of NOTE_DTYPE or a sequence of records (dicts, or objects with
        start, end, pitch, velocity and optionally amplitude and bends); without an amplitude
        the velocity stands for it.
    tempo: the file's tempo in bpm (5 to 900); the notes' times are seconds.
    time_signature, bar_offset: as transcribe() takes them; with either, the file's tick 0 falls
        on the bar line bar_offset seconds before the audio's start, as the tool aligns it on a
        grid; without both, the file starts at the audio's start in 4/4.
    pitch_bend: "single" writes each note's bends as pitch-wheel messages (for a bend range of 4
        semitones), "none" writes none; None: "single" when any note has bends.
    The file is format 1, one track on channel 1, 960 ticks per quarter note.
    """
    columns = note_columns(notes)
    if pitch_bend is None:
        pitch_bend = "single" if any(columns["bends"]) else "none"
    arguments = tool_arguments({"tempo": tempo, "time_signature": time_signature, "bar_offset": bar_offset,
                                "pitch_bend": pitch_bend})
    return _tonescribe.midi_file_bytes(columns, arguments)
