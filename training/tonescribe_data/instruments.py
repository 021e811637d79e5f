"""General MIDI programs as the generator uses them: playing range, bends, polyphony."""

from dataclasses import dataclass

# Programs 0 ... 127 in sixteen families of eight. Drums (channel 10) are never used.
FAMILY_NAMES = (
    "piano", "chromatic percussion", "organ", "guitar", "bass", "strings", "ensemble",
    "brass", "reed", "pipe", "synth lead", "synth pad", "synth effects", "ethnic",
    "percussive", "sound effects")

# How often each family is drawn: piano and guitar are what most users transcribe;
# the sound-effect family is mostly unpitched and rare in music.
FAMILY_WEIGHTS = (3.0, 1.0, 1.0, 2.0, 1.5, 1.5, 1.0, 1.0, 1.0, 1.0, 1.0, 0.8, 0.5, 0.8, 0.5, 0.2)

# Programs without a written pitch to label: guitar harmonics sound one or two octaves
# above the note, by soundfont; the orchestra hit is a sampled chord that stacks the note
# with one and two octaves below it, loudest at the bottom in some soundfonts; woodblock,
# taiko, synth drum and reverse cymbal have no definite pitch. The draw takes another
# program of the same family instead.
UNLABELLED_PROGRAMS = {31, 55, 115, 116, 118, 119}

# Families whose instruments play chords in music.
CHORDAL_FAMILIES = {0, 1, 2, 3, 5, 6, 11, 12, 13}

# Families whose instruments bend, slide and play vibrato.
BENDING_FAMILIES = {3, 4, 7, 8, 9, 10}
BENDING_PROGRAMS = {40, 41, 42, 43, 44, 104, 110, 22}

_FAMILY_RANGES = {
    0: (21, 108), 1: (60, 96), 2: (36, 96), 3: (40, 86), 4: (28, 60), 5: (40, 96),
    6: (36, 96), 7: (40, 84), 8: (48, 84), 9: (60, 96), 10: (36, 96), 11: (36, 96),
    12: (36, 96), 13: (48, 88), 14: (48, 84), 15: (48, 84),
}

_PROGRAM_RANGES = {
    6: (29, 89), 7: (36, 84), 8: (60, 108), 9: (67, 108), 10: (60, 96), 11: (53, 89),
    12: (45, 96), 13: (65, 108), 14: (60, 77), 15: (48, 84), 21: (41, 89), 22: (60, 96),
    23: (41, 89), 40: (55, 100), 41: (48, 88), 42: (36, 76), 43: (28, 60), 45: (28, 96),
    46: (24, 103), 47: (40, 55), 52: (48, 84), 53: (48, 84), 54: (48, 84), 55: (48, 84),
    56: (54, 86), 57: (40, 72), 58: (28, 58), 59: (54, 86), 60: (41, 77), 64: (56, 88),
    65: (49, 81), 66: (44, 76), 67: (36, 69), 68: (58, 91), 69: (52, 81), 70: (34, 72),
    71: (50, 91), 72: (74, 108), 77: (55, 86), 79: (60, 91), 105: (48, 84), 106: (50, 86),
    107: (55, 91), 108: (60, 96), 109: (55, 77), 110: (55, 100), 111: (60, 91),
    112: (72, 96), 113: (60, 84), 114: (52, 84), 116: (36, 60), 117: (40, 70), 118: (40, 70),
}


@dataclass(frozen=True)
class Instrument:
    program: int
    low: int   # lowest MIDI note played
    high: int  # highest MIDI note played
    bends: bool
    chordal: bool

    @property
    def family(self) -> int:
        return self.program // 8


def instrument(program: int) -> Instrument:
    family = program // 8
    low, high = _PROGRAM_RANGES.get(program, _FAMILY_RANGES[family])
    return Instrument(program, low, high,
                      family in BENDING_FAMILIES or program in BENDING_PROGRAMS,
                      family in CHORDAL_FAMILIES)


def draw_program(rng, chordal_only: bool = False, low_only: bool = False, families=None) -> int:
    """A random program, family by FAMILY_WEIGHTS (only among `families` when given), then
    uniform within the family."""
    weights = []
    for family, weight in enumerate(FAMILY_WEIGHTS):
        if chordal_only and family not in CHORDAL_FAMILIES:
            weight = 0.0
        if low_only and family not in (4,):
            weight = 0.0
        if families is not None and family not in families:
            weight = 0.0
        weights.append(weight)
    total = sum(weights)
    family = rng.choice(16, p=[w / total for w in weights])
    programs = [p for p in range(family * 8, family * 8 + 8) if p not in UNLABELLED_PROGRAMS]
    return int(programs[rng.integers(len(programs))])
