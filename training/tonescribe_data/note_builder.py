"""The engine's note event builder in NumPy, for calibrating thresholds during training.

It follows notes/NoteEventBuilder.cpp (derived onset map, onset pass, left-over pass,
then the fusing of same-pitch overlaps that ends the note pipeline); pitch bends are
left out since no figure here reads them. The report's note figures come from the
C++ command-line tool; this copy serves the threshold grid and calibration, where
running the tool hundreds of times would cost too long.
"""

import numpy as np

GAP_TOLERANCE_FRAMES = 11
# The plug-in's default minimum note length, 125 ms: a note must last more than this.
DEFAULT_MIN_NOTE_FRAMES = 11


def derive_onset_map(onsets: np.ndarray, notes: np.ndarray) -> np.ndarray:
    frames = notes.shape[0]
    padded = np.concatenate([np.zeros((2, notes.shape[1]), np.float32), notes])
    d1 = notes - padded[1:frames + 1]
    d2 = notes - padded[:frames]
    derived = np.ones_like(notes)
    for d in (d1, d2):
        replace = derived > d
        value = np.where((d < 0) | (np.arange(frames)[:, None] < 2), 0.0, d).astype(np.float32)
        derived = np.where(replace, value, derived)
    max_rise = float(derived.max()) if derived.size else 0.0
    max_onset = float(onsets.max()) if onsets.size else 0.0
    scaled = (np.float32(max_onset) * derived / np.float32(max_rise)) if max_rise > 0 else np.zeros_like(derived)
    return np.where(onsets > scaled, onsets, scaled).astype(np.float32)


def _claim(unclaimed, f, n):
    lo, hi = max(n - 1, 0), min(n + 2, unclaimed.shape[1])
    unclaimed[f, lo:hi] = 0.0


def build_notes(notes: np.ndarray, onsets: np.ndarray, onset_threshold: float = 0.5,
                frame_threshold: float = 0.3, min_note_frames: int = DEFAULT_MIN_NOTE_FRAMES) -> list:
    """(frameBegin, frameEnd, midiNote) of the final note list for default options."""
    notes = np.asarray(notes, np.float32)
    onsets = np.asarray(onsets, np.float32)
    frames, columns = notes.shape
    if frames == 0:
        return []
    onset_threshold, frame_threshold = np.float32(onset_threshold), np.float32(frame_threshold)
    unclaimed = notes.copy()
    onset_map = derive_onset_map(onsets, notes)
    previous = np.concatenate([onset_map[:1], onset_map[:-1]])
    following = np.concatenate([onset_map[1:], onset_map[-1:]])
    peaks = (onset_map >= onset_threshold) & (onset_map >= previous) & (onset_map >= following)
    peaks[frames - 1] = False
    events = []
    inactive_run = None
    for i in range(frames - 2, -1, -1):
        for n in np.nonzero(peaks[i])[0][::-1]:
            e, k = i + 1, 0
            while e < frames - 1 and k < GAP_TOLERANCE_FRAMES:
                k = k + 1 if unclaimed[e, n] < frame_threshold else 0
                e += 1
            end = e - k
            if end - i <= min_note_frames:
                continue
            unclaimed[i:end, max(n - 1, 0):min(n + 2, columns)] = 0.0
            events.append((i, end, int(n) + 21))
    # Left-over pass over the candidates (every cell of frames 0 ... F - 2), largest first.
    values = unclaimed[:frames - 1].reshape(-1)
    order = np.argsort(-values, kind="stable")
    count = int(np.sum(values > frame_threshold))
    for flat in order[:count]:
        i, n = divmod(int(flat), columns)
        v = unclaimed[i, n]
        if v == 0.0:
            continue
        if v <= frame_threshold:
            continue  # lowered by a walk; the sorted values above the threshold go on
        unclaimed[i, n] = 0.0
        e, k = i + 1, 0
        while e < frames - 1 and k < GAP_TOLERANCE_FRAMES:
            k = k + 1 if unclaimed[e, n] < frame_threshold else 0
            _claim(unclaimed, e, n)
            e += 1
        end = e - 1 - k
        b, k = i - 1, 0
        while b > 0 and k < GAP_TOLERANCE_FRAMES:
            k = k + 1 if unclaimed[b, n] < frame_threshold else 0
            _claim(unclaimed, b, n)
            b -= 1
        start = b + 1 + k
        if end - start <= min_note_frames:
            continue
        events.append((start, end, n + 21))
    return fuse_same_pitch_overlaps(events)


def fuse_same_pitch_overlaps(events: list) -> list:
    events = sorted(events, key=lambda e: (e[0], e[1]))
    events = [list(e) for e in events]
    i = 0
    while i < len(events) - 1:
        j = i + 1
        while j < len(events) and events[j][0] < events[i][1]:
            if events[j][2] == events[i][2]:
                events[i][1] = events[j][1]
                del events[j]
            else:
                j += 1
        i += 1
    return [tuple(e) for e in events]
