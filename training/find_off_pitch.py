#!/usr/bin/python3
"""Lists the (soundfont, program) pairs whose notes do not sound at the written pitch.

    find_off_pitch.py [--jobs 8]

Renders three sustained notes (at a quarter, half and three quarters of the range the
generator plays) of every program with every training soundfont and checks each with
tonescribe_data.pitch_check; a pair is off pitch when two of the three notes are. The
list goes to tonescribe_data/off_pitch_renders.json, which make_dataset.py reads: the
training split renders no track with such a pair. The validation soundfont is not
looked at.
"""

import argparse
import json
import multiprocessing
import os
import sys
import tempfile

import mido

from tonescribe_data import instruments, pitch_check, render

OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tonescribe_data", "off_pitch_renders.json")
NOTE_SECONDS, GAP_SECONDS, LEAD_SECONDS = 2.0, 0.5, 0.25


def test_pitches(program: int) -> list:
    played = instruments.instrument(program)
    return [played.low + (played.high - played.low) * q // 4 for q in (1, 2, 3)]


def write_notes(program: int, pitches: list, path: str) -> None:
    midi = mido.MidiFile(ticks_per_beat=480)  # 120 bpm: 960 ticks a second
    track = mido.MidiTrack()
    midi.tracks.append(track)
    track.append(mido.Message("program_change", program=program, channel=0, time=0))
    wait = LEAD_SECONDS
    for pitch in pitches:
        track.append(mido.Message("note_on", note=pitch, velocity=100, channel=0, time=round(wait * 960)))
        track.append(mido.Message("note_off", note=pitch, velocity=0, channel=0, time=round(NOTE_SECONDS * 960)))
        wait = GAP_SECONDS
    midi.save(path)


def check(job) -> tuple:
    program, font = job
    pitches = test_pitches(program)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "notes.mid")
        write_notes(program, pitches, path)
        audio = render.render(path, render.TRAINING_FONTS[font])
    rate = render.SAMPLE_RATE
    verdicts = []
    for i, pitch in enumerate(pitches):
        # 0.8 s of the sustained part, past the attack.
        start = int((LEAD_SECONDS + i * (NOTE_SECONDS + GAP_SECONDS) + 0.15) * rate)
        verdicts.append(pitch_check.off_pitch(audio[start:start + int(0.8 * rate)], rate, pitch))
    off = sum(v is not None for v in verdicts) >= 2
    return font, program, off


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--jobs", type=int, default=8)
    args = parser.parse_args()
    freepats = render.freepats_programs()
    jobs = [(p, f) for f in render.TRAINING_FONTS for p in range(128)
            if p not in instruments.UNLABELLED_PROGRAMS and (f != "freepats" or p in freepats)]
    with multiprocessing.Pool(args.jobs) as pool:
        results = pool.map(check, jobs, chunksize=4)
    table = {font: sorted(p for f, p, off in results if f == font and off) for font in render.TRAINING_FONTS}
    with open(OUTPUT, "w") as f:
        json.dump(table, f, indent=1)
        f.write("\n")
    for font, programs in table.items():
        print(font, programs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
