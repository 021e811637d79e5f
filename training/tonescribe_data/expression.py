"""Expressive pitch for one-voice lines: bends and back, slides between notes without a new
attack, scoops into notes and vibrato, written as pitch-wheel curves; and sung lines.

A bent note stays one MIDI note: its key is the one it was struck at, and the pitch wheel
carries it up to two semitones away and back. A slide joins two neighbouring notes of the
line (at most two semitones apart) into one note whose wheel glides to the second pitch,
so the second note has no attack of its own. The bend range of the track is set by RPN
(`Track.bend_range`, drawn from BEND_RANGES); every curve stays within two semitones, the
range the exported MIDI file uses, so the labels are those a transcription with bends
should give back: one note per attack.

Vibrato: 4-7 Hz, 20-100 cents from crest to trough, delayed and faded in.
"""

import numpy as np

from .instruments import instrument
from .midi_generator import SHORTEST_NOTE_S, Harmony, Note, Track, draw_dynamics, draw_register, scale_pitches

# Semitones of the wheel's full throw, set by RPN 0 (the 2 of most synthesisers, wider ones).
BEND_RANGES = (2.0, 2.0, 3.0, 4.0, 12.0)
MAX_BEND_SEMITONES = 2.0  # the bend range of the exported MIDI file
STEP_S = 0.01  # wheel events every 10 ms while the pitch moves
# Programs of voices: choir aahs, voice oohs, synth voice, the voice lead.
VOICE_PROGRAMS = (52, 53, 54, 85)
# Families whose lines the bends slice plays: guitar, bass, strings, synth lead.
BEND_FAMILIES = (3, 4, 5, 10)
_BEND_PROGRAMS = {3: (24, 25, 26, 27, 28, 29, 30), 4: (32, 33, 34, 35, 36, 37, 38, 39), 5: (40, 41, 42, 43),
                  10: (80, 81, 82, 83, 84, 86, 87)}


def wheel_value(semitones: float, bend_range: float) -> int:
    return int(np.clip(round(semitones / bend_range * 8192), -8192, 8191))


def vibrato(rng, length: float, rate=None, extent_cents=None) -> tuple:
    """(times from the note-on, semitones) of a delayed vibrato over a note of this length."""
    rate = rng.uniform(4.0, 7.0) if rate is None else rate
    amplitude = (rng.uniform(20.0, 100.0) if extent_cents is None else extent_cents) / 200.0
    delay = rng.uniform(0.05, 0.3) * length
    fade = rng.uniform(0.1, 0.4)
    t = np.arange(delay, length, STEP_S)
    depth = amplitude * np.clip((t - delay) / fade, 0.0, 1.0)
    return t, depth * np.sin(2 * np.pi * rate * (t - delay))


def bend_and_back(rng, length: float) -> tuple:
    """A bend up (now and then down) of 1-2 semitones, held, then released to the key."""
    depth = rng.choice([1.0, 2.0, rng.uniform(1.0, 2.0)]) * (1 if rng.random() < 0.85 else -1)
    begin = rng.uniform(0.0, 0.35) * length
    rise = min(rng.uniform(0.06, 0.25), 0.3 * length)
    hold = rng.uniform(0.1, 0.5) * (length - begin - rise)
    back = min(rng.uniform(0.06, 0.25), max(length - begin - rise - hold, STEP_S))
    release = rng.random() < 0.8  # else the bend is held to the note's end
    t = np.arange(0.0, length, STEP_S)
    up = np.clip((t - begin) / rise, 0.0, 1.0)
    down = np.clip((t - begin - rise - hold) / back, 0.0, 1.0) if release else 0.0
    shape = 0.5 - 0.5 * np.cos(np.pi * up) - (0.5 - 0.5 * np.cos(np.pi * down))
    return t, depth * shape


def scoop(rng, length: float, below_only: bool = False) -> tuple:
    """A glide into the note from 0.3-2 semitones below (or above), over 40-150 ms."""
    depth = rng.uniform(0.3, 2.0) * (-1 if below_only or rng.random() < 0.75 else 1)
    glide = min(rng.uniform(0.04, 0.15), length / 2)
    t = np.arange(0.0, glide, STEP_S)
    return t, depth * (1 - t / glide) ** 2


def express(rng, notes: list, slide_share=0.3, bend_share=0.25, scoop_share=0.3, vibrato_share=0.5,
            below_only_scoops=False) -> tuple:
    """A one-voice line (notes in time order, none overlapping) with expressive pitch:
    (notes, bend curve [(seconds, semitones)]). Slides join neighbours into one note."""
    notes = [Note(n.start, n.end, n.pitch, n.velocity) for n in sorted(notes, key=lambda n: n.start)]
    curve = []
    kept = []
    i = 0
    while i < len(notes):
        note = notes[i]
        pieces = []  # (times from note.start, semitones, held to the note's end)
        length = note.end - note.start
        if length > 0.12 and rng.random() < scoop_share:
            pieces.append(scoop(rng, length, below_only_scoops) + (False,))
        # Slides to the next notes of the line, each at most two semitones from the key.
        offset, slid = 0.0, False
        while i + 1 < len(notes):
            after = notes[i + 1]
            interval = after.pitch - note.pitch
            gap = after.start - note.end
            if not (0 < abs(interval) <= MAX_BEND_SEMITONES and abs(interval - offset) > 0 and gap < 0.12
                    and rng.random() < slide_share):
                break
            glide = float(np.clip(rng.uniform(0.04, 0.2), 2 * STEP_S, 0.5 * (after.end - after.start)))
            t = np.arange(after.start - note.start - glide, after.end - note.start, STEP_S)
            x = np.clip((t - t[0]) / glide, 0.0, 1.0)
            # The wheel sits at the earlier pitch until the glide, then moves to the later one.
            pieces.append((t, offset + (interval - offset) * (0.5 - 0.5 * np.cos(np.pi * x)), True))
            if after.end - after.start > 0.4 and rng.random() < vibrato_share:
                vt, vs = vibrato(rng, after.end - after.start)
                pieces.append((vt + after.start - note.start, interval + vs, True))
            note.end = after.end
            offset, slid = float(interval), True
            i += 1
        length = note.end - note.start
        if not slid and length > 0.3 and rng.random() < bend_share:
            pieces.append(bend_and_back(rng, length) + (True,))
        elif not slid and length > 0.4 and rng.random() < vibrato_share:
            pieces.append(vibrato(rng, length) + (False,))
        kept.append(note)
        i += 1
        if pieces:
            curve += _merge(pieces, note.start, note.end)
    return kept, curve


