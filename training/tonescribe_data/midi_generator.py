"""Random but musical MIDI material: melodies, bass lines, chords, arpeggios, counterpoint.

A piece is a list of tracks, each one instrument on its own channel, with notes in
seconds and pitch-bend curves for instruments that bend. Pieces come in three kinds,
the split of the report: "mono" (one voice, one instrument), "poly" (one instrument,
several voices) and "mix" (two to four instruments).
"""

from dataclasses import dataclass, field

import mido
import numpy as np

from .instruments import Instrument, draw_program, instrument

KINDS = ("mono", "poly", "mix")
SHORTEST_NOTE_S = 0.03
LONGEST_NOTE_S = 4.0
BEND_RANGE_SEMITONES = 2.0
TICKS_PER_SECOND = 960  # 480 ticks per beat at the fixed file tempo of 120 bpm

SCALES = {
    "major": (0, 2, 4, 5, 7, 9, 11), "minor": (0, 2, 3, 5, 7, 8, 10),
    "dorian": (0, 2, 3, 5, 7, 9, 10), "harmonic minor": (0, 2, 3, 5, 7, 8, 11),
    "mixolydian": (0, 2, 4, 5, 7, 9, 10), "pentatonic": (0, 2, 4, 7, 9),
    "blues": (0, 3, 5, 6, 7, 10), "chromatic": tuple(range(12)),
}
SCALE_WEIGHTS = (0.3, 0.2, 0.1, 0.08, 0.08, 0.1, 0.06, 0.08)


@dataclass
class Note:
    start: float  # seconds
    end: float
    pitch: int
    velocity: int


@dataclass
class Track:
    program: int
    notes: list = field(default_factory=list)
    bends: list = field(default_factory=list)  # (seconds, -8192 ... 8191), channel-wide
    bend_range: float = BEND_RANGE_SEMITONES  # semitones of the wheel's full throw (RPN 0)


@dataclass
class Piece:
    kind: str
    tracks: list
    duration: float  # seconds of material; rendering adds the release tail


class Harmony:
    """Key, scale, tempo and a chord progression shared by all tracks of a piece."""

    def __init__(self, rng, duration: float):
        self.root = int(rng.integers(12))
        names = list(SCALES)
        self.scale = SCALES[names[rng.choice(len(names), p=SCALE_WEIGHTS)]]
        self.beat = 60.0 / float(rng.uniform(50.0, 200.0))
        self.beats_per_chord = int(rng.choice([2, 4, 4, 8]))
        degrees = len(self.scale)
        chords = int(np.ceil(duration / (self.beat * self.beats_per_chord))) + 1
        self.progression = [int(rng.integers(degrees)) for _ in range(chords)]

    def pitch_classes(self) -> set:
        return {(self.root + s) % 12 for s in self.scale}

    def chord_at(self, t: float, size: int) -> list:
        """Pitch classes of the chord sounding at t: stacked scale thirds from its degree."""
        index = min(int(t / (self.beat * self.beats_per_chord)), len(self.progression) - 1)
        degree = self.progression[index]
        n = len(self.scale)
        return [(self.root + self.scale[(degree + 2 * k) % n]) % 12 for k in range(size)]


def scale_pitches(harmony: Harmony, low: int, high: int) -> list:
    classes = harmony.pitch_classes()
    return [p for p in range(low, high + 1) if p % 12 in classes]


def draw_register(rng, inst: Instrument, width: int = 19) -> tuple[int, int]:
    """A sub-range of the instrument, weighted to its middle, at least an octave wide."""
    span = inst.high - inst.low
    width = min(span, width + int(rng.integers(-5, 12)))
    centre = inst.low + span / 2 + rng.normal(0, span / 5)
    low = int(np.clip(round(centre - width / 2), inst.low, inst.high - width))
    return low, low + width


