#!/usr/bin/python3
"""Generates, renders and labels the training data, in parallel worker processes.

    make_dataset.py --out work/data --train 1500 --calibration 90 --validation 150 --jobs 9

Each piece: random MIDI from our generator, every track rendered dry with its own
soundfont, tracks mixed at varied levels, augmented (training split only), then the
normalised log spectrum of the whole piece from the feature module (the learned
affine step and the harmonic stacking are applied in training) and the frame targets
read back from the MIDI files. Splits:

- train: the training soundfonts, augmented (most FluidSynth tracks also with their
  voices' envelopes and brightness moved through NRPN); --synth-share (default SYNTH_SHARE)
  of the tracks are played by one of our own synthesisers (tonescribe_data.synths) instead;
- calibration: the training soundfonts, dry, pieces the training never sees (for the
  note builder's thresholds);
- validation: MuseScore General only, dry: the figures of the report;
- slices: MuseScore General only, dry: pieces that score one hard case each, doublings
  (octaves, double octaves, unisons across instruments, pads under a melody), the
  hardest instrument families, lines with bends and slides (guitar, bass, strings, synth
  lead) and sung lines (the voice programs), reported beside the validation figures.

Training pieces are replaced by an expressive line (tonescribe_data.expression) a share
of the time, drawn from a stream of their own: --sung-share sung lines of a voice
program (half of them played by our voice synthesiser, whatever --synth-share), and
--bent-share lines with bends, slides, scoops and vibrato.

Training pieces get doublings DOUBLING_SHARE of the time; the other splits draw the
pieces of the generator without them.

Per split, the frames of all pieces are concatenated in raw files (features float16
[F, 309], note and onset uint8 [F, 88], contour uint8 [F, 264] in 1/255 steps) listed
by index.json; the calibration and validation splits also keep the audio (WAV) and
the reference notes (JSON).
"""

import argparse
import json
import multiprocessing
import os
import sys
import tempfile
import time
import wave

import numpy as np

from tonescribe_data import augment, expression, midi_generator, render, synths

SPLIT_SEEDS = {"train": 1000, "calibration": 2000, "validation": 3000, "slices": 4000}
DOUBLING_SHARE = 0.4
# The slices, in the order their pieces are numbered: (name, pieces, kinds in turn, family).
SLICES = (("doubling", 36, ("mono", "poly", "mix"), None),) + tuple(
    (name, 10, ("mono",) if family == 7 else ("mono", "poly"), family)
    for name, family in midi_generator.SLICE_FAMILIES.items()) + (
    ("bends", 20, ("bent",), None), ("voice", 20, ("sung",), None))
KIND_SHARES = {"train": (0.35, 0.35, 0.3), "calibration": (1 / 3, 1 / 3, 1 / 3), "validation": (1 / 3, 1 / 3, 1 / 3)}
TAIL_SECONDS = 1.0  # audio kept after the last note-off (release tails, reverb)
ENVELOPE_SHARE = 0.6  # training tracks rendered by FluidSynth with envelopes and tone moved
# Training tracks played by a synthesiser of tonescribe_data.synths instead of a soundfont.
# Their draws come from a stream of their own, so the soundfont tracks, the levels and the
# augmentation of every piece are those drawn without synthesisers.
SYNTH_SHARE = 0.25
SYNTH_STREAM = 1
# Training pieces that are an expressive line instead, from a stream of their own (so the
# other pieces are those drawn without them).
SUNG_SHARE = 0.1
BENT_SHARE = 0.15
VOICE_SYNTH_SHARE = 0.5  # sung training lines played by the voice synthesiser
EXPRESSION_STREAM = 2
ARRAYS = (("features", np.float16, 309), ("note", np.uint8, 88), ("onset", np.uint8, 88), ("contour", np.uint8, 264))


def write_wav(path: str, samples: np.ndarray) -> None:
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(22050)
        w.writeframes((np.clip(samples, -1, 1) * 32767).astype("<i2").tobytes())


