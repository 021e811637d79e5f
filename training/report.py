#!/usr/bin/python3
"""Writes training/REPORT.md and its pictures from a run's log, calibration and evaluation.

    report.py --data work/data --run work/run --eval work/eval/results.json
"""

import argparse
import csv
import glob
import json
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

from calibrate import load_model  # noqa: E402
from make_dataset import DOUBLING_SHARE, ENVELOPE_SHARE, load_split  # noqa: E402
from tonescribe_data.midi_generator import ORGAN_REGISTRATIONS  # noqa: E402
from tonescribe_data.augment import ENVELOPE_OFFSETS  # noqa: E402
from tonescribe_data import scoring  # noqa: E402
from tonescribe_data.note_builder import DEFAULT_MIN_NOTE_FRAMES  # noqa: E402
from tonescribe_data.targets import MIN_ACTIVE_FRAMES  # noqa: E402
from train import (DOUBLED_POSITIVE_WEIGHT, EMA_DECAY, HARMONIC_NEGATIVE_WEIGHT, HARMONIC_SHIFTS,  # noqa: E402
                   NOTE_POSITIVE_WEIGHT, ONSET_POSITIVE_WEIGHT)

HERE = os.path.dirname(os.path.abspath(__file__))
KIND_NAMES = {"mono": "monophonic", "poly": "solo polyphonic", "mix": "mixtures", "all": "all"}
EXCERPT_SECONDS = 8.0


def loss_curves(log_path: str, picture: str) -> list:
    with open(log_path) as f:
        rows = [r for r in csv.DictReader(f) if r["step"] != "step"]
    minutes = [float(r["minutes"]) for r in rows]
    figure, axes = plt.subplots(1, 4, figsize=(16, 3.6))
    for axis, part in zip(axes, ("total", "contour", "note", "onset")):
        for split, style in (("train", "-"), ("calibration", "--"), ("validation", ":")):
            key = f"{split}_{part}"
            if key in rows[0]:
                axis.plot(minutes, [float(r[key]) for r in rows], style, label=split)
        axis.set_title(f"{part} loss")
        axis.set_xlabel("minutes")
        axis.grid(alpha=0.3)
    axes[0].legend()
    figure.tight_layout()
    figure.savefig(picture, dpi=90)
    plt.close(figure)
    return rows


def posteriorgram_picture(data: str, checkpoint: str, estimates: dict, picture: str) -> str:
    """Note posteriorgram of one validation excerpt beside its reference piano roll."""
    arrays, index = load_split(os.path.join(data, "validation"))
    # A piano piece, the commonest case; any solo polyphonic one when there is none.
    pieces = ([p for p in index["pieces"] if p["kind"] == "poly" and p["programs"][0] < 6 and p["notes"] >= 30]
              or [p for p in index["pieces"] if p["kind"] == "poly"] or index["pieces"])
    piece = pieces[0]
    o, t = piece["offset"], piece["frames"]
    model = load_model(checkpoint)
    _, note, _ = scoring.posteriorgrams(model, arrays["features"][o:o + t])
    reference = np.asarray(arrays["note"][o:o + t]) > 0
    active = np.nonzero(reference.any(axis=1))[0]
    first = int(active[0]) if len(active) else 0
    count = int(EXCERPT_SECONDS / scoring.SECONDS_PER_FRAME)
    window = slice(first, min(first + count, t))
    keys = np.nonzero(reference.any(axis=0) | (note.max(axis=0) > 0.3))[0]
    low, high = max(int(keys.min()) - 3, 0), min(int(keys.max()) + 4, 88)
    extent = [window.start * scoring.SECONDS_PER_FRAME, window.stop * scoring.SECONDS_PER_FRAME, low + 20.5, high + 20.5]
    figure, axes = plt.subplots(1, 2, figsize=(15, 4.5), sharey=True)
    axes[0].imshow(note[window, low:high].T, origin="lower", aspect="auto", extent=extent, cmap="magma", vmin=0, vmax=1)
    axes[0].set_title("note posteriorgram (exported weights, PyTorch)")
    axes[1].imshow(reference[window, low:high].T, origin="lower", aspect="auto", extent=extent, cmap="Greys")
    for s, e, m in estimates.get(piece["name"], []):
        if e > extent[0] and s < extent[1] and low + 21 <= m < high + 21:
            axes[1].add_patch(plt.Rectangle((s, m - 0.4), e - s, 0.8, fill=False, edgecolor="tab:red", lw=1))
    axes[1].set_title("reference piano roll (grey), tool's notes at defaults (red)")
    for axis in axes:
        axis.set_xlabel("seconds")
    axes[0].set_ylabel("MIDI note")
    figure.suptitle(f"{piece['name']}: programs {piece['programs']}, validation soundfont")
    figure.tight_layout()
    figure.savefig(picture, dpi=90)
    plt.close(figure)
    return piece["name"]