def draw_rhythm(rng, harmony: Harmony, start: float, end: float, busy: float) -> list:
    """(onset, sounding length) pairs on a beat grid; busy in 0 ... 1 favours short notes."""
    choices = np.array([0.25, 1 / 3, 0.5, 0.75, 1.0, 1.5, 2.0, 3.0, 4.0])
    weights = np.array([1.0, 0.3, 2.0, 0.5, 2.0, 0.8, 1.0, 0.4, 0.4])
    weights = weights * choices ** (2.0 * (0.5 - busy))
    weights /= weights.sum()
    style = rng.choice(["legato", "normal", "staccato", "mixed"], p=[0.25, 0.35, 0.2, 0.2])
    events = []
    t = start
    while t < end:
        length = float(rng.choice(choices, p=weights)) * harmony.beat
        if rng.random() < 0.1:  # a rest
            t += length
            continue
        articulation = {"legato": 1.0, "normal": rng.uniform(0.75, 0.95),
                        "staccato": rng.uniform(0.2, 0.5)}.get(style, rng.uniform(0.2, 1.0))
        sounding = length * articulation
        if rng.random() < 0.05:  # a grace or very short note
            sounding = rng.uniform(SHORTEST_NOTE_S, 0.08)
        sounding = float(np.clip(sounding, SHORTEST_NOTE_S, LONGEST_NOTE_S))
        timing = rng.normal(0, 0.008) if rng.random() < 0.5 else 0.0
        events.append((max(start, t + timing), sounding))
        t += length
    return [(onset, min(sounding, end - onset)) for onset, sounding in events if end - onset >= SHORTEST_NOTE_S]


def draw_dynamics(rng, n: int) -> np.ndarray:
    """Velocities that move in phrases: a slow walk with per-note spread, 8 ... 127."""
    base = rng.uniform(35, 115)
    walk = base + np.cumsum(rng.normal(0, 3, n))
    return np.clip(walk + rng.normal(0, 8, n), 8, 127).astype(int)


def melody(rng, harmony: Harmony, inst: Instrument, start: float, end: float, busy: float) -> list:
    """One voice: steps and leaps on the scale, repeated notes, phrases with rests."""
    low, high = draw_register(rng, inst)
    pitches = scale_pitches(harmony, low, high) or list(range(low, high + 1))
    rhythm = draw_rhythm(rng, harmony, start, end, busy)
    velocities = draw_dynamics(rng, len(rhythm))
    index = int(rng.integers(len(pitches)))
    notes = []
    for (onset, length), velocity in zip(rhythm, velocities):
        r = rng.random()
        if r < 0.15:
            step = 0  # repeated note
        elif r < 0.75:
            step = int(rng.choice([-2, -1, 1, 2]))
        else:
            step = int(rng.integers(-7, 8))
        index = int(np.clip(index + step, 0, len(pitches) - 1))
        pitch = pitches[index]
        if rng.random() < 0.04:  # a chromatic neighbour
            pitch = int(np.clip(pitch + rng.choice([-1, 1]), inst.low, inst.high))
        notes.append(Note(onset, onset + length, pitch, int(velocity)))
    return notes


def bass_line(rng, harmony: Harmony, inst: Instrument, start: float, end: float) -> list:
    """Chord roots and fifths in the low register, with octave jumps and walking steps."""
    low = inst.low
    high = min(inst.high, low + 24)
    rhythm = draw_rhythm(rng, harmony, start, end, busy=rng.uniform(0.3, 0.7))
    velocities = draw_dynamics(rng, len(rhythm))
    notes = []
    for (onset, length), velocity in zip(rhythm, velocities):
        chord = harmony.chord_at(onset, 3)
        pitch_class = chord[0] if rng.random() < 0.6 else int(rng.choice(chord))
        candidates = [p for p in range(low, high + 1) if p % 12 == pitch_class]
        pitch = int(rng.choice(candidates)) if candidates else low
        notes.append(Note(onset, onset + length, pitch, int(velocity)))
    return notes


def chords(rng, harmony: Harmony, inst: Instrument, start: float, end: float, voices: int) -> list:
    """Block chords of 2 ... 8 notes, voiced upward from a bass tone, in a rhythm."""
    low, high = draw_register(rng, inst, width=30)
    rhythm = draw_rhythm(rng, harmony, start, end, busy=rng.uniform(0.0, 0.5))
    velocities = draw_dynamics(rng, len(rhythm))
    notes = []
    for (onset, length), velocity in zip(rhythm, velocities):
        chord = harmony.chord_at(onset, min(voices, 4))
        bottom = int(rng.integers(low, max(low + 1, high - 12)))
        pitch = bottom
        for k in range(voices):
            pitch_class = chord[k % len(chord)]
            while pitch % 12 != pitch_class:
                pitch += 1
            if pitch > inst.high:
                break
            spread = rng.normal(0, 0.004) if rng.random() < 0.4 else 0.0
            v = int(np.clip(velocity + rng.normal(0, 6), 8, 127))
            notes.append(Note(max(start, onset + spread), onset + length, pitch, v))
            pitch += 1
    return notes


