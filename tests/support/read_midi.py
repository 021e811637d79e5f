"""Prints a MIDI file as JSON, parsed by mido: header fields and, per track, every
message with its absolute tick and its bytes as mido encodes them again.

Usage: read_midi.py FILE
Exits non-zero (mido raises) on a malformed file or a data byte above 127.
"""

import json
import sys

import mido


def main():
    midi = mido.MidiFile(sys.argv[1], clip=False)
    tracks = []
    for track in midi.tracks:
        tick = 0
        events = []
        for message in track:
            tick += message.time
            event = message.dict()
            event["time"] = tick
            event["bytes"] = list(message.bytes())
            events.append(event)
        tracks.append(events)
    json.dump({"type": midi.type, "ticks_per_beat": midi.ticks_per_beat, "tracks": tracks}, sys.stdout)


if __name__ == "__main__":
    main()
