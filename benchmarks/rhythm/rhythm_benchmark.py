#!/usr/bin/python3
"""The beat tracker beside aubio's, on rendered pieces whose MIDI gives the true beats.

Pieces: metered pieces written here (bass, chords and a melody, drums in some, a new chord on
each bar line; 60 to 200 bpm, 3/4 and 4/4, straight, swung and with rubato) and pieces drawn
as the training's validation split draws them (tonescribe_data.midi_generator, seeds of the
validation split; their beat is the generator's, they have no bars). All are rendered with
FluidSynth and MuseScore General, the validation soundfont, which no model trained on.

Figures, for our tracker (tonescribe_rhythm_benchmark: the engine's posteriorgrams, then
analyseBeats) and aubio's tempo tracker (python3-aubio, "default" method) on the same audio:
- tempo: share of pieces within 4 % of the true tempo, double or half allowed (and at the true
  level); the true tempo of a rubato piece is the median of its beat rates;
- beat F: mir_eval.beat.f_measure, 70 ms window, beats of the first 5 s trimmed as mir_eval does;
- downbeat: share of metered 4/4 (and 3/4) pieces whose meter is right and whose tracked bar
  lines fall on the true ones (downbeat F >= 0.66); aubio finds no bar lines;
- quantized: share of the transcription's note starts that land within 30 ms of a true
  subdivision (quarters and thirds of each true beat) after quantizing with force 1 to a 1/16
  grid from each tracker's tempo and phase; "no rhythm" is the 120 bpm grid from the take's
  start that a loaded file got before, "unquantized" the starts as transcribed;
- cost: the tracker's time as a share of the transcription's, both measured in this run.

    benchmarks/rhythm/rhythm_benchmark.py --tracker build/benchmarks/rhythm/tonescribe_rhythm_benchmark
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
from multiprocessing import Pool

import mido
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "training"))
from tonescribe_data import midi_generator, render  # noqa: E402

FONT = render.VALIDATION_FONT
RATE = render.SAMPLE_RATE
SECONDS = 30.0
TICKS_PER_SECOND = 960  # 480 ticks per beat at the file tempo of 120 bpm


# ---------------------------------------------------------------- pieces with bars

def beat_clock(rng, bpm, style, lead_in, beats):
    """Seconds of beat positions 0 .. beats: steady, or with rubato (a slow swell of the tempo
    by up to 10 % and a ritardando into each eighth bar)."""
    if style != "rubato":
        return lambda p: lead_in + p * 60.0 / bpm
    positions = np.arange(0, beats + 1, 0.125)
    phase = rng.uniform(0, 2 * np.pi)
    depth = rng.uniform(0.06, 0.1)
    rate = bpm * (1 + depth * np.sin(2 * np.pi * positions / 16.0 + phase))
    rate *= 1 - 0.12 * np.clip((positions % 32 - 28) / 4, 0, 1)
    seconds = lead_in + np.concatenate([[0], np.cumsum(0.125 * 60.0 / rate[:-1])])
    return lambda p: float(np.interp(p, positions, seconds))


def metered_piece(seed, bpm, meter, style, drums, draw=0):
    rng = np.random.default_rng([7000 + draw, seed])
    lead_in = float(rng.uniform(0.05, 1.5))
    beats = int((SECONDS - lead_in) * bpm / 60.0 * (0.85 if style == "rubato" else 1.0)) // meter * meter
    clock = beat_clock(rng, bpm, style, lead_in, beats + 1)

    def at(position):
        """Swing moves each off-beat eighth to the last third of its beat."""
        whole = np.floor(position)
        if style == "swing" and abs(position - whole - 0.5) < 1e-9:
            position = whole + 2.0 / 3.0
        return clock(position)

    root = int(rng.integers(12))
    major = [0, 2, 4, 5, 7, 9, 11]
    progression_degrees = [0, 5, 3, 4, 0, 3, 4, 4, 5, 1, 4, 0]
    start_at = int(rng.integers(len(progression_degrees)))
    bass_program = int(rng.choice([32, 33, 34, 43]))
    chord_program = int(rng.choice([0, 4, 24, 25, 48, 16]))
    lead_program = int(rng.choice([0, 40, 56, 65, 68, 73, 11]))
    bass, chords, lead, kit = [], [], [], []

    def chord_of(bar):
        degree = progression_degrees[(start_at + bar // bars_per_chord) % len(progression_degrees)]
        return [(root + major[(degree + 2 * k) % 7] + 12 * ((degree + 2 * k) // 7)) for k in range(3)]

    bars_per_chord = int(rng.choice([1, 1, 2]))
    comp = rng.choice(["every", "offbeat", "waltz"] if meter == 3 else ["every", "offbeat", "eighths"])
    for bar in range(beats // meter):
        tones = chord_of(bar)
        b0 = bar * meter
        accent = int(rng.integers(10, 25))
        # Bass: the root on the bar line, the fifth half-way through a 4/4 bar.
        bass.append((at(b0), at(b0 + (2 if meter == 4 else meter)) - 0.03, 36 + tones[0] % 12, 100))
        if meter == 4:
            bass.append((at(b0 + 2), at(b0 + 4) - 0.03, 36 + (tones[0] + 7) % 12, 85))
        # Chords: on every beat, on the beats after the first, or in eighths.
        positions = {"every": range(meter), "offbeat": range(1, meter), "waltz": range(1, meter),
                     "eighths": [k * 0.5 for k in range(2 * meter)]}[comp]
        for p in positions:
            length = 0.45 if comp == "eighths" else 0.9
            velocity = 70 + (accent if p == 0 else 0)
            for tone in tones:
                chords.append((at(b0 + p), at(b0 + p + length), 60 + tone % 12, velocity))
        # Melody: quarters and eighths from chord and scale tones, a longer note on the bar line.
        p = 0.0
        while p < meter:
            length = float(rng.choice([0.5, 1.0, 1.0, 1.5, 2.0])) if p == 0 else float(rng.choice([0.5, 0.5, 1.0]))
            length = min(length, meter - p)
            if rng.random() > 0.1:
                pitch = 72 + (tones[int(rng.integers(3))] if p % 1 == 0 else root + major[int(rng.integers(7))]) % 12
                lead.append((at(b0 + p), at(b0 + p + length) - 0.02, pitch, 80 + (accent if p == 0 else 0)))
            p += length
        if drums:
            for k in range(2 * meter):
                p = b0 + k * 0.5
                kit.append((at(p), at(p) + 0.05, 42, 60))
                if k == 0 or (meter == 4 and k == 4):
                    kit.append((at(p), at(p) + 0.1, 36, 110))
                if meter == 4 and k in (2, 6) or meter == 3 and k in (2, 4):
                    kit.append((at(p), at(p) + 0.1, 38, 95))
    reference_beats = [clock(p) for p in range(beats)]
    reference_downbeats = [clock(p) for p in range(0, beats, meter)]
    tracks = [(bass_program, 0, bass), (chord_program, 1, chords), (lead_program, 2, lead)]
    if drums:
        tracks.append((0, 9, kit))
    true_tempo = float(np.median(60.0 / np.diff(reference_beats)))
    return {"tracks": tracks, "beats": reference_beats, "downbeats": reference_downbeats, "meter": meter,
            "tempo": true_tempo, "style": style, "group": f"{meter}/4 {style}" + (" drums" if drums else "")}


def validation_piece(index):
    """A piece drawn as the validation split draws it (make_dataset.py), with the generator's beat."""
    rng = np.random.default_rng([3000, index])
    kind = midi_generator.KINDS[rng.choice(3, p=(1 / 3, 1 / 3, 1 / 3))]
    duration = float(rng.uniform(20.0, 30.0))
    seen = {}
    original = midi_generator.Harmony

    class Recording(original):
        def __init__(self, harmony_rng, length):
            super().__init__(harmony_rng, length)
            # The generator's next draw is the lead-in: read it from a copy of the stream.
            copy = np.random.default_rng()
            copy.bit_generator.state = harmony_rng.bit_generator.state
            seen["beat"], seen["lead_in"] = self.beat, float(copy.uniform(0.1, 1.0))

    midi_generator.Harmony = Recording
    try:
        piece = midi_generator.generate_piece(rng, kind, duration)
    finally:
        midi_generator.Harmony = original
    tracks = [(t.program, k, [(n.start, n.end, n.pitch, n.velocity) for n in t.notes]) for k, t in enumerate(piece.tracks)]
    last = max(n[1] for _, _, notes in tracks for n in notes)
    beats = list(np.arange(seen["lead_in"], last, seen["beat"]))
    return {"tracks": tracks, "beats": beats, "downbeats": None, "meter": None, "tempo": 60.0 / seen["beat"],
            "style": "validation", "group": f"validation {kind}"}