def _envelope_text() -> str:
    """The ranges of the envelope and tone offsets, in words."""
    def times(name, side):
        return f"{2 ** (abs(ENVELOPE_OFFSETS[name][side]) / 1200):.2g}x"
    _, _, least, most = ENVELOPE_OFFSETS["sustain"]
    return (f"attack {times('attack', 2)} shorter to {times('attack', 3)} longer, decay and release "
            f"{times('decay', 3)} and {times('release', 3)} either way, sustain level {least / 10:g} to "
            f"{most / 10:+g} dB of attenuation, filter cutoff up to "
            f"{-ENVELOPE_OFFSETS['cutoff'][2] / 1200:g} octaves lower")


ENVELOPE_TEXT = _envelope_text()

METHOD = f"""## How the data and the models are made

- Material (`tonescribe_data/midi_generator.py`): a key, scale, tempo (50-200 bpm) and chord
  progression per piece; one-voice melodies (steps, leaps, repeated notes, chromatic
  neighbours) and bass lines; block chords of 2-8 notes, arpeggios that ring or are
  released, counterpoint of 2-4 voices, melody over chords; legato, normal and staccato
  articulation, grace notes, notes from 30 ms to 4 s, velocities in phrases (8-127),
  silent stretches; registers drawn around the middle of each instrument's range. Slides,
  vibrato and bends (pitch wheel, range set to ±2 semitones) on one-voice tracks of guitars,
  basses, strings, brass, reeds, pipes, synth leads and a few others. Every General MIDI
  family but drums; not drawn are the programs without a written pitch to label (guitar
  harmonics, which sound one or two octaves above the note depending on the soundfont,
  the orchestra hit, a sampled chord of the note and the octaves below it, woodblock,
  taiko, synth drum, reverse cymbal). Mixtures hold 2-4 instruments (bass,
  chords and leads) at levels from -12 to +3 dB against the first.
- Doublings ({DOUBLING_SHARE * 100:g} % of the training pieces; calibration and validation pieces have
  none, the doubling slice has them all): a solo line or part in octaves or double octaves,
  chords with their top voice doubled an octave (sometimes two) above or their bottom voice an
  octave below, and in mixtures one more instrument on a track: a bass an octave or two
  below the melody, another instrument in unison, strings, ensembles, reeds, pipes or leads
  an octave above, or a pad of held chords (organ, strings, ensemble, synth pad) under it.
  Organ parts of such pieces draw a stop registration 60 % of the time (16', 4', 2 2/3', 2'
  in {len(ORGAN_REGISTRATIONS)} combinations), written as notes and so labelled.
- Rendering (`tonescribe_data/render.py`): each track its own MIDI file and its own
  soundfont, FluidSynth dry (`-R 0 -C 0 -g 0.5 -r 22050`, stereo averaged to mono) or TiMidity
  with freepats (`--preserve-silence`, effects off, only for programs that freepats has).
  Training and calibration: FluidR3_GM, TimGM6mb, sf_GMbank, OPL-3 FM, freepats.
  Validation: MuseScore General only.
- Release tails: a note is labelled from its note-on to its note-off; the tail that the
  synthesiser (or the reverb) plays after the note-off is labelled silent, and one second
  of it is kept after the last note-off. The note builder ends a note after 11 quiet
  frames, so a model that stays low in the tail gives offsets where the player released.
  A note shorter than 14 frames (163 ms) is labelled active for 14 frames unless its key
  starts again sooner: the builder keeps only notes active for 12 frames or more at the
  default minimum length, and would drop every short note of a model that ends them
  where they were released.
- Augmentation (training split only, `tonescribe_data/augment.py`): our own EQ (two shelves
  up to ±6 dB), chorus, convolution reverb (RT60 0.2-2 s, 5-40 % wet), white, pink or brown
  noise at 15-50 dB below the signal, random peak level. Before rendering, {ENVELOPE_SHARE * 100:g} % of the
  tracks FluidSynth plays get their voices moved through SoundFont NRPN offsets, each drawn
  half the time: {ENVELOPE_TEXT};
  the labels stay those of the MIDI notes.
- Targets (`tonescribe_data/targets.py`), read back from the MIDI files at 22050 / 256
  frames per second: note activity (88), onset (88, the frame of the note-on), contour
  (264, Gaussian of 0.8 bins around 3 bins per semitone from A0, following the pitch wheel).
- Features: the feature module's constant-Q spectrum and normalised log of each whole
  piece (the normalisation spans the piece, as in the plug-in); training cuts windows of
  256 frames from them and applies the learned scale and offset and the harmonic
  stacking, frames beyond a piece's ends being the engine's zero frames.
- Training (`train.py`): the scale/offset and the four networks together, Adam, a run of a
  fixed number of steps of a fixed global batch that spans sessions (`run_state/`: weights,
  Adam's moments, averaged weights, step and seed; each session goes on from there), the
  rate a cosine over all the run's steps after a warm-up, gradients averaged over however
  many processes the machine gives (gloo, loopback), an exponential average of the weights
  (decay {EMA_DECAY:g}) exported; the current run began from the models committed before it;
  losses: cross-entropy on contour and notes (note positives weighted {NOTE_POSITIVE_WEIGHT:g}; silent cells
  where a sounding note's overtones or undertones lie ({', '.join(f'{s:+d}' for s in HARMONIC_SHIFTS)} semitones) weighted
  {HARMONIC_NEGATIVE_WEIGHT:g}, since false notes lie there, and sounding cells there, doubled notes, weighted
  at least {DOUBLED_POSITIVE_WEIGHT:g}), class-weighted cross-entropy on onsets (positives
  weighted {ONSET_POSITIVE_WEIGHT:g}).
- Calibration (`calibrate.py`): on the calibration split, the output biases of the note
  and onset models are moved so the builder's defaults sit at the best thresholds.
- Reproduce everything: `training/run_pipeline.sh` (smoke run: `--smoke`, registered as
  the ctest check `training_pipeline_smoke`).

## What is left out

- Validation pieces are rendered dry: the figures say how the models do on an unseen
  soundfont, not in unseen rooms.
- The sound-effect family (programs 120-127) is drawn rarely: most of it has no pitch
  to transcribe.
- Real recordings and other MIDI material were not used for training nor measurement, by
  design; how the models do on them is not known from these figures.
""".split("\n")