def make_piece(job: tuple) -> dict:
    split, index, min_seconds, max_seconds, keep_audio_dir, synth_share, sung_share, bent_share = job
    import torch
    torch.set_num_threads(1)
    from tonescribe_data import targets
    from tonescribe_models import constants as c
    from tonescribe_models.features import FeatureModel, normalized_log

    rng = np.random.default_rng([SPLIT_SEEDS[split], index])
    expression_rng = np.random.default_rng([SPLIT_SEEDS[split], index, EXPRESSION_STREAM])
    slice_name, sung = None, False
    if split == "slices":
        slice_name, kind, family, position = slice_of(index)
        duration = float(rng.uniform(min_seconds, max_seconds))
        if kind in ("bent", "sung"):
            sung = kind == "sung"
            family = None if sung else expression.BEND_FAMILIES[position % len(expression.BEND_FAMILIES)]
            piece, kind = expression.expressive_piece(rng, duration, sung, family), "mono"
        else:
            piece = midi_generator.generate_piece(rng, kind, duration, doubling_share=float(family is None),
                                                  family=family)
    else:
        kind = midi_generator.KINDS[rng.choice(3, p=KIND_SHARES[split])]
        duration = float(rng.uniform(min_seconds, max_seconds))
        piece = midi_generator.generate_piece(rng, kind, duration,
                                              doubling_share=DOUBLING_SHARE if split == "train" else 0.0)
        if split == "train":
            r = expression_rng.random()
            if r < sung_share + bent_share:
                sung = r < sung_share
                piece, kind = expression.expressive_piece(expression_rng, duration, sung), "mono"
    freepats = render.freepats_programs()
    synth_rng = np.random.default_rng([SPLIT_SEEDS[split], index, SYNTH_STREAM])
    length = int((duration + TAIL_SECONDS) * render.SAMPLE_RATE)
    mix = np.zeros(length, np.float64)
    notes, fonts = [], []
    with tempfile.TemporaryDirectory() as folder:
        for k, track in enumerate(piece.tracks):
            path = os.path.join(folder, f"track{k}.mid")
            font, player, controls = choose_player(split, track.program, rng, synth_rng, freepats, synth_share)
            if split == "train" and sung and expression_rng.random() < VOICE_SYNTH_SHARE:
                voice = synths.draw_synth(expression_rng, preset="voice")
                font, player, controls = "synth:voice", voice, ()
            midi_generator.write_track_midi(track, path, channel=k, controls=controls)
            if isinstance(player, synths.Synth):
                audio = player.render(track, length, expression_rng if font == "synth:voice" else synth_rng)
            else:
                audio = render.render(path, player)[:length]
            rms = np.sqrt(np.mean(audio ** 2)) + 1e-9
            level_db = 0.0 if k == 0 else rng.uniform(-12.0, 3.0)
            mix[:len(audio)] += audio / rms * 10 ** (level_db / 20)
            notes += targets.read_midi_notes(path)
            fonts.append(font)
    audio = augment.augment(rng, mix) if split == "train" else augment.set_peak(rng, mix)
    frames_count = c.frame_count(len(audio))
    with torch.no_grad():
        levels = normalized_log(FeatureModel().cqt(torch.from_numpy(audio)[None]))[0].numpy()
    note, onset, contour = targets.frame_targets(notes, frames_count)
    name = f"{split}_{index:05d}"
    if keep_audio_dir:
        write_wav(os.path.join(keep_audio_dir, name + ".wav"), audio)
        with open(os.path.join(keep_audio_dir, name + ".json"), "w") as f:
            json.dump([[n.start, n.end, n.pitch] for n in sorted(notes, key=lambda n: n.start)], f)
        # The pitch-wheel curve under each note (seconds, semitones), for the bend errors.
        with open(os.path.join(keep_audio_dir, name + ".bends.json"), "w") as f:
            json.dump([[n.start, n.end, n.pitch, [[t, s] for t, s in zip(n.bend_times, n.bend_semitones)]]
                       for n in sorted(notes, key=lambda n: n.start)], f)
    return {"name": name, "kind": kind, **({"slice": slice_name} if slice_name else {}), "programs": [t.program for t in piece.tracks], "fonts": fonts,
            "frames": frames_count, "notes": len(notes),
            "features": levels.astype(np.float16), "note": note, "onset": onset,
            "contour": np.round(contour * 255).astype(np.uint8)}