def write_midi(program, channel, notes, path):
    midi = mido.MidiFile(type=0, ticks_per_beat=480)
    events = [(0, 0, mido.Message("program_change", channel=channel, program=program))]
    for start, end, pitch, velocity in notes:
        events.append((round(start * TICKS_PER_SECOND), 2, mido.Message("note_on", channel=channel, note=pitch,
                                                                        velocity=int(np.clip(velocity, 1, 127)))))
        events.append((round(end * TICKS_PER_SECOND), 1, mido.Message("note_off", channel=channel, note=pitch, velocity=0)))
    events.sort(key=lambda e: (e[0], e[1]))
    track = mido.MidiTrack([mido.MetaMessage("set_tempo", tempo=500000, time=0)])
    now = 0
    for tick, _, message in events:
        track.append(message.copy(time=tick - now))
        now = tick
    midi.tracks.append(track)
    midi.save(path)


def render_piece(job):
    name, piece, folder = job
    length = int((SECONDS + 1.5) * RATE)
    mix = np.zeros(length)
    rng = np.random.default_rng([9000] + [ord(c) for c in name])
    with tempfile.TemporaryDirectory() as work:
        for k, (program, channel, notes) in enumerate(piece["tracks"]):
            if not notes:
                continue
            path = os.path.join(work, f"{k}.mid")
            write_midi(program, channel, notes, path)
            audio = render.render(path, FONT)[:length]
            rms = np.sqrt(np.mean(audio ** 2)) + 1e-9
            mix[:len(audio)] += audio / rms * 10 ** ((0.0 if k == 0 else rng.uniform(-9, 0)) / 20)
    mix *= 0.5 / (np.max(np.abs(mix)) + 1e-9)
    wav = os.path.join(folder, name + ".wav")
    import wave
    with wave.open(wav, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes((mix * 32767).astype("<i2").tobytes())
    return wav


# ---------------------------------------------------------------- trackers and figures

def aubio_beats(path):
    import aubio
    hop, window = 256, 512  # aubio's defaults (512, 1024 at 44.1 kHz) scaled to 22050 Hz
    source = aubio.source(path, RATE, hop)
    tracker = aubio.tempo("default", window, hop, RATE)
    beats = []
    while True:
        samples, read = source()
        if tracker(samples)[0]:
            beats.append(tracker.get_last_s())
        if read < hop:
            break
    intervals = np.diff(beats)
    tempo = 120.0
    if len(intervals) >= 3:
        median = np.median(intervals)
        near = intervals[np.abs(intervals - median) <= 0.1 * median]
        tempo = 60.0 / np.mean(near)
    return tempo, beats


def tempo_right(found, true, allow_octaves=True):
    factors = (1.0, 2.0, 0.5) if allow_octaves else (1.0,)
    return any(abs(found * f - true) <= 0.04 * true for f in factors)


def beat_f(reference, estimated):
    import mir_eval
    return mir_eval.beat.f_measure(mir_eval.beat.trim_beats(np.array(reference)),
                                   mir_eval.beat.trim_beats(np.array(estimated)), f_measure_threshold=0.07)


def downbeat_right(piece, found):
    import mir_eval
    if piece["meter"] is None or found["numerator"] != piece["meter"] or not found["downbeats"]:
        return False
    return mir_eval.beat.f_measure(np.array(piece["downbeats"]), np.array(found["downbeats"]), 0.07) >= 0.66


def quantized_share(starts, reference_beats, tempo, offset):
    """Share of starts, each moved to the nearest line of a 1/16 grid (tempo, bar line `offset`
    before 0), within 30 ms of a quarter or a third of a true beat."""
    if not starts:
        return float("nan")
    beats = np.array(reference_beats)
    period = np.median(np.diff(beats))
    extended = np.concatenate([[beats[0] - period * k for k in range(8, 0, -1)], beats,
                               [beats[-1] + period * k for k in range(1, 8)]])
    lines = sorted({a + (b - a) * f for a, b in zip(extended[:-1], extended[1:])
                    for f in (0, 0.25, 1 / 3, 0.5, 2 / 3, 0.75)})
    lines = np.array(lines)
    grid = 60.0 / tempo / 4.0 if tempo else None
    hits = 0
    for t in starts:
        q = np.round((t + offset) / grid) * grid - offset if grid else t
        hits += np.min(np.abs(lines - q)) <= 0.03
    return hits / len(starts)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tracker", required=True, help="the tonescribe_rhythm_benchmark binary")
    parser.add_argument("--metered", type=int, default=32, help="pieces with bars")
    parser.add_argument("--validation", type=int, default=12, help="pieces drawn as the validation split")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--draw", type=int, default=0,
                        help="another draw of the metered pieces (their tempi stay; the validation pieces stay)")
    parser.add_argument("--reuse", action="store_true", help="take the pieces rendered before into --keep")
    parser.add_argument("--keep", help="keep the rendered pieces and the figures per piece in this folder")
    args = parser.parse_args()

    pieces = {}
    styles = ["straight", "straight", "swing", "rubato"]
    tempi = np.linspace(60, 200, args.metered)
    order = np.random.default_rng(11 + args.draw).permutation(args.metered)
    for i in range(args.metered):
        meter = 4 if i % 3 != 2 else 3
        pieces[f"metered_{i:02d}"] = metered_piece(i, float(tempi[order[i]]), meter, styles[i % 4], drums=i % 4 == 1,
                                                   draw=args.draw)
    for i in range(args.validation):
        pieces[f"validation_{i:02d}"] = validation_piece(i)

    folder = args.keep or tempfile.mkdtemp(prefix="rhythm-benchmark-")
    os.makedirs(folder, exist_ok=True)
    if args.reuse:
        wavs = [os.path.join(folder, name + ".wav") for name in pieces]
    else:
        with Pool(args.jobs) as pool:
            wavs = pool.map(render_piece, [(name, piece, folder) for name, piece in pieces.items()])
    names = list(pieces)

    found = {}
    output = subprocess.run([args.tracker] + wavs, check=True, capture_output=True, text=True).stdout
    for line in output.splitlines():
        record = json.loads(line)
        found[os.path.splitext(os.path.basename(record["file"]))[0]] = record

    rows = []
    for name in names:
        piece, ours = pieces[name], found[name]
        aubio_tempo, aubio_beat_times = aubio_beats(os.path.join(folder, name + ".wav"))
        aubio_phase = (-(aubio_beat_times[0] if aubio_beat_times else 0.0)) % (60.0 / aubio_tempo)
        starts = ours["noteStarts"]
        rows.append({
            "name": name, "group": piece["group"], "meter": piece["meter"], "style": piece["style"],
            "trueTempo": piece["tempo"], "ourTempo": ours["tempo"], "aubioTempo": aubio_tempo,
            "ourMeter": ours["numerator"], "confidence": ours["confidence"],
            "ourTempoRight": tempo_right(ours["tempo"], piece["tempo"]),
            "ourTempoExact": tempo_right(ours["tempo"], piece["tempo"], False),
            "aubioTempoRight": tempo_right(aubio_tempo, piece["tempo"]),
            "aubioTempoExact": tempo_right(aubio_tempo, piece["tempo"], False),
            "ourBeatF": beat_f(piece["beats"], ours["beats"]),
            "aubioBeatF": beat_f(piece["beats"], aubio_beat_times),
            "ourDownbeat": downbeat_right(piece, ours) if piece["meter"] else None,
            "ourQuantized": quantized_share(starts, piece["beats"], ours["tempo"], ours["barOffset"]),
            "aubioQuantized": quantized_share(starts, piece["beats"], aubio_tempo, aubio_phase),
            "noRhythmQuantized": quantized_share(starts, piece["beats"], 120.0, 0.0),
            "unquantized": quantized_share(starts, piece["beats"], None, 0.0),
            "cost": ours["trackSeconds"] / ours["transcribeSeconds"],
        })
    if args.keep:
        with open(os.path.join(folder, "figures.json"), "w") as f:
            json.dump(rows, f, indent=1)

    def share(values):
        values = [v for v in values if v is not None]
        return f"{100 * np.mean(values):5.1f} %" if values else "    -  "

    def mean(values):
        return f"{np.nanmean(values):5.3f}" if values else "  -  "

    groups = [("all", lambda r: True), ("metered 4/4", lambda r: r["meter"] == 4),
              ("metered 3/4", lambda r: r["meter"] == 3), ("straight", lambda r: r["style"] == "straight"),
              ("swing", lambda r: r["style"] == "swing"), ("rubato", lambda r: r["style"] == "rubato"),
              ("validation", lambda r: r["style"] == "validation")]
    print(f"{len(rows)} pieces of {SECONDS:.0f} s or less, MuseScore General; ours = tonescribe's tracker, aubio = aubio 'default'")
    print()
    header = ("group", "n", "tempo ours", "tempo aubio", "exact ours", "exact aubio", "beat F ours", "beat F aubio",
              "downbeat ours", "quant ours", "quant aubio", "quant none", "unquant")
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for label, test in groups:
        g = [r for r in rows if test(r)]
        if not g:
            continue
        print("| " + " | ".join([
            label, str(len(g)),
            share([r["ourTempoRight"] for r in g]), share([r["aubioTempoRight"] for r in g]),
            share([r["ourTempoExact"] for r in g]), share([r["aubioTempoExact"] for r in g]),
            mean([r["ourBeatF"] for r in g]), mean([r["aubioBeatF"] for r in g]),
            share([r["ourDownbeat"] for r in g]),
            mean([r["ourQuantized"] for r in g]),
            mean([r["aubioQuantized"] for r in g]), mean([r["noRhythmQuantized"] for r in g]),
            mean([r["unquantized"] for r in g])]) + " |")
    costs = [r["cost"] for r in rows]
    print()
    print(f"meter right on metered pieces: {share([r['ourMeter'] == r['meter'] for r in rows if r['meter']])}")
    print(f"tracker cost: {100 * np.mean(costs):.3f} % of the transcription on average, {100 * np.max(costs):.3f} % at most")
    print()
    print("per piece: name, group, true tempo, ours, aubio, our meter, beat F ours / aubio, downbeat")
    for r in rows:
        print(f"  {r['name']:14s} {r['group']:22s} {r['trueTempo']:6.1f} {r['ourTempo']:6.1f} {r['aubioTempo']:6.1f} "
              f"{r['ourMeter']}  {r['ourBeatF']:.2f} / {r['aubioBeatF']:.2f}  {r['ourDownbeat']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