LENGTH_BINS = (0.0, 0.07, 0.1, 0.14, 0.2, 0.5, 4.1)
FAMILY_NAMES = ("piano", "chromatic perc.", "organ", "guitar", "bass", "strings", "ensemble", "brass",
                "reed", "pipe", "synth lead", "synth pad", "synth effects", "ethnic", "percussive",
                "sound effects")


def false_note_kind(reference: np.ndarray, start: float, pitch: int) -> str:
    """What an unmatched estimated note lies on: the interval to the nearest reference
    note sounding at its start (or starting within 50 ms of it)."""
    if len(reference) == 0:
        return "nothing sounding"
    sounding = reference[(reference[:, 0] <= start + 0.05) & (reference[:, 1] > start)]
    if len(sounding) == 0:
        return "nothing sounding"
    interval = int(pitch - sounding[np.argmin(np.abs(sounding[:, 2] - pitch)), 2])
    return {0: "same key, onset off", 12: "octave above", -12: "octave below", 19: "twelfth above",
            24: "two octaves above", -24: "two octaves below"}.get(interval, "other interval")


def reading_facts(data: str, estimates: dict) -> list:
    """Where the notes are lost and where the false ones lie: recall by reference note
    length and by instrument family, the kinds of false notes, and how far the offsets of
    matched notes land from the reference."""
    folder = os.path.join(data, "validation")
    index = json.load(open(os.path.join(folder, "index.json")))
    lengths, errors = [], [np.zeros((0, 2))]
    by_length = {k: np.zeros((len(LENGTH_BINS) - 1, 2)) for k in ("mono", "poly", "mix")}
    by_family = {}
    false_kinds = {k: {} for k in ("mono", "poly", "mix")}
    for p in index["pieces"]:
        reference = json.load(open(os.path.join(folder, "audio", p["name"] + ".json")))
        estimate = estimates.get(p["name"], [])
        lengths += [e - s for s, e, _ in reference]
        ri, ei, matches = scoring.match(reference, estimate, False)
        matched = {i for i, _ in matches}
        errors.append(scoring.end_errors(ri, ei, matches))
        for i in range(len(ri)):
            row = min(int(np.searchsorted(LENGTH_BINS, ri[i, 1] - ri[i, 0], side="right")) - 1, len(LENGTH_BINS) - 2)
            by_length[p["kind"]][row] += (1, i in matched)
        if p["kind"] != "mix":
            family = by_family.setdefault(p["programs"][0] // 8, np.zeros(2))
            family += (len(ri), len(matched))
        found = {j for _, j in matches}
        ref_array = np.asarray(reference, np.float64).reshape(-1, 3)
        for j, (start, _, pitch) in enumerate(estimate):
            if j not in found:
                kind = false_note_kind(ref_array, start, pitch)
                false_kinds[p["kind"]][kind] = false_kinds[p["kind"]].get(kind, 0) + 1
    lengths, errors = np.asarray(lengths), np.concatenate(errors)
    shortest = (DEFAULT_MIN_NOTE_FRAMES + 1) * scoring.SECONDS_PER_FRAME
    lines = ["## Reading the figures", "",
             f"- With the default minimum a note lasts at least {DEFAULT_MIN_NOTE_FRAMES + 1} frames ({1000 * shortest:.0f} ms); "
             f"{100 * np.mean(lengths < shortest):.1f} % of the validation notes are shorter (the generator "
             "plays notes from 30 ms, staccato and grace notes included). The training labels keep such "
             f"notes active for {MIN_ACTIVE_FRAMES} frames, so they can be found, as longer notes whose offsets then miss; "
             "the figures with offsets suffer most from this."]
    if len(errors):
        parts = []
        for lo, hi in ((0.0, 0.25), (0.25, 0.5), (0.5, 1.0), (1.0, 4.1)):
            m = (errors[:, 0] >= lo) & (errors[:, 0] < hi)
            if m.any():
                parts.append(f"{lo:g}-{hi:g} s: {1000 * np.median(errors[m, 1]):+.0f} ms ({int(m.sum())} notes)")
        lines.append("- Median offset error of the notes matched by onset, by reference length: "
                     + "; ".join(parts) + ".")
    lines += ["", "Onset-only recall by reference note length (notes in brackets):", "",
              "| length (s) | " + " | ".join(KIND_NAMES[k] for k in by_length) + " |",
              "|---|" + "---|" * len(by_length)]
    for row in range(len(LENGTH_BINS) - 1):
        cells = [f"{c[1] / c[0]:.2f} ({int(c[0])})" if c[0] else "-" for c in (by_length[k][row] for k in by_length)]
        lines.append(f"| {LENGTH_BINS[row]:g}-{LENGTH_BINS[row + 1]:g} | " + " | ".join(cells) + " |")
    lines += ["", "Onset-only recall of the solo pieces (monophonic and polyphonic) by instrument family:", "",
              "| family | notes | recall |", "|---|---|---|"]
    for family in sorted(by_family):
        notes, matched = by_family[family]
        if notes:
            lines.append(f"| {FAMILY_NAMES[family]} | {int(notes)} | {matched / notes:.2f} |")
    kinds = sorted({k for v in false_kinds.values() for k in v})
    lines += ["", "False notes (estimated, unmatched) by what they lie on: the interval to the nearest "
              "reference note sounding at their start:", "",
              "| lies on | " + " | ".join(KIND_NAMES[k] for k in false_kinds) + " |",
              "|---|" + "---|" * len(false_kinds)]
    for kind in kinds:
        lines.append(f"| {kind} | " + " | ".join(str(false_kinds[k].get(kind, 0)) for k in false_kinds) + " |")
    lines.append("")
    return lines


GOALS = (("mono", "onset", 0.90), ("poly", "onset", 0.80), ("mix", "onset", 0.62), ("mono", "onset_offset", 0.45))
DOUBLING_GOAL, FAMILY_RECALL_GOAL = 0.80, 0.60


def goals_text(results: dict) -> str:
    """The goals, each with its figure and whether it is met."""
    parts = []
    for kind, measure, goal in GOALS:
        value = results["defaults"][kind][measure][2]
        what = "onset F1" if measure == "onset" else "F1 with offsets"
        parts.append(f"{what} {goal:g} on {KIND_NAMES[kind]} ({'met' if value >= goal else 'not met'}: {value:.3f})")
    slices = results.get("slices", {})
    if "doubling" in slices:
        value = slices["doubling"]["onset"][2]
        parts.append(f"onset F1 {DOUBLING_GOAL:g} on the doubling slice ({'met' if value >= DOUBLING_GOAL else 'not met'}: "
                     f"{value:.3f})")
    recalls = {k: v["onset"][1] for k, v in slices.items() if k not in ("doubling", "all")}
    if recalls:
        worst = min(recalls, key=recalls.get)
        parts.append(f"no family slice below {FAMILY_RECALL_GOAL:g} onset recall "
                     f"({'met' if recalls[worst] >= FAMILY_RECALL_GOAL else 'not met'}: {worst} {recalls[worst]:.3f})")
    return "Goals: " + "; ".join(parts) + "."


def slice_lines(results: dict) -> list:
    """The slices' table: one hard case each, MuseScore General, the tool at its defaults."""
    slices = results.get("slices")
    if not slices:
        return []
    lines = ["## Slices", "",
             "Pieces that score one hard case each, rendered like the validation pieces (MuseScore "
             "General, dry; `make_dataset.py` SLICES): doubling (melodies in octaves and double octaves, "
             "chords with their top or bottom voice doubled, a second instrument on the melody an octave "
             "or two below, in unison or an octave above, a pad under it; monophonic, solo polyphonic "
             "and mixture pieces in turn), then single families (monophonic and solo polyphonic pieces "
             "in turn; brass monophonic only).", "",
             "| slice | pieces | notes | onset P | onset R | onset F1 | +offset F1 | frame F1 | octave errors |",
             "|---|---|---|---|---|---|---|---|---|"]
    for name, s in slices.items():
        lines.append(f"| {name} | {s['pieces']} | {s['reference_notes']} | {fmt(s['onset'])} | "
                     f"{s['onset_offset'][2]:.3f} | {s['frame'][2]:.3f} | {100 * s['octave_share_of_false_frames']:.1f} % |")
    return lines + [""]


BEND_GOALS = {"bends": (0.80, 1.1, 25.0), "voice": (0.75, 1.2, None)}  # onset F1, notes per note, cents


def bend_slice_lines(results: dict, committed: dict) -> list:
    """The slices of bent and sung lines at "Single Pitch Bend", beside the committed models."""
    figures = results.get("bend_slices")
    if not figures:
        return []
    before = (committed or {}).get("bend_slices", {})
    lines = ["## Bent and sung lines at \"Single Pitch Bend\"", "",
             "The bends slice (lines of guitars, basses, strings and synth leads with bends of 1-2 semitones "
             "and back, slides without a new attack, scoops and vibrato) and the voice slice (sung lines of the "
             "voice programs), MuseScore General, the tool at its defaults with `--pitch-bend single`. Notes "
             "per reference note: estimated notes over reference notes (1 when every attack gives one note). "
             "Bend error: for each note matched by onset, the mean distance in cents between the exported "
             "pitch (key and bend, clipped to ±4 semitones) and the reference pitch-wheel curve over the frames "
             "both sound; the median over the matched notes, and over those whose reference bends half a "
             "semitone or more. Committed: the models committed before the run, through the tool as built "
             "before the export.", "",
             "| slice | models | notes | onset P | onset R | onset F1 | notes per reference note | "
             "median bend error (cents) | bent notes |", "|---|---|---|---|---|---|---|---|---|"]
    for name, s in figures.items():
        for label, f in (("committed", before.get(name)), ("these", s)):
            if f:
                lines.append(f"| {name} | {label} | {f['reference_notes']} | {fmt(f['onset'])} | "
                             f"{f['fragmentation']:.3f} | {f['median_bend_error_cents']:.1f} | "
                             f"{f['median_bend_error_cents_bent_notes']:.1f} ({f['matched_bent_notes']}) |")
    goals = []
    for name, (f1, notes, cents) in BEND_GOALS.items():
        if name in figures:
            s = figures[name]
            goals.append(f"{name}: onset F1 {f1:g} ({'met' if s['onset'][2] >= f1 else 'not met'}: "
                         f"{s['onset'][2]:.3f}), at most {notes:g} notes per reference note "
                         f"({'met' if s['fragmentation'] <= notes else 'not met'}: {s['fragmentation']:.3f})" +
                         (f", median bend error at most {cents:g} cents "
                          f"({'met' if s['median_bend_error_cents'] <= cents else 'not met'}: "
                          f"{s['median_bend_error_cents']:.1f})" if cents else ""))
    return lines + ["", "Goals: " + "; ".join(goals) + ".", ""]


def comparison_lines(results: dict, committed: dict) -> list:
    """These models against the models committed before the run, on the same pieces."""
    rows = [(KIND_NAMES[k], committed["defaults"][k], results["defaults"][k]) for k in ("mono", "poly", "mix", "all")]
    rows += [(f"slice {k}", committed["slices"][k], v) for k, v in results.get("slices", {}).items()
             if k in committed.get("slices", {})]
    lines = ["## Against the committed models", "",
             "The models committed before this run, through the tool as it was built before the export, "
             "on the same pieces at the defaults (onset F1, with offsets F1):", "",
             "| material | committed onset F1 | these | committed +offset F1 | these |", "|---|---|---|---|---|"]
    for name, before, after in rows:
        lines.append(f"| {name} | {before['onset'][2]:.3f} | {after['onset'][2]:.3f} | "
                     f"{before['onset_offset'][2]:.3f} | {after['onset_offset'][2]:.3f} |")
    higher = [name for name, before, after in rows if after["onset"][2] > before["onset"][2]]
    lower = [name for name, before, after in rows if after["onset"][2] < before["onset"][2]]
    lines += ["", f"Onset F1 of these models is higher than the committed ones' on: {', '.join(higher) or 'none'}; "
              f"lower on: {', '.join(lower) or 'none'}.", ""]
    return lines


def fmt(values) -> str:
    return " | ".join(f"{v:.3f}" for v in values)


def grid_table(corner: str, rows: list, columns: list, cell) -> list:
    """A markdown table of cell(row, column) -> (text, bold)."""
    lines = [f"| {corner} | " + " | ".join(f"{c:g}" for c in columns) + " |", "|---|" + "---|" * len(columns)]
    for r in rows:
        cells = []
        for c in columns:
            text, bold = cell(r, c)
            cells.append(f"**{text}**" if bold else text)
        lines.append(f"| {r:g} | " + " | ".join(cells) + " |")
    return lines


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--data", required=True)
    parser.add_argument("--run", required=True)
    parser.add_argument("--eval", required=True)
    parser.add_argument("--checkpoint", required=True, help="the exported (calibrated) checkpoint")
    parser.add_argument("--out", default=os.path.join(HERE, "REPORT.md"))
    parser.add_argument("--times", default="", help="stage timings written by run_pipeline.sh")
    parser.add_argument("--committed", default="", help="results.json of the committed models on the same pieces")
    args = parser.parse_args()
    pictures = os.path.join(os.path.dirname(args.out), "report")
    os.makedirs(pictures, exist_ok=True)
    with open(args.eval) as f:
        results = json.load(f)
    with open(os.path.join(os.path.dirname(args.eval), "default_notes.json")) as f:
        estimates = json.load(f)
    calibration_path = os.path.splitext(args.checkpoint)[0] + ".json"
    calibration = json.load(open(calibration_path)) if os.path.exists(calibration_path) else {}
    rows = loss_curves(os.path.join(args.run, "log.csv"), os.path.join(pictures, "loss_curves.png"))
    excerpt = posteriorgram_picture(args.data, args.checkpoint, estimates, os.path.join(pictures, "posteriorgram.png"))
    indices = {s: json.load(open(os.path.join(args.data, s, "index.json"))) for s in ("train", "calibration", "validation")}

    lines = ["# Trained transcription models: how they were made and how they do", ""]
    lines += ["Regenerated by `training/run_pipeline.sh`; every figure below is from that run.", ""]
    lines += ["## Figures on the validation set", "",
              f"Validation: {indices['validation']['pieces'].__len__()} pieces "
              f"({results['validation_hours']:.2f} h) of our generator's material rendered with MuseScore General, "
              "a soundfont the training never heard, dry. Notes from: "
              f"**{results['source']}**, default options (frame threshold 0.3, onset threshold 0.5, "
              "minimum 11 frames). Note counts are pooled over the pieces of each group "
              "(mir_eval's matching, onsets within 50 ms; with offsets also within 20 % of the "
              "note or 50 ms).", "",
              "| material | pieces | notes | onset P | onset R | onset F1 | +offset P | +offset R | +offset F1 "
              "| frame P | frame R | frame F1 | octave errors |",
              "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for kind in ("mono", "poly", "mix", "all"):
        s = results["defaults"][kind]
        lines.append(f"| {KIND_NAMES[kind]} | {s['pieces']} | {s['reference_notes']} | {fmt(s['onset'])} | "
                     f"{fmt(s['onset_offset'])} | {fmt(s['frame'])} | "
                     f"{100 * s['octave_share_of_false_frames']:.1f} % |")
    lines += ["", goals_text(results)]
    lines += ["", "Frame figures compare the tool's notes, as a piano roll, with the MIDI's; "
              "an octave error is a false note frame one or two octaves from a reference note "
              "sounding in that frame, given as a share of all false note frames.", ""]
    lines += slice_lines(results)
    committed = None
    if args.committed and os.path.exists(args.committed):
        with open(args.committed) as f:
            committed = json.load(f)
    lines += bend_slice_lines(results, committed)
    if committed:
        lines += comparison_lines(results, committed)
    lines += reading_facts(args.data, estimates)
    if results.get("grid"):
        grid = results["grid"]
        onset_values = sorted({float(k.split()[1]) for k in grid})
        frame_values = sorted({float(k.split()[0]) for k in grid})
        lines += ["## Threshold grid", "",
                  "Onset-only note F1 over all validation pieces (pooled counts), "
                  "by the builder's frame threshold (rows) and onset threshold (columns); the "
                  "defaults are in bold. The tool was run with note sensibility 1 - frame threshold "
                  "and split sensibility 1 - onset threshold.", ""]
        lines += grid_table("frame \\ onset", frame_values, onset_values, lambda ft, ot: (
            f"{grid[f'{ft:g} {ot:g}']['all']:.3f}", (ft, ot) == (0.3, 0.5)))
        lines += ["", "By material (F1 at each grid point, mono / poly / mix):", ""]
        lines += grid_table("frame \\ onset", frame_values, onset_values, lambda ft, ot: (
            " / ".join(f"{grid[f'{ft:g} {ot:g}'][k]:.2f}" for k in ("mono", "poly", "mix")), False))
        lines.append("")
    if results.get("offset_grid"):
        grid = results["offset_grid"]
        lengths = sorted({int(k.split()[0]) for k in grid})
        frames = sorted({float(k.split()[1]) for k in grid})
        lines += ["## Minimum note length and frame threshold", "",
                  "Onset-only / with-offset note F1 by the tool's minimum note length (--min-note-ms, "
                  "rows, in ms) and the builder's frame threshold (columns; note sensibility 1 - threshold), "
                  "onset threshold 0.5; the defaults (125 ms, 0.3) in bold. Each cell: monophonic, "
                  "then all validation pieces.", ""]

        def offset_cell(ms, ft):
            g = grid[f"{ms} {ft:g}"]
            return (f"{g['mono'][0]:.3f}/{g['mono'][1]:.3f}, all {g['all'][0]:.3f}/{g['all'][1]:.3f}",
                    (ms, ft) == (125, 0.3))
        lines += grid_table("min note \\ frame", lengths, frames, offset_cell)
        lines.append("")
    if calibration:
        lines += ["## Calibration to the defaults", "",
                  "After training, the best thresholds on the calibration split (training soundfonts, "
                  f"unseen pieces) were frame {calibration['best_before'][0]} and onset "
                  f"{calibration['best_before'][1]} (mean onset F1 {calibration['f1_before_at_best']:.3f}, "
                  f"against {calibration['f1_before_at_defaults']:.3f} at the defaults). The note model's "
                  f"output bias moved by {calibration['note_bias_shift']:+.3f} and the onset model's by "
                  f"{calibration['onset_bias_shift']:+.3f}, so the defaults now stand where the best "
                  f"thresholds stood: F1 {calibration['f1_after_at_defaults']:.3f} at the defaults on "
                  "the calibration split. The validation split played no part in this.", ""]
    last = rows[-1]
    train = indices["train"]
    fonts = {}
    for p in train["pieces"]:
        for font in p.get("fonts", ["not recorded"]):
            fonts[font] = fonts.get(font, 0) + 1
    lines += ["## Training", "",
              f"- Data: {len(train['pieces'])} training pieces, "
              f"{train['frames'] * scoring.SECONDS_PER_FRAME / 3600:.2f} h, track renders by soundfont: "
              + ", ".join(f"{k} {v}" for k, v in sorted(fonts.items())) + "; "
              f"{len(indices['calibration']['pieces'])} calibration pieces "
              f"({indices['calibration']['frames'] * scoring.SECONDS_PER_FRAME / 3600:.2f} h).",
              f"- Run: {last['step']} steps in {float(last['minutes']):.1f} minutes, "
              f"{int(last['frames_seen']) * scoring.SECONDS_PER_FRAME / 3600:.1f} h of audio frames seen "
              "(windows of 256 frames, loss on the 236 whose reach lies inside the window).",
              "- Losses at the end: " + ", ".join(
                  f"{k} {float(v):.4f}" for k, v in last.items() if k.endswith("_total")) + ".",
              "", "![loss curves](report/loss_curves.png)", "",
              f"Excerpt `{excerpt}` (validation soundfont):", "",
              "![posteriorgram](report/posteriorgram.png)", ""]
    lines += METHOD
    # The paired runs behind the recipe's decisions (paired_runs.py tables, each with its
    # command and the decision taken), kept beside the pictures.
    paired = sorted(glob.glob(os.path.join(HERE, "report", "paired-*.md")))
    if paired:
        lines += ["## Recipe decisions (paired runs)", ""]
        for path in paired:
            with open(path) as f:
                lines += [f.read().strip(), ""]
    if args.times and os.path.exists(args.times):
        lines += ["## Time of the run", "", "```", open(args.times).read().strip(), "```", ""]
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