def choose_player(split: str, program: int, rng, synth_rng, freepats: set, synth_share: float = SYNTH_SHARE) -> tuple:
    """(name, soundfont path or Synth, MIDI controls) that plays one track of the split.

    The validation split and the slices: MuseScore General. Calibration: a training
    soundfont. Training: a training soundfont, or with synth_share a synthesiser drawn
    from synth_rng; rng draws the same either way."""
    if split in ("validation", "slices"):
        return "musescore", render.VALIDATION_FONT, ()
    names = list(render.TRAINING_FONTS)
    weights = np.array([render.TRAINING_FONT_WEIGHTS[n] for n in names])
    if program not in freepats:
        weights[names.index("freepats")] = 0
    font = names[rng.choice(len(names), p=weights / weights.sum())]
    controls = ()
    # TiMidity ignores these controls; FluidSynth voices take them.
    if split == "train" and font != "freepats" and rng.random() < ENVELOPE_SHARE:
        controls = augment.nrpn_controls(augment.envelope_offsets(rng))
    if split == "train" and synth_rng.random() < synth_share:
        synth = synths.draw_synth(synth_rng, program=program)
        return "synth:" + synth.name, synth, ()
    return font, render.TRAINING_FONTS[font], controls


def slice_of(index: int) -> tuple:
    """(slice name, kind, family or None, number within the slice) of the slice piece with
    this number."""
    for name, count, kinds, family in SLICES:
        if index < count:
            return name, kinds[index % len(kinds)], family, index
        index -= count
    raise ValueError("past the last slice")


def build_split(split: str, count: int, args, pool) -> None:
    folder = os.path.join(args.out, split)
    os.makedirs(folder, exist_ok=True)
    audio_dir = None
    if split != "train":
        audio_dir = os.path.join(folder, "audio")
        os.makedirs(audio_dir, exist_ok=True)
    files = {name: open(os.path.join(folder, name + ".raw"), "wb") for name, _, _ in ARRAYS}
    pieces, offset = [], 0
    jobs = [(split, i, args.min_seconds, args.max_seconds, audio_dir, args.synth_share, args.sung_share,
             args.bent_share) for i in range(count)]
    for result in pool.imap(make_piece, jobs, chunksize=2):
        for name, dtype, width in ARRAYS:
            array = np.ascontiguousarray(result.pop(name), dtype=dtype)
            assert array.shape == (result["frames"], width)
            files[name].write(array.tobytes())
        result["offset"] = offset
        offset += result["frames"]
        pieces.append(result)
    for f in files.values():
        f.close()
    with open(os.path.join(folder, "index.json"), "w") as f:
        json.dump({"frames": offset, "arrays": {n: [np.dtype(d).name, w] for n, d, w in ARRAYS},
                   "pieces": pieces}, f, indent=1)
    hours = offset / (22050 / 256) / 3600
    print(f"{split}: {count} pieces, {offset} frames ({hours:.2f} h)", flush=True)


def load_split(folder: str) -> tuple[dict, dict]:
    """The arrays of a split as read-only memory maps, and its index."""
    with open(os.path.join(folder, "index.json")) as f:
        index = json.load(f)
    arrays = {}
    for name, (dtype, width) in index["arrays"].items():
        arrays[name] = np.memmap(os.path.join(folder, name + ".raw"), dtype=dtype, mode="r",
                                 shape=(index["frames"], width))
    return arrays, index


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    parser.add_argument("--train", type=int, default=1500)
    parser.add_argument("--calibration", type=int, default=90)
    parser.add_argument("--validation", type=int, default=150)
    parser.add_argument("--slices", type=int, default=sum(s[1] for s in SLICES),
                        help="pieces of the slices, the first ones of SLICES (all by default)")
    parser.add_argument("--min-seconds", type=float, default=12.0)
    parser.add_argument("--max-seconds", type=float, default=30.0)
    parser.add_argument("--jobs", type=int, default=9)
    parser.add_argument("--synth-share", type=float, default=SYNTH_SHARE,
                        help="share of the training tracks played by our synthesisers")
    parser.add_argument("--sung-share", type=float, default=SUNG_SHARE,
                        help="share of the training pieces that are sung lines")
    parser.add_argument("--bent-share", type=float, default=BENT_SHARE,
                        help="share of the training pieces that are lines with bends and slides")
    args = parser.parse_args()
    started = time.time()
    with multiprocessing.get_context("spawn").Pool(args.jobs) as pool:
        for split, count in (("validation", args.validation), ("slices", args.slices),
                             ("calibration", args.calibration), ("train", args.train)):
            if count > 0:
                build_split(split, count, args, pool)
    print(f"data made in {time.time() - started:.0f} s on {args.jobs} processes", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