def _merge(pieces: list, start: float, end: float) -> list:
    """The pieces of one note on a 10 ms grid from its start: where pieces overlap, the later
    one counts (a slide replaces what it interrupts), a held piece keeps its last value to
    the note's end; then back to 0 at the note-off."""
    grid = np.arange(0.0, end - start, STEP_S)
    values = np.zeros(len(grid))
    for times, semitones, held in pieces:
        if not len(times):
            continue
        inside = (grid >= times[0] - 1e-9) & (grid <= times[-1] + 1e-9)
        values[inside] = np.interp(grid[inside], times, semitones)
        if held:
            values[grid > times[-1] + 1e-9] = semitones[-1]
    values = np.clip(values, -MAX_BEND_SEMITONES, MAX_BEND_SEMITONES)
    return [(start + float(g), float(v)) for g, v in zip(grid, values)] + [(end, 0.0)]


def wheel_events(curve: list, bend_range: float) -> list:
    """The curve as pitch-wheel (seconds, value) changes, in time order."""
    changes, last = [], 0
    for t, semitones in sorted(curve, key=lambda e: e[0]):
        value = wheel_value(semitones, bend_range)
        if value != last:
            changes.append((t, value))
            last = value
    return changes


def legato_line(rng, harmony: Harmony, program: int, start: float, end: float, sung: bool) -> list:
    """A one-voice melody in phrases: mostly steps, notes that touch (or nearly), breaths
    between phrases; longer notes when sung."""
    inst = instrument(program)
    low, high = draw_register(rng, inst, width=14 if sung else 19)
    pitches = scale_pitches(harmony, low, high) or list(range(low, high + 1))
    beats = np.array([0.5, 1.0, 1.5, 2.0, 3.0, 4.0]) if sung else np.array([0.25, 0.5, 0.75, 1.0, 1.5, 2.0])
    weights = np.array([1.0, 3.0, 1.0, 2.0, 1.0, 0.7])
    notes = []
    t = start
    index = int(rng.integers(len(pitches)))
    while t < end - 0.2:
        phrase = int(rng.integers(3, 9))
        for _ in range(phrase):
            length = float(rng.choice(beats, p=weights / weights.sum())) * harmony.beat
            length = float(np.clip(length, 0.12, 3.0))
            if t + length > end:
                break
            step = int(rng.choice([-2, -1, -1, 0, 1, 1, 2, 3, -3])) if rng.random() < 0.85 else int(rng.integers(-5, 6))
            index = int(np.clip(index + step, 0, len(pitches) - 1))
            sounding = length * (rng.uniform(0.9, 1.0) if rng.random() < 0.7 else rng.uniform(0.6, 0.9))
            notes.append(Note(t, t + sounding, pitches[index], 0))
            t += length
        t += rng.uniform(0.2, 1.0)  # a breath
    for note, velocity in zip(notes, draw_dynamics(rng, len(notes))):
        note.velocity = int(velocity)
    for a, b in zip(notes, notes[1:]):
        a.end = min(a.end, b.start - 0.002)
    return [n for n in notes if n.end - n.start >= SHORTEST_NOTE_S]


def expressive_track(rng, harmony: Harmony, program: int, start: float, end: float, sung: bool) -> Track:
    """A one-voice track of the program with bends, slides, scoops and vibrato."""
    notes = legato_line(rng, harmony, program, start, end, sung)
    if sung:  # portamento and scoops from below, vibrato on most held notes
        notes, curve = express(rng, notes, slide_share=0.35, bend_share=0.1, scoop_share=0.45, vibrato_share=0.75,
                               below_only_scoops=True)
    else:
        notes, curve = express(rng, notes)
    bend_range = float(rng.choice(BEND_RANGES))
    return Track(program, notes, wheel_events(curve, bend_range), bend_range)


def bent_program(rng, family=None) -> int:
    family = int(rng.choice(BEND_FAMILIES)) if family is None else family
    programs = _BEND_PROGRAMS[family]
    return int(programs[rng.integers(len(programs))])


def expressive_piece(rng, duration: float, sung: bool, family=None):
    """A piece of one expressive line: sung (a voice program) or bent (guitar, bass, strings,
    synth lead; `family` picks one)."""
    from .midi_generator import Piece
    harmony = Harmony(rng, duration)
    lead_in = float(rng.uniform(0.1, 1.0))
    program = int(rng.choice(VOICE_PROGRAMS)) if sung else bent_program(rng, family)
    track = expressive_track(rng, harmony, program, lead_in, duration, sung)
    return Piece("mono", [track] if track.notes else [], duration)
