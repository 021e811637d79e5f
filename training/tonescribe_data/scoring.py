"""Posteriorgrams of whole pieces, and the note- and frame-level scores of the report."""

import numpy as np
import torch
import mir_eval

from tonescribe_models import constants as c
from tonescribe_models.features import harmonic_stack
from tonescribe_models.network import posteriorgrams_with_padding

SECONDS_PER_FRAME = c.HOP_SIZE / c.SAMPLE_RATE
ONSET_TOLERANCE_S = 0.05


def posteriorgrams(model, levels: np.ndarray) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """contour [T, 264], note [T, 88], onset [T, 88] of a whole piece's normalised levels,
    as the engine computes them (ten zero frames at each end)."""
    with torch.no_grad():
        x = torch.from_numpy(np.asarray(levels, np.float32))[None]
        frames = harmonic_stack(x * model.scale + model.offset)
        contour, note, onset = posteriorgrams_with_padding(model.network, frames)
    return contour[0].numpy(), note[0].numpy(), onset[0].numpy()


def midi_to_hz(pitches) -> np.ndarray:
    return 440.0 * 2.0 ** ((np.asarray(pitches, np.float64) - 69.0) / 12.0)


def note_arrays(notes) -> tuple[np.ndarray, np.ndarray]:
    """[(start s, end s, midi)] -> intervals [n, 2] and pitches in Hz, for mir_eval."""
    if len(notes) == 0:
        return np.zeros((0, 2)), np.zeros(0)
    a = np.asarray(notes, np.float64)
    intervals = a[:, :2].copy()
    intervals[:, 1] = np.maximum(intervals[:, 1], intervals[:, 0] + 1e-3)
    return intervals, midi_to_hz(a[:, 2])


def frames_to_seconds(events) -> list:
    return [(b * SECONDS_PER_FRAME, e * SECONDS_PER_FRAME, p) for b, e, p in events]


def match(reference, estimate, with_offsets: bool) -> tuple[np.ndarray, np.ndarray, list]:
    """(reference intervals, estimated intervals, matched (reference, estimate) index pairs)
    under mir_eval's matching: onset and pitch, and the end too when with_offsets."""
    ref_i, ref_p = note_arrays(reference)
    est_i, est_p = note_arrays(estimate)
    if len(ref_p) == 0 or len(est_p) == 0:
        return ref_i, est_i, []
    matches = mir_eval.transcription.match_notes(
        ref_i, ref_p, est_i, est_p, onset_tolerance=ONSET_TOLERANCE_S,
        offset_ratio=0.2 if with_offsets else None, offset_min_tolerance=0.05)
    return ref_i, est_i, matches


def note_counts(reference, estimate, with_offsets: bool) -> np.ndarray:
    """[matched, reference notes, estimated notes] under mir_eval's matching."""
    ref_i, est_i, matches = match(reference, estimate, with_offsets)
    return np.array([len(matches), len(ref_i), len(est_i)])


def end_errors(ref_i: np.ndarray, est_i: np.ndarray, matches: list) -> np.ndarray:
    """[n, 2]: (reference duration, estimated end - reference end), in seconds, of matched notes."""
    if not matches:
        return np.zeros((0, 2))
    r, e = (np.array(m) for m in zip(*matches))
    return np.stack([ref_i[r, 1] - ref_i[r, 0], est_i[e, 1] - ref_i[r, 1]], axis=1)


def prf(counts) -> tuple[float, float, float]:
    matched, references, estimates = (float(v) for v in counts)
    precision = matched / estimates if estimates else 0.0
    recall = matched / references if references else 0.0
    f1 = 2 * precision * recall / (precision + recall) if precision + recall else 0.0
    return precision, recall, f1


def piano_roll(events, frames: int) -> np.ndarray:
    roll = np.zeros((frames, 88), bool)
    for begin, end, pitch in events:
        if 21 <= pitch <= 108:
            roll[max(begin, 0):min(end, frames), pitch - 21] = True
    return roll


def frame_counts(reference_roll: np.ndarray, estimate_roll: np.ndarray) -> np.ndarray:
    """[true positive, reference, estimate, octave errors] over note frames; an octave
    error is an estimated frame with no reference note at its key but one or two
    octaves above or below it."""
    ref, est = reference_roll.astype(bool), estimate_roll.astype(bool)
    octave = np.zeros_like(ref)
    for shift in (12, 24):
        octave[:, shift:] |= ref[:, :-shift]
        octave[:, :-shift] |= ref[:, shift:]
    false_positive = est & ~ref
    return np.array([np.sum(ref & est), np.sum(ref), np.sum(est), np.sum(false_positive & octave)])


def bend_error_cents(reference_note, estimate_note, max_bend_semitones: float = 4.0) -> float:
    """Mean distance in cents, over the frames where both notes sound, between an estimated
    note's pitch with its bend (start, end, midi, bend bins per frame; the bend clipped to the
    exported range) and a reference note's pitch with its pitch-wheel curve (start, end, midi,
    [(seconds, semitones)]); NaN when they share no frame."""
    r_start, r_end, r_pitch, curve = reference_note
    e_start, e_end, e_pitch, bins = estimate_note
    frames = len(bins) if len(bins) else int(round((e_end - e_start) / SECONDS_PER_FRAME))
    times = e_start + np.arange(frames) * SECONDS_PER_FRAME
    inside = (times >= r_start) & (times < min(r_end, e_end))
    if not inside.any():
        return float("nan")
    bend = np.clip(np.asarray(bins, np.float64) / 3.0, -max_bend_semitones, max_bend_semitones) if len(bins) \
        else np.zeros(frames)
    estimated = e_pitch + bend[inside]
    if curve:
        curve_times = np.array([t for t, _ in curve])
        curve_values = np.array([v for _, v in curve])
        index = np.searchsorted(curve_times, times[inside], side="right") - 1
        reference = r_pitch + np.where(index >= 0, curve_values[np.clip(index, 0, None)], 0.0)
    else:
        reference = np.full(inside.sum(), float(r_pitch))
    return float(np.mean(np.abs(estimated - reference)) * 100.0)


def bend_figures(references, estimates) -> dict:
    """Onset counts, fragmentation (estimated notes per reference note) and bend errors of
    pieces whose references carry their bend curves and whose estimates their bend bins:
    references {name: [(start, end, midi, curve)]}, estimates {name: [(start, end, midi, bins)]}."""
    counts = np.zeros(3)
    errors, bent_errors = [], []
    for name, reference in references.items():
        estimate = estimates[name]
        ref_i, est_i, matches = match([r[:3] for r in reference], [e[:3] for e in estimate], False)
        counts += [len(matches), len(reference), len(estimate)]
        for r, e in matches:
            error = bend_error_cents(reference[r], estimate[e])
            if np.isfinite(error):
                errors.append(error)
                if reference[r][3] and max(abs(v) for _, v in reference[r][3]) >= 0.5:
                    bent_errors.append(error)
    return {"onset": prf(counts), "reference_notes": int(counts[1]), "estimated_notes": int(counts[2]),
            "fragmentation": float(counts[2] / counts[1]) if counts[1] else 0.0,
            "median_bend_error_cents": float(np.median(errors)) if errors else float("nan"),
            "median_bend_error_cents_bent_notes": float(np.median(bent_errors)) if bent_errors else float("nan"),
            "matched_notes": len(errors), "matched_bent_notes": len(bent_errors)}
