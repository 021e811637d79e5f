"""Notes between the native module's columns, numpy structured arrays and plain records."""
import numpy as np

NOTE_DTYPE = np.dtype([
    ("start", np.float64),      # seconds from the audio's start
    ("end", np.float64),        # seconds
    ("pitch", np.int32),        # MIDI note number
    ("velocity", np.int32),     # MIDI velocity, 0..127, from the amplitude
    ("amplitude", np.float64),  # the note's strength, 0..1: the exact source of the velocity
    ("bends", object),          # int32 array: one pitch deviation per frame, in thirds of a semitone
])

FRAME_SECONDS = 256 / 22050


def notes_array(columns):
    """The native module's note columns as a structured array of NOTE_DTYPE."""
    notes = np.zeros(len(columns["start"]), dtype=NOTE_DTYPE)
    for field in ("start", "end", "pitch", "velocity", "amplitude"):
        notes[field] = columns[field]
    for index, bends in enumerate(columns["bends"]):
        notes["bends"][index] = bends
    return notes


def notes_records(columns):
    """The native module's note columns as a list of dicts (the bends as lists of ints)."""
    return [
        {"start": float(start), "end": float(end), "pitch": int(pitch), "velocity": int(velocity),
         "amplitude": float(amplitude), "bends": [int(bend) for bend in bends]}
        for start, end, pitch, velocity, amplitude, bends in zip(
            columns["start"], columns["end"], columns["pitch"], columns["velocity"],
            columns["amplitude"], columns["bends"])
    ]


def note_columns(notes):
    """Columns for the native module from a structured array or a sequence of records (dicts or
    objects with the fields of NOTE_DTYPE). Without an amplitude, the velocity gives it."""
    if isinstance(notes, np.ndarray) and notes.dtype.names:
        records = [{name: notes[name][i] for name in notes.dtype.names} for i in range(len(notes))]
    else:
        records = [note if isinstance(note, dict) else vars(note) if hasattr(note, "__dict__")
                   else note._asdict() for note in notes]
    columns = {"start": [], "end": [], "pitch": [], "amplitude": [], "bends": []}
    for index, note in enumerate(records):
        try:
            columns["start"].append(float(note["start"]))
            columns["end"].append(float(note["end"]))
            columns["pitch"].append(int(note["pitch"]))
            if note.get("amplitude") is not None:
                columns["amplitude"].append(float(note["amplitude"]))
            else:
                columns["amplitude"].append(int(note["velocity"]) / 127.0)
            bends = note.get("bends")
            columns["bends"].append([] if bends is None else [int(bend) for bend in bends])
        except KeyError as missing:
            raise ValueError(f"note {index} has no {missing.args[0]!r}") from None
    return columns
