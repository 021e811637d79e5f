#!/usr/bin/python3
"""Writes the bundled example: a short piano piece of our own, as MIDI and rendered audio.

    /usr/bin/python3 examples/make_example.py

Needs python3-mido, fluidsynth and fluid-soundfont-gm. The outputs are committed;
run this again only to change the example.
"""
import pathlib
import subprocess
import tempfile

import mido

HERE = pathlib.Path(__file__).resolve().parent
SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
TEMPO_BPM = 100
TICKS = 480

# (start beat, length in beats, MIDI note, velocity): a melody over a simple chord part.
MELODY = [(0, 1, 72, 96), (1, 1, 74, 90), (2, 1, 76, 96), (3, 1, 72, 84),
          (4, 1.5, 77, 100), (5.5, 0.5, 76, 80), (6, 2, 74, 92),
          (8, 0.5, 79, 96), (8.5, 0.5, 77, 88), (9, 1, 76, 92), (10, 1, 74, 88), (11, 1, 72, 96),
          (12, 4, 72, 90)]
CHORDS = [(0, 4, (48, 55, 64)), (4, 4, (53, 57, 65)), (8, 4, (55, 59, 62)), (12, 4, (48, 55, 64))]


def events():
    for start, length, note, velocity in MELODY:
        yield start, note, velocity
        yield start + length * 0.95, note, 0
    for start, length, notes in CHORDS:
        for note in notes:
            yield start, note, 64
            yield start + length * 0.95, note, 0


def write_midi(path):
    track = mido.MidiTrack()
    track.append(mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(TEMPO_BPM), time=0))
    track.append(mido.MetaMessage("time_signature", numerator=4, denominator=4, time=0))
    track.append(mido.Message("program_change", program=0, time=0))
    now = 0
    for beat, note, velocity in sorted(events(), key=lambda e: (e[0], e[2] > 0)):
        tick = int(round(beat * TICKS))
        kind = "note_on" if velocity > 0 else "note_off"
        track.append(mido.Message(kind, note=note, velocity=velocity, time=tick - now))
        now = tick
    song = mido.MidiFile(ticks_per_beat=TICKS)
    song.tracks.append(track)
    song.save(path)


def main():
    midi_path = HERE / "example.mid"
    write_midi(midi_path)
    with tempfile.TemporaryDirectory() as work:
        wav = pathlib.Path(work) / "example.wav"
        subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.6", "-r", "44100",
                        "-T", "wav", "-O", "s16", "-F", str(wav), SOUNDFONT, str(midi_path)], check=True)
        subprocess.run(["sox", str(wav), "-C", "4", str(HERE / "example.ogg"), "remix", "1,2", "trim", "0", "10.5"], check=True)


if __name__ == "__main__":
    main()