def arpeggio(rng, harmony: Harmony, inst: Instrument, start: float, end: float) -> list:
    """Broken chords: chord tones in a pattern, either ringing on or released."""
    low, high = draw_register(rng, inst, width=24)
    step = harmony.beat * float(rng.choice([0.25, 1 / 3, 0.5]))
    ring = rng.random() < 0.5
    pattern = rng.choice(["up", "down", "updown", "random"])
    notes = []
    t = start
    velocities = draw_dynamics(rng, int((end - start) / step) + 2)
    k = 0
    while t < end - SHORTEST_NOTE_S:
        chord = harmony.chord_at(t, 4)
        tones = [p for p in range(low, high + 1) if p % 12 in chord]
        if not tones:
            break
        n = len(tones)
        position = {"up": k % n, "down": n - 1 - k % n,
                    "updown": (k % (2 * n - 2 or 1)) if k % (2 * n - 2 or 1) < n else 2 * n - 2 - k % (2 * n - 2),
                    "random": int(rng.integers(n))}[pattern]
        length = step * (rng.uniform(2.0, 6.0) if ring else rng.uniform(0.5, 0.95))
        length = float(np.clip(min(length, end - t), SHORTEST_NOTE_S, LONGEST_NOTE_S))
        notes.append(Note(t, t + length, tones[min(position, n - 1)], int(velocities[k])))
        t += step
        k += 1
    return notes


