"""Per-frame training targets read from MIDI files: note activity, onsets, pitch contour.

A note is active from its note-on to its note-off; the release tail that the
synthesiser plays after the note-off is labelled silent, so the network learns to
end notes where the player released them (which is what the note builder needs to
place offsets). A note shorter than MIN_ACTIVE_FRAMES stays active that long (the
tail of a short note still sounds), unless the same key starts again sooner: with
the plug-in's default minimum note length the builder keeps only notes active for
twelve frames or more, so a model that ends short notes where they were released
would have them all dropped. The contour follows the channel's pitch bend and is
softened over neighbouring bins with a Gaussian.
"""

from dataclasses import dataclass, field

import mido
import numpy as np

from tonescribe_data.note_builder import DEFAULT_MIN_NOTE_FRAMES
from tonescribe_models import constants as c

FRAMES_PER_SECOND = c.SAMPLE_RATE / c.HOP_SIZE
CONTOUR_SIGMA_BINS = 0.8
CONTOUR_REACH_BINS = 3
# One frame more than the default minimum passes it; two more give room for a soft edge.
MIN_ACTIVE_FRAMES = DEFAULT_MIN_NOTE_FRAMES + 3


@dataclass
class LabelledNote:
    start: float
    end: float
    pitch: int
    bend_times: list = field(default_factory=list)   # seconds
    bend_semitones: list = field(default_factory=list)


def read_midi_notes(path: str) -> list:
    """The notes of a MIDI file, in seconds, each with the pitch-bend curve under it."""
    midi = mido.MidiFile(path)
    now = 0.0
    bend_range = {ch: 2.0 for ch in range(16)}
    bend = {ch: 0.0 for ch in range(16)}
    rpn = {ch: [127, 127] for ch in range(16)}
    sounding = {}
    bend_curve = {ch: [(0.0, 0.0)] for ch in range(16)}
    notes = []
    for message in midi:
        now += message.time
        if message.type == "control_change":
            if message.control in (101, 100):
                rpn[message.channel][message.control - 100] = message.value
            elif message.control == 6 and rpn[message.channel] == [0, 0]:
                bend_range[message.channel] = float(message.value)
        elif message.type == "pitchwheel":
            bend[message.channel] = message.pitch / 8192.0 * bend_range[message.channel]
            bend_curve[message.channel].append((now, bend[message.channel]))
        elif message.type == "note_on" and message.velocity > 0:
            key = (message.channel, message.note)
            if key in sounding:
                notes.append((sounding.pop(key), now, key))
            sounding[key] = now
        elif message.type in ("note_off", "note_on"):
            key = (message.channel, message.note)
            if key in sounding:
                notes.append((sounding.pop(key), now, key))
    for key, start in sounding.items():
        notes.append((start, now, key))
    result = []
    for start, end, (channel, pitch) in sorted(notes):
        curve = bend_curve[channel]
        times = [t for t, _ in curve]
        # The bend in force at the start, then every change while the note sounds.
        first = max(0, np.searchsorted(times, start, side="right") - 1)
        inside = [(t, s) for t, s in curve[first:] if t < end]
        result.append(LabelledNote(start, end, pitch, [max(t, start) for t, _ in inside], [s for _, s in inside]))
    return result


def frame_of(seconds: float) -> int:
    return int(round(seconds * FRAMES_PER_SECOND))


def frame_targets(notes: list, frames: int) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """note [T, 88] and onset [T, 88] as uint8 0/1, contour [T, 264] as float32 0 ... 1."""
    note = np.zeros((frames, c.NOTE_BINS), np.uint8)
    onset = np.zeros((frames, c.NOTE_BINS), np.uint8)
    contour = np.zeros((frames, c.CONTOUR_BINS), np.float32)
    bins = np.arange(c.CONTOUR_BINS)
    starts = {}
    for n in notes:
        starts.setdefault(n.pitch, []).append(frame_of(n.start))
    for frames_of_key in starts.values():
        frames_of_key.sort()
    for n in notes:
        key = n.pitch - 21
        if not 0 <= key < c.NOTE_BINS:
            continue
        first = frame_of(n.start)
        last = max(first + 1, frame_of(n.end))
        if first >= frames:
            continue
        later = starts[n.pitch]
        next_start = int(np.searchsorted(later, first, side="right"))
        following = later[next_start] if next_start < len(later) else frames
        active_end = min(max(last, first + MIN_ACTIVE_FRAMES), max(last, following), frames)
        last = min(last, frames)
        note[first:active_end, key] = 1
        onset[first, key] = 1
        frame_times = np.arange(first, last) / FRAMES_PER_SECOND
        if n.bend_times:
            index = np.clip(np.searchsorted(n.bend_times, frame_times, side="right") - 1, 0, None)
            semitones = np.asarray(n.bend_semitones)[index]
        else:
            semitones = np.zeros(len(frame_times))
        position = 3.0 * (key + semitones)  # fractional contour bin of each frame
        distance = bins[None, :] - position[:, None]
        soft = np.exp(-0.5 * (distance / CONTOUR_SIGMA_BINS) ** 2)
        soft[np.abs(distance) > CONTOUR_REACH_BINS] = 0.0
        contour[first:last] = np.maximum(contour[first:last], soft)
    return note, onset, contour