def counterpoint(rng, harmony: Harmony, inst: Instrument, start: float, end: float, voices: int) -> list:
    """Independent melodies in stacked registers of one instrument."""
    notes = []
    span = inst.high - inst.low
    for v in range(voices):
        low = inst.low + int(span * v / voices)
        high = min(inst.high, low + max(12, span // voices + 5))
        voice = Instrument(inst.program, low, high, False, True)
        notes += melody(rng, harmony, voice, start, end, busy=rng.uniform(0.2, 0.8))
    return notes


def no_overlaps_per_pitch(notes: list) -> list:
    """Cuts a note short where the same key starts again, so no key sounds twice."""
    notes = sorted(notes, key=lambda n: (n.pitch, n.start))
    kept = []
    for note in notes:
        if kept and kept[-1].pitch == note.pitch and kept[-1].end > note.start - 0.005:
            kept[-1].end = note.start - 0.005
            if kept[-1].end - kept[-1].start < SHORTEST_NOTE_S:
                kept.pop()
        kept.append(note)
    return sorted(kept, key=lambda n: n.start)


def bend_value(semitones: float) -> int:
    return int(np.clip(round(semitones / BEND_RANGE_SEMITONES * 8192), -8192, 8191))


def add_bends(rng, notes: list) -> list:
    """Vibrato on long notes, slides into notes and bends at their ends (one voice only).

    Returns (seconds, value) events; the bend is back at 0 at every note start that
    has no slide.
    """
    events = []
    step = 0.01
    for note in notes:
        length = note.end - note.start
        r = rng.random()
        curve = []
        if r < 0.2 and length > 0.12:  # slide in from below or above
            depth = rng.uniform(0.3, 2.0) * rng.choice([-1, 1])
            glide = min(rng.uniform(0.04, 0.15), length / 2)
            for t in np.arange(0, glide, step):
                curve.append((note.start + t, depth * (1 - t / glide)))
        if rng.random() < 0.35 and length > 0.4:  # vibrato
            rate, depth = rng.uniform(4.5, 6.5), rng.uniform(0.1, 0.4)
            delay = rng.uniform(0.1, 0.3) * length
            for t in np.arange(delay, length, step):
                curve.append((note.start + t, depth * np.sin(2 * np.pi * rate * (t - delay))))
        elif rng.random() < 0.1 and length > 0.3:  # bend up at the end and hold
            depth = rng.uniform(0.5, 2.0)
            begin = length * rng.uniform(0.3, 0.7)
            ramp = min(0.12, length - begin)
            for t in np.arange(begin, length, step):
                curve.append((note.start + t, depth * min(1.0, (t - begin) / ramp)))
        if curve:
            curve.sort()
            if curve[0][0] > note.start:
                curve.insert(0, (note.start, 0.0))
            events += [(t, bend_value(s)) for t, s in curve]
            events.append((note.end, 0))
        else:
            events.append((note.start, 0))
    # Keep only the changes, in time order.
    events.sort()
    changes, last = [], 0
    for t, value in events:
        if value != last:
            changes.append((t, value))
            last = value
    return changes


def one_voice_track(rng, harmony, program, start, end) -> Track:
    inst = instrument(program)
    if inst.family == 4:
        notes = bass_line(rng, harmony, inst, start, end)
    else:
        notes = melody(rng, harmony, inst, start, end, busy=rng.uniform(0.0, 1.0))
    # One voice: each note ends before the next starts, legato notes touch.
    notes.sort(key=lambda n: n.start)
    for a, b in zip(notes, notes[1:]):
        a.end = min(a.end, b.start - 0.002)
    notes = [n for n in notes if n.end - n.start >= SHORTEST_NOTE_S]
    track = Track(program, notes)
    if inst.bends and rng.random() < 0.7:
        track.bends = add_bends(rng, notes)
    return track


def many_voice_track(rng, harmony, program, start, end) -> Track:
    inst = instrument(program)
    r = rng.random()
    if r < 0.35:
        notes = chords(rng, harmony, inst, start, end, voices=int(rng.integers(2, 9)))
    elif r < 0.6:
        notes = arpeggio(rng, harmony, inst, start, end)
    elif r < 0.8:
        notes = counterpoint(rng, harmony, inst, start, end, voices=int(rng.integers(2, 5)))
    else:  # melody over chords, as two hands
        notes = melody(rng, harmony, inst, start, end, busy=rng.uniform(0.3, 0.9))
        notes += chords(rng, harmony, inst, start, end, voices=int(rng.integers(2, 5)))
    return Track(program, no_overlaps_per_pitch(notes))


def with_silences(rng, notes: list, duration: float) -> list:
    """Sometimes cuts one or two silent stretches of 0.5 ... 3 s out of the material."""
    for _ in range(int(rng.choice([0, 0, 1, 2]))):
        gap_start = rng.uniform(0, duration)
        gap_end = gap_start + rng.uniform(0.5, 3.0)
        notes = [n for n in notes if n.end <= gap_start or n.start >= gap_end]
    return notes


# Doublings as music plays them, by piece kind: a solo line or a whole part in octaves
# or double octaves, chords with their top or bottom voice doubled an octave away, and
# in mixtures a second instrument on the melody (an octave or two below, in unison, an
# octave above) or a sustained pad under it. Organs also draw stop registrations.
SOLO_DOUBLINGS = ("octaves", "top voice", "bottom voice")
MIX_DOUBLINGS = ("bass doubles melody", "unison", "octave above", "pad under melody")
# Stops sounding with the written 8' pitch: 16' (an octave below), 4', 2 2/3' and 2'.
ORGAN_REGISTRATIONS = ((-12,), (12,), (12, 19), (-12, 12), (12, 24), (-12, 12, 19))
DOUBLING_FAMILIES = {"bass doubles melody": {4}, "unison": None, "octave above": {5, 6, 8, 9, 10},
                     "pad under melody": {2, 5, 6, 11}}
# Families of the validation slices that score hard timbres one by one.
SLICE_FAMILIES = {"organ": 2, "guitar": 3, "strings": 5, "ensemble": 6, "brass": 7, "synth pad": 11}


def shifted(rng, notes: list, semitones: int, low: int, high: int, jitter: float = 0.0) -> list:
    """Copies of the notes moved by some semitones, those landing in low ... high, with
    their own velocities and, for another player, onsets off by a few milliseconds."""
    copies = []
    for n in notes:
        pitch = n.pitch + semitones
        if low <= pitch <= high:
            offset = float(rng.normal(0, jitter)) if jitter else 0.0
            velocity = int(np.clip(n.velocity + rng.normal(0, 8), 8, 127))
            copies.append(Note(max(0.0, n.start + offset), n.end + offset, pitch, velocity))
    return copies


def onset_groups(notes: list, within: float = 0.03) -> list:
    """Notes starting together (within some seconds of the group's first), in time order."""
    groups = []
    for n in sorted(notes, key=lambda n: n.start):
        if groups and n.start - groups[-1][0].start < within:
            groups[-1].append(n)
        else:
            groups.append([n])
    return groups


def solo_doubling(rng, track: Track, form: str) -> Track:
    """One instrument's part with octave doublings of the given form."""
    inst = instrument(track.program)
    low, high = max(21, inst.low - 5), min(108, inst.high + 5)
    notes = track.notes
    if form == "octaves":
        semitones = int(rng.choice([12, -12, 24, -24], p=[0.4, 0.35, 0.15, 0.1]))
        added = shifted(rng, notes, semitones, low, high)
    else:
        top = form == "top voice"
        chosen = [max(g, key=lambda n: n.pitch) if top else min(g, key=lambda n: n.pitch) for g in onset_groups(notes)]
        added = shifted(rng, chosen, 12 if top else -12, low, high)
        if top and rng.random() < 0.3:
            added += shifted(rng, chosen, 24, low, high)
    return Track(track.program, no_overlaps_per_pitch(notes + added), track.bends)


def registration(rng, track: Track) -> Track:
    """An organ part with the notes of a drawn stop registration added under and over it."""
    stops = ORGAN_REGISTRATIONS[int(rng.integers(len(ORGAN_REGISTRATIONS)))]
    added = []
    for semitones in stops:
        added += shifted(rng, track.notes, semitones, 21, 108)
    return Track(track.program, no_overlaps_per_pitch(track.notes + added), track.bends)


def pad(rng, harmony: Harmony, inst: Instrument, start: float, end: float) -> list:
    """Chords held for the length of each chord of the progression, tied across repeats."""
    low, high = draw_register(rng, inst, width=18)
    span = harmony.beat * harmony.beats_per_chord
    voices = int(rng.integers(2, 5))
    velocity = int(rng.uniform(40, 100))
    notes = []
    t = start
    while t < end - 0.2:
        chord = harmony.chord_at(t + 1e-6, voices)
        until = min(end, (int(t / span + 1e-6) + 1) * span)
        pitches = sorted({p for p in range(low, high + 1) if p % 12 in chord})[:voices]
        for p in pitches:
            notes.append(Note(t, until - 0.01, p, int(np.clip(velocity + rng.normal(0, 5), 8, 127))))
        t = until
    return notes


def mix_doubling(rng, harmony: Harmony, tracks: list, form: str, start: float, end: float) -> Track:
    """A new instrument that doubles a track of the mixture, or holds a pad under it."""
    leads = [t for t in tracks if t.program // 8 != 4] or tracks
    lead = leads[int(rng.integers(len(leads)))]
    program = draw_program(rng, families=DOUBLING_FAMILIES[form])
    inst = instrument(program)
    if form == "pad under melody":
        return Track(program, no_overlaps_per_pitch(pad(rng, harmony, inst, start, end)))
    pitches = [n.pitch for n in lead.notes] or [60]
    middle = float(np.median(pitches))
    if form == "unison":
        semitones = 0
    elif form == "octave above":
        semitones = 12
    else:  # an octave below, or two when one leaves the line above the bass's register
        semitones = -12 if middle - 12 <= inst.low + 18 else -24
    low, high = max(21, inst.low - 5), min(108, inst.high + 5)
    return Track(program, no_overlaps_per_pitch(shifted(rng, lead.notes, semitones, low, high, jitter=0.008)))


def add_doublings(rng, harmony: Harmony, kind: str, tracks: list, start: float, end: float) -> list:
    """The tracks with one doubling of the piece's kind, and registrations on organs."""
    if kind == "mix":
        form = MIX_DOUBLINGS[int(rng.integers(len(MIX_DOUBLINGS)))]
        tracks = tracks + [mix_doubling(rng, harmony, tracks, form, start, end)]
    elif tracks:
        forms = SOLO_DOUBLINGS if kind == "poly" else SOLO_DOUBLINGS[:1]
        tracks = [solo_doubling(rng, tracks[0], forms[int(rng.integers(len(forms)))])] + tracks[1:]
    return [registration(rng, t) if t.program // 8 == 2 and rng.random() < 0.6 else t for t in tracks]


def generate_piece(rng, kind: str, duration: float, doubling_share: float = 0.0, family=None) -> Piece:
    """A piece of the kind; doubling_share of pieces get a doubling (see add_doublings),
    drawn after the rest of the piece; family, when given, is the only one drawn for a
    solo piece (a chordal one for "poly"). With neither, the draws are those of the
    pieces of earlier versions of this generator."""
    harmony = Harmony(rng, duration)
    lead_in = float(rng.uniform(0.1, 1.0))
    end = duration
    tracks = []
    only = None if family is None else {family}
    if kind == "mono":
        tracks.append(one_voice_track(rng, harmony, draw_program(rng, families=only), lead_in, end))
    elif kind == "poly":
        tracks.append(many_voice_track(rng, harmony, draw_program(rng, chordal_only=True, families=only),
                                       lead_in, end))
    else:
        count = int(rng.integers(2, 5))
        roles = ["bass", "chords", "lead", "lead", "chords"][:count]
        rng.shuffle(roles)
        for role in roles:
            if role == "bass":
                tracks.append(one_voice_track(rng, harmony, draw_program(rng, low_only=True), lead_in, end))
            elif role == "chords":
                tracks.append(many_voice_track(rng, harmony, draw_program(rng, chordal_only=True), lead_in, end))
            else:
                tracks.append(one_voice_track(rng, harmony, draw_program(rng), lead_in, end))
    if doubling_share and rng.random() < doubling_share:
        tracks = add_doublings(rng, harmony, kind, tracks, lead_in, end)
    silence_cut = rng.random() < 0.3
    for track in tracks:
        if silence_cut:
            track.notes = with_silences(np.random.default_rng(int(rng.integers(1 << 30))), track.notes, duration)
        track.notes = [n for n in track.notes if n.end - n.start >= SHORTEST_NOTE_S]
    tracks = [t for t in tracks if t.notes]
    return Piece(kind, tracks, duration)


def write_track_midi(track: Track, path: str, channel: int = 0, controls=()) -> None:
    """One track as a type-0 MIDI file: the track's bend range (RPN 0, whole semitones),
    program, the extra (controller, value) pairs given, notes, bends."""
    midi = mido.MidiFile(type=0, ticks_per_beat=480)

    def at_start(pairs):
        return [(0, 0, mido.Message("control_change", channel=channel, control=c, value=v)) for c, v in pairs]
    events = at_start(((101, 0), (100, 0), (6, int(round(track.bend_range))), (38, 0), (101, 127), (100, 127),
                       (7, 100), (11, 127), (64, 0), (91, 0), (93, 0)))
    events.append((0, 0, mido.Message("program_change", channel=channel, program=track.program)))
    events.append((0, 0, mido.Message("pitchwheel", channel=channel, pitch=0)))
    events += at_start(controls)
    for note in track.notes:
        events.append((round(note.start * TICKS_PER_SECOND), 2,
                       mido.Message("note_on", channel=channel, note=note.pitch, velocity=note.velocity)))
        events.append((round(note.end * TICKS_PER_SECOND), 1,
                       mido.Message("note_off", channel=channel, note=note.pitch, velocity=0)))
    for t, value in track.bends:
        events.append((round(t * TICKS_PER_SECOND), 0, mido.Message("pitchwheel", channel=channel, pitch=value)))
    events.sort(key=lambda e: (e[0], e[1]))
    midi_track = mido.MidiTrack()
    midi_track.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))
    now = 0
    for tick, _, message in events:
        midi_track.append(message.copy(time=tick - now))
        now = tick
    midi_track.append(mido.MetaMessage("end_of_track", time=0))
    midi.tracks.append(midi_track)
    midi.save(path)
