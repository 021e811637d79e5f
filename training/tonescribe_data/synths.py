"""Instruments of our own for the training data, synthesised in NumPy from a track's notes.

A `Synth` turns the notes of one generator track (start, end, pitch, velocity, and the
track's pitch bends) into mono float32 audio at SAMPLE_RATE, the way a soundfont renders
the track's MIDI file. The presets:

- "organ": additive drawbar organ (16', 5 1/3', 8', 4', 2 2/3', 2', 1 3/5', 1 1/3', 1'),
  registrations with the sub-octave, flutes, principals and mixtures; no decay;
- "fm_bell", "fm_piano", "fm_bass": two-operator FM with a decaying index;
- "plucked": Karplus-Strong string with damping, a pluck position and palm-muted variants;
- "bowed": band-limited sawtooth with a slow attack, delayed vibrato and a body filter;
- "brass": harmonic series whose brightness follows the envelope, with a pitch scoop;
- "reed": odd harmonics (some even ones) with breath noise;
- "voice": a glottal pulse (harmonics with a drawn spectral tilt) through a cascade of
  four formant resonators of a drawn vowel and voice type, breath noise through the same
  formants, a slow pitch drift and a light vibrato of its own (the sung lines of the
  generator bring the wide vibrato, the scoops and the portamento, in the track's bends);
- "unison": two or three slightly detuned voices of any of the above.

Every preset draws its parameters from the numpy Generator it is given, so each track
gets an instrument of its own. No partial lies above HIGHEST_PARTIAL_HZ at the note's
highest bend: additive partials and FM sidebands past it are dropped, the harmonic series
are closed-form sums truncated there, and bent strings are band-limited before they are
resampled, so nothing aliases back below Nyquist (the noises are drawn at the sample rate).

Timing follows the frame targets: a note sounds from its note-on to its note-off, held
at least as long as a short note stays labelled active (MIN_ACTIVE_FRAMES, unless the
same key starts again), and then fades out within the preset's release, at most
MAX_RELEASE_S, after which the voice is exactly silent.
"""

from dataclasses import dataclass, field

import numpy as np
from scipy import signal

from tonescribe_data.midi_generator import BEND_RANGE_SEMITONES, TICKS_PER_SECOND
from tonescribe_data.targets import FRAMES_PER_SECOND, MIN_ACTIVE_FRAMES

SAMPLE_RATE = 22050
HIGHEST_PARTIAL_HZ = 10000.0
MAX_RELEASE_S = 0.05
MIN_GATE_S = MIN_ACTIVE_FRAMES / FRAMES_PER_SECOND

PRESETS = ("organ", "fm_bell", "fm_piano", "fm_bass", "plucked", "bowed", "brass", "reed", "voice", "unison")
BASE_PRESETS = PRESETS[:-1]

# Drawbars from the lowest: sounding pitch as a multiple of the written (8') fundamental.
DRAWBAR_MULTIPLES = np.array([0.5, 1.5, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0])
DRAWBAR_NAMES = ("16'", "5 1/3'", "8'", "4'", "2 2/3'", "2'", "1 3/5'", "1 1/3'", "1'")
REGISTRATIONS = {  # drawbar settings 0 ... 8, in the order of DRAWBAR_MULTIPLES
    "sub-octave": (8, 0, 8, 4, 0, 0, 0, 0, 0),
    "sub-fifth": (8, 8, 8, 0, 0, 0, 0, 0, 0),
    "flute": (0, 0, 8, 6, 0, 3, 0, 0, 0),
    "principal": (0, 0, 8, 8, 0, 5, 0, 0, 0),
    "mixture": (0, 0, 8, 7, 6, 5, 0, 4, 3),
    "full": (8, 6, 8, 8, 6, 8, 4, 4, 6),
}

# The preset that a program's family leans to (the draw takes it half the time).
FAMILY_PRESETS = {0: "fm_piano", 1: "fm_bell", 2: "organ", 3: "plucked", 4: "fm_bass", 5: "bowed",
                  6: "unison", 7: "brass", 8: "reed", 9: "reed", 11: "unison"}
# Programs that lean to a preset of their own, before their family's: the voices.
PROGRAM_PRESETS = {52: "voice", 53: "voice", 54: "voice", 85: "voice"}

# Formants (Hz) of five vowels, for a low and a high voice; bandwidths grow with frequency.
VOWELS = {
    "low": {"a": (730, 1090, 2440, 3400), "e": (530, 1840, 2480, 3500), "i": (270, 2290, 3010, 3600),
            "o": (570, 840, 2410, 3300), "u": (300, 870, 2240, 3300)},
    "high": {"a": (850, 1220, 2810, 3900), "e": (610, 2330, 2990, 4000), "i": (310, 2790, 3310, 4100),
             "o": (590, 920, 2710, 3800), "u": (370, 950, 2670, 3800)},
}
FORMANT_BANDWIDTHS = (80.0, 100.0, 140.0, 200.0)


@dataclass
class NoteContext:
    """One note as a preset sees it: all arrays run over the note's samples, release included."""
    f0: float            # Hz, before bends
    ratio: np.ndarray    # instantaneous frequency / f0 (the track's bend)
    t: np.ndarray        # seconds since the note-on
    start: float         # seconds of the note-on in the piece
    gate: int            # samples the key is held
    level: float         # 0 ... 1, from the velocity
    velocity: float      # 0 ... 1
    rng: np.random.Generator

    def phase_time(self, ratio: np.ndarray = None) -> np.ndarray:
        """Seconds of an unbent note that have passed at each sample (0 at the onset)."""
        r = self.ratio if ratio is None else ratio
        return np.concatenate(([0.0], np.cumsum(r[:-1]))) / SAMPLE_RATE


@dataclass
class Synth:
    """One drawn instrument: its preset name, its parameters and its release."""
    preset: str
    params: dict = field(default_factory=dict)
    release: float = 0.03  # seconds, <= MAX_RELEASE_S

    @property
    def name(self) -> str:
        if self.preset == "unison":
            return "unison-" + self.params["base"].preset
        return self.preset

    def render_note(self, ctx: NoteContext) -> np.ndarray:
        if self.preset == "unison":
            return _unison(self.params, ctx)
        return _VOICES[self.preset](self.params, ctx)

    def render(self, track, length: int, rng: np.random.Generator) -> np.ndarray:
        """The track's notes as mono float32 samples, `length` of them (later notes are cut)."""
        return render_track(track, self, length, rng)


def draw_synth(rng: np.random.Generator, program: int = None, preset: str = None) -> Synth:
    """A random instrument: `preset` when given, else one leaning to the program's family."""
    if preset is None:
        leaning = None if program is None else PROGRAM_PRESETS.get(program, FAMILY_PRESETS.get(program // 8))
        if leaning is not None and rng.random() < 0.5:
            preset = leaning
        else:
            preset = PRESETS[int(rng.integers(len(PRESETS)))]
    if preset == "unison":
        base = draw_synth(rng, preset=BASE_PRESETS[int(rng.integers(len(BASE_PRESETS)))])
        voices = int(rng.integers(2, 4))
        spread = rng.uniform(3.0, 12.0)
        cents = np.array([-spread, spread]) if voices == 2 else np.array([-spread, 0.0, spread])
        return Synth("unison", {"base": base, "cents": cents}, base.release)
    params = _DRAWS[preset](rng)
    params["curve"] = rng.uniform(1.0, 2.0)  # level = velocity ** curve
    return Synth(preset, params, float(params.pop("release")))


def bend_semitones(track, length: int) -> np.ndarray:
    """The track's pitch bend in semitones at every sample (steps at the MIDI file's ticks)."""
    bend = np.zeros(length)
    for seconds, value in sorted(track.bends):
        first = _sample_of(seconds)
        if first < length:
            bend[first:] = value / 8192.0 * getattr(track, "bend_range", BEND_RANGE_SEMITONES)
    return bend


def note_gates(notes: list) -> list:
    """(start, end) in seconds that each note sounds before its release, in the notes' order:
    times on the MIDI file's ticks, short notes held as long as their labels stay active."""
    def tick(seconds):
        return round(seconds * TICKS_PER_SECOND) / TICKS_PER_SECOND
    starts = {}
    for n in notes:
        starts.setdefault(n.pitch, []).append(tick(n.start))
    for s in starts.values():
        s.sort()
    gates = []
    for n in notes:
        start, end = tick(n.start), tick(n.end)
        later = starts[n.pitch]
        k = int(np.searchsorted(later, start, side="right"))
        following = later[k] if k < len(later) else np.inf
        gates.append((start, min(max(end, start + MIN_GATE_S), max(end, following))))
    return gates


def render_track(track, synth: Synth, length: int, rng: np.random.Generator) -> np.ndarray:
    """The track's notes (midi_generator.Track) played by `synth`: `length` float32 samples.
    A note above half HIGHEST_PARTIAL_HZ (far above the piano's top, where the string's loop
    would be too short) stays silent."""
    bend = bend_semitones(track, length)
    release = min(int(round(synth.release * SAMPLE_RATE)), int(MAX_RELEASE_S * SAMPLE_RATE))
    fade = 0.5 + 0.5 * np.cos(np.pi * (np.arange(release) + 1) / release)
    out = np.zeros(length)
    curve = synth.params["base"].params["curve"] if synth.preset == "unison" else synth.params["curve"]
    for note, (start, end) in zip(track.notes, note_gates(track.notes)):
        first = _sample_of(start)
        gate = max(1, _sample_of(end) - first)
        count = min(gate + release, length - first)
        if count <= 0:
            continue
        f0, ratio = 440.0 * 2 ** ((note.pitch - 69) / 12), 2 ** (bend[first:first + count] / 12)
        if f0 * np.max(ratio) > HIGHEST_PARTIAL_HZ / 2:
            continue
        velocity = note.velocity / 127.0
        ctx = NoteContext(f0=f0, ratio=ratio,
                          t=np.arange(count) / SAMPLE_RATE, start=start, gate=gate,
                          level=velocity ** curve, velocity=velocity, rng=rng)
        sound = synth.render_note(ctx)
        if count > gate:
            sound[gate:] *= fade[:count - gate]
        out[first:first + count] += ctx.level * sound
    return out.astype(np.float32)


def _sample_of(seconds: float) -> int:
    return int(round(seconds * SAMPLE_RATE))


def _rise(t: np.ndarray, attack: float) -> np.ndarray:
    """0 to 1 over `attack` seconds, raised-cosine shaped."""
    x = np.clip(t / max(attack, 1e-4), 0.0, 1.0)
    return 0.5 - 0.5 * np.cos(np.pi * x)


def _vibrato(ctx: NoteContext, p: dict) -> np.ndarray:
    """The note's frequency ratio with a vibrato that sets in after a delay."""
    if p["vibrato_cents"] <= 0:
        return ctx.ratio
    depth = p["vibrato_cents"] * np.clip((ctx.t - p["vibrato_delay"]) / 0.25, 0.0, 1.0)
    phase = 2 * np.pi * p["vibrato_rate"] * ctx.t + ctx.rng.uniform(0, 2 * np.pi)
    return ctx.ratio * 2 ** (depth * np.sin(phase) / 1200)


def _harmonics(f0: float, ratio: np.ndarray) -> int:
    """How many harmonics of f0 stay below HIGHEST_PARTIAL_HZ at the note's highest bend."""
    return max(1, int(HIGHEST_PARTIAL_HZ // (f0 * float(np.max(ratio)))))


def _geometric_series(theta: np.ndarray, r, count: int, step: int = 1, first: int = 1) -> np.ndarray:
    """sum_j r^(first + j step - 1) sin((first + j step) theta) over the `count` terms:
    harmonics with a geometric roll-off r (fundamental at 1), in closed form, r < 1."""
    if count <= 0:
        return np.zeros_like(theta)
    z = r * np.exp(1j * theta)
    zs = z ** step
    total = z ** first * (1 - zs ** count) / (1 - zs)
    return np.imag(total) / r


# Organ.

def _draw_organ(rng) -> dict:
    name = list(REGISTRATIONS)[int(rng.integers(len(REGISTRATIONS)))]
    bars = np.array(REGISTRATIONS[name], float)
    on = bars > 0
    bars[on] = np.clip(bars[on] + rng.integers(-2, 2, on.sum()), 1, 8)
    bars[2] = max(bars[2], 4)  # the written 8' pitch always sounds
    return {"registration": name, "drawbars": bars, "attack": rng.uniform(0.002, 0.008),
            "release": rng.uniform(0.008, 0.03),
            "percussion": (rng.choice([2.0, 3.0]), rng.uniform(0.4, 1.0), rng.uniform(0.1, 0.35))
            if rng.random() < 0.3 else None,
            "click": rng.uniform(0.03, 0.15) if rng.random() < 0.5 else 0.0,
            "tremolo": (rng.uniform(0.05, 0.25), rng.uniform(5.5, 7.0)) if rng.random() < 0.4 else None}


def _organ(p: dict, ctx: NoteContext) -> np.ndarray:
    bars = p["drawbars"]
    amplitudes = np.where(bars > 0, 10 ** (-3 * (8 - bars) / 20), 0.0)
    amplitudes /= np.sqrt(np.sum(amplitudes ** 2))
    top = ctx.f0 * float(np.max(ctx.ratio))
    theta = 2 * np.pi * ctx.f0 * ctx.phase_time()
    x = np.zeros(len(theta))
    for multiple, a in zip(DRAWBAR_MULTIPLES, amplitudes):
        if a > 0 and multiple * top <= HIGHEST_PARTIAL_HZ and multiple * ctx.f0 >= 20.0:
            x += a * np.sin(multiple * theta + ctx.rng.uniform(0, 2 * np.pi))
    if p["percussion"] is not None:
        multiple, a, decay = p["percussion"]
        if multiple * top <= HIGHEST_PARTIAL_HZ:
            x += a * np.sin(multiple * theta) * np.exp(-ctx.t / decay) * (0.5 + 0.5 * ctx.velocity)
    if p["tremolo"] is not None:
        depth, rate = p["tremolo"]
        x *= 1 - depth * (0.5 + 0.5 * np.sin(2 * np.pi * rate * (ctx.start + ctx.t)))
    x *= _rise(ctx.t, p["attack"])
    if p["click"] > 0:  # the key contact's click, over the attack
        n = min(len(x), int(0.004 * SAMPLE_RATE))
        x[:n] += p["click"] * ctx.rng.normal(0, 1, n) * np.hanning(n)
    return x


# Two-operator FM: sin(c theta + I(t) sin(m theta)), sidebands at |c + k m| f0.

def _draw_fm(rng, kind: str) -> dict:
    if kind == "bell":
        p = {"m": float(rng.choice([3.5, 4.0, 5.0, 7.0])) + rng.uniform(-0.01, 0.01), "index": rng.uniform(1.0, 2.5),
             "floor": rng.uniform(0.0, 0.3), "index_decay": rng.uniform(0.1, 0.5), "decay": rng.uniform(0.6, 2.5),
             "sustain": 0.0, "attack": 0.001}
    elif kind == "piano":
        p = {"m": 1.0, "index": rng.uniform(0.8, 2.2), "floor": rng.uniform(0.1, 0.4),
             "index_decay": rng.uniform(0.15, 0.6), "decay": rng.uniform(0.8, 3.0), "sustain": rng.uniform(0.0, 0.1),
             "attack": rng.uniform(0.001, 0.004)}
    else:
        p = {"m": float(rng.choice([1.0, 2.0])), "index": rng.uniform(1.5, 4.0), "floor": rng.uniform(0.3, 1.2),
             "index_decay": rng.uniform(0.05, 0.3), "decay": rng.uniform(0.5, 2.0), "sustain": rng.uniform(0.3, 0.8),
             "attack": rng.uniform(0.002, 0.006)}
    p["release"] = rng.uniform(0.02, 0.05)
    return p


def _fm(p: dict, ctx: NoteContext) -> np.ndarray:
    m = p["m"]
    # Sidebands past k = I + 4 are below -55 dB: keep those inside the band.
    limit = (HIGHEST_PARTIAL_HZ / (ctx.f0 * float(np.max(ctx.ratio))) - 1.0) / m - 4.0
    index = (p["floor"] + (p["index"] - p["floor"]) * np.exp(-ctx.t / p["index_decay"])) * (0.5 + 0.5 * ctx.velocity)
    index = np.clip(index, 0.0, max(limit, 0.0))
    # Carrier and modulator share a phase, so the waveform is odd and has no DC.
    theta = 2 * np.pi * ctx.f0 * ctx.phase_time() + ctx.rng.uniform(0, 2 * np.pi)
    envelope = _rise(ctx.t, p["attack"]) * (p["sustain"] + (1 - p["sustain"]) * np.exp(-ctx.t / p["decay"]))
    return np.sin(theta + index * np.sin(m * theta)) * envelope


# Karplus-Strong string.

def _draw_plucked(rng) -> dict:
    muted = rng.random() < 0.3
    return {"t60": rng.uniform(0.2, 0.6) if muted else rng.uniform(1.0, 4.0),
            "damping": rng.uniform(0.15, 0.25) if muted else rng.uniform(0.03, 0.2),
            "position": rng.uniform(0.08, 0.35), "brightness": rng.uniform(3.0, 15.0),
            "release": rng.uniform(0.02, 0.05)}


def _bisect(function, wanted: float, low: float, high: float) -> float:
    """x in [low, high] where the increasing `function` reaches `wanted`."""
    for _ in range(40):
        mid = 0.5 * (low + high)
        low, high = (mid, high) if function(mid) < wanted else (low, mid)
    return 0.5 * (low + high)


def _damping(p: dict, loss: float, fraction_gain: float, w: float) -> float:
    """The damping kernel (d, 1 - 2 d, d) has gain 1 - 2 d (1 - cos w) at w: less damping for
    high notes, so that the loop can still ring for their t60."""
    return float(np.clip((1 - loss / (0.999 * fraction_gain)) / (2 * (1 - np.cos(w))), 0.0, p["damping"]))


def _string_loop(p: dict, f0: float, x: np.ndarray) -> np.ndarray:
    """The excitation x through a string loop whose fundamental is f0 exactly (loop delay =
    the period at f0: whole samples, the damping kernel's one, and a fraction) and rings for
    the preset's t60 there."""
    period = SAMPLE_RATE / f0
    w = 2 * np.pi / period
    t60 = p["t60"] * (110.0 / f0) ** 0.4
    loss = 10 ** (-3.0 / (f0 * t60))  # loop gain per period at f0
    if period < 50:
        # Short loops: the fraction (0.5 ... 1.5 samples) from a first-order all-pass, which
        # loses nothing at high notes; the loop is one recursive filter.
        delay = int(np.floor(period - 1.5))

        def allpass(fraction):
            eta = (1 - fraction) / (1 + fraction)
            return float(-np.angle((eta + np.exp(-1j * w)) / (1 + eta * np.exp(-1j * w))) / w)
        fraction = _bisect(allpass, period - 1.0 - delay, 0.01, 3.0)
        eta = (1 - fraction) / (1 + fraction)
        d = _damping(p, loss, 1.0, w)
        g = min(loss / (1 - 2 * d * (1 - np.cos(w))), 0.999)
        a = np.zeros(delay + 4)
        a[:2] = (1.0, eta)
        a[delay:] -= g * np.convolve([eta, 1.0], [d, 1 - 2 * d, d])
        return signal.lfilter([1.0, eta], a, x)
    # Long loops: the fraction from linear interpolation (lossless enough at low notes), in
    # blocks of one period, each computed from the ones before.
    delay = int(np.floor(period - 1.0))

    def linear(b):
        return float(np.arctan2(b * np.sin(w), (1 - b) + b * np.cos(w)) / w)
    b = _bisect(linear, period - 1.0 - delay, 0.0, 1.0)
    d = _damping(p, loss, abs((1 - b) + b * np.exp(-1j * w)), w)
    taps = np.convolve([1 - b, b], [d, 1 - 2 * d, d])
    feedback = min(loss / abs(np.sum(taps * np.exp(-1j * w * np.arange(4)))), 0.999) * taps
    y = np.concatenate([np.zeros(delay + 3), x])
    peak = 0.0
    for i in range(delay + 3, len(y), delay):
        j = min(i + delay, len(y))
        span = j - i
        y[i:j] += sum(feedback[k] * y[i - delay - k:i - delay - k + span] for k in range(4))
        level = np.max(np.abs(y[i:j]))
        peak = max(peak, level)
        if i > 2 * period + delay + 3 and level < 1e-5 * peak:
            break
    return y[delay + 3:]


def _plucked(p: dict, ctx: NoteContext) -> np.ndarray:
    # Excitation: one period of noise through a low-pass a few harmonics up (lower at low
    # velocity), combed at the pluck position.
    period = SAMPLE_RATE / ctx.f0
    n = max(2, int(round(period)))
    burst = ctx.rng.uniform(-1, 1, 2 * n)
    cutoff = np.clip(ctx.f0 * p["brightness"] * (0.5 + 0.5 * ctx.velocity), 1.5 * ctx.f0, 9000.0)
    burst = signal.lfilter(*signal.butter(2, cutoff, fs=SAMPLE_RATE), burst)[n:]
    burst -= burst.mean()
    lag = max(1, int(round(p["position"] * period)))
    burst = np.concatenate([burst, np.zeros(lag)]) - np.concatenate([np.zeros(lag), burst])
    burst /= np.sqrt(np.mean(burst ** 2)) + 1e-12
    # The string rings at f0 on the unbent time axis; bends read it faster or slower.
    tau = ctx.phase_time()
    count = int(np.ceil(tau[-1] * SAMPLE_RATE)) + 2
    x = np.zeros(count)
    x[:min(count, len(burst))] = burst[:count]
    y = _string_loop(p, ctx.f0, x)
    # A loop gain near 1 at DC lets what leaks there linger: block it.
    y = signal.lfilter([1.0, -1.0], [1.0, -0.995], y)
    if np.any(ctx.ratio != 1.0):
        # Read faster or slower: first band-limit for the fastest reading, then interpolate
        # at four times the rate (linear interpolation's images fall below -50 dB there).
        top = max(float(np.max(ctx.ratio)), 1.0)
        y = signal.sosfiltfilt(signal.butter(8, HIGHEST_PARTIAL_HZ / top, output="sos", fs=SAMPLE_RATE), y)
        y = signal.resample_poly(y, 4, 1)
        y = np.interp(tau * 4 * SAMPLE_RATE, np.arange(len(y)), y)
    return y[:len(ctx.t)]


# Bowed string: band-limited sawtooth through a body.

def _draw_bowed(rng) -> dict:
    bodies = [(rng.uniform(250, 330), rng.uniform(3, 6)), (rng.uniform(420, 620), rng.uniform(3, 6)),
              (rng.uniform(2200, 3200), rng.uniform(2, 4))]
    return {"attack": rng.uniform(0.06, 0.25), "vibrato_cents": rng.uniform(5, 20) if rng.random() < 0.8 else 0.0,
            "vibrato_rate": rng.uniform(4.5, 6.5), "vibrato_delay": rng.uniform(0.1, 0.4),
            "body": [signal.iirpeak(f, q, fs=SAMPLE_RATE) for f, q in bodies],
            "body_gains": rng.uniform(0.5, 2.0, len(bodies)), "dry": rng.uniform(0.2, 0.6),
            "bow_noise": rng.uniform(0.0, 0.03), "release": rng.uniform(0.03, 0.045)}


def _sawtooth(theta: np.ndarray, count: int, offset: float) -> np.ndarray:
    """sum_k^count sin(k theta) / k, integrating the band-limited pulse train
    sum_k cos(k theta) (trapezoids over theta): exact harmonics, none past `count`."""
    half = np.sin(0.5 * theta)
    near = np.abs(half) < 1e-9
    pulses = np.where(near, count, np.sin((count + 0.5) * theta) / (2 * np.where(near, 1.0, half)) - 0.5)
    step = np.diff(theta, prepend=theta[0])
    areas = 0.5 * (pulses + np.concatenate(([pulses[0]], pulses[:-1]))) * step
    k = np.arange(1, count + 1)
    return np.cumsum(areas) + np.sum(np.sin(k * offset) / k)


def _bowed(p: dict, ctx: NoteContext) -> np.ndarray:
    ratio = _vibrato(ctx, p)
    offset = ctx.rng.uniform(0, 2 * np.pi)
    theta = 2 * np.pi * ctx.f0 * ctx.phase_time(ratio) + offset
    x = _sawtooth(theta, _harmonics(ctx.f0, ratio), offset) * 0.5
    x += p["bow_noise"] * ctx.rng.normal(0, 1, len(x))
    y = p["dry"] * x
    for (b, a), gain in zip(p["body"], p["body_gains"]):
        y += gain * signal.lfilter(b, a, x)
    wobble = 1 + 0.05 * np.sin(2 * np.pi * ctx.rng.uniform(0.3, 2.0) * ctx.t + ctx.rng.uniform(0, 2 * np.pi))
    return y * _rise(ctx.t, p["attack"]) * wobble


# Brass: brightness follows the envelope.

def _draw_brass(rng) -> dict:
    return {"attack": rng.uniform(0.02, 0.08), "overshoot": rng.uniform(0.0, 0.3), "dull": rng.uniform(0.3, 0.5),
            "bright": rng.uniform(0.6, 0.93), "scoop_cents": rng.uniform(0.0, 30.0),
            "vibrato_cents": rng.uniform(3, 12) if rng.random() < 0.3 else 0.0,
            "vibrato_rate": rng.uniform(4.5, 6.0), "vibrato_delay": rng.uniform(0.2, 0.5),
            "release": rng.uniform(0.02, 0.045)}


def _brass(p: dict, ctx: NoteContext) -> np.ndarray:
    rise = _rise(ctx.t, p["attack"])
    envelope = rise * (1 + p["overshoot"] * np.exp(-np.maximum(ctx.t - p["attack"], 0) / 0.08) * rise)
    brightness = np.clip(envelope / (1 + p["overshoot"]), 0, 1) ** 2 * (0.6 + 0.4 * ctx.velocity)
    r = p["dull"] + (p["bright"] - p["dull"]) * brightness
    ratio = _vibrato(ctx, p) * 2 ** (-p["scoop_cents"] * np.exp(-ctx.t / 0.03) / 1200)
    theta = 2 * np.pi * ctx.f0 * ctx.phase_time(ratio) + ctx.rng.uniform(0, 2 * np.pi)
    x = _geometric_series(theta, r, _harmonics(ctx.f0, ratio))
    return x * envelope * 0.3


# Reed: odd harmonics, some even ones, breath noise.

def _draw_reed(rng) -> dict:
    low, high = sorted(rng.uniform(1000, 4000, 2))
    return {"attack": rng.uniform(0.015, 0.05), "r": rng.uniform(0.6, 0.9), "even": rng.uniform(0.0, 0.4),
            "breath": rng.uniform(0.02, 0.08), "breath_filter": signal.butter(2, [low, high + 200], "bandpass",
                                                                              fs=SAMPLE_RATE),
            "vibrato_cents": rng.uniform(3, 15) if rng.random() < 0.4 else 0.0, "vibrato_rate": rng.uniform(4.5, 6.0),
            "vibrato_delay": rng.uniform(0.15, 0.4), "release": rng.uniform(0.02, 0.045)}


def _reed(p: dict, ctx: NoteContext) -> np.ndarray:
    ratio = _vibrato(ctx, p)
    theta = 2 * np.pi * ctx.f0 * ctx.phase_time(ratio) + ctx.rng.uniform(0, 2 * np.pi)
    count = _harmonics(ctx.f0, ratio)
    r = p["r"] * (0.85 + 0.15 * ctx.velocity)
    x = _geometric_series(theta, r, (count + 1) // 2, step=2, first=1)
    x += p["even"] * _geometric_series(theta, r, count // 2, step=2, first=2)
    envelope = _rise(ctx.t, p["attack"])
    b, a = p["breath_filter"]
    breath = signal.lfilter(b, a, ctx.rng.normal(0, 1, len(x)))
    return (0.3 * x + p["breath"] * breath * (0.5 + 0.5 * ctx.velocity)) * envelope


# Voice: glottal pulse through formants.

def _draw_voice(rng) -> dict:
    kind = "low" if rng.random() < 0.5 else "high"
    return {"kind": kind, "formant_shift": rng.uniform(0.92, 1.08), "tilt": rng.uniform(0.55, 0.85),
            "attack": rng.uniform(0.03, 0.12), "breath": rng.uniform(0.01, 0.08),
            "vibrato_cents": rng.uniform(0.0, 12.0), "vibrato_rate": rng.uniform(4.5, 6.5),
            "vibrato_delay": rng.uniform(0.15, 0.4), "drift_cents": rng.uniform(2.0, 8.0),
            "release": rng.uniform(0.03, 0.05)}


def _formants(ctx: NoteContext, p: dict, x: np.ndarray) -> np.ndarray:
    """x through four two-pole resonators in cascade at the formants of a vowel drawn for
    the note, each with unit gain at 0 Hz (as a vocal tract's cascade has)."""
    vowels = VOWELS[p["kind"]]
    vowel = list(vowels)[int(ctx.rng.integers(len(vowels)))]
    y = x
    for f, bandwidth in zip(vowels[vowel], FORMANT_BANDWIDTHS):
        f *= p["formant_shift"]
        if f >= 0.45 * SAMPLE_RATE:
            continue
        radius = np.exp(-np.pi * bandwidth / SAMPLE_RATE)
        a = np.array([1.0, -2 * radius * np.cos(2 * np.pi * f / SAMPLE_RATE), radius ** 2])
        y = signal.lfilter([a.sum()], a, y)
    return y


def _voice(p: dict, ctx: NoteContext) -> np.ndarray:
    ratio = _vibrato(ctx, p)
    if p["drift_cents"] > 0:  # slow wander of the pitch, a few cents
        drift = signal.lfilter([0.002], [1.0, -0.998], ctx.rng.normal(0, 1, len(ctx.t)))
        drift *= p["drift_cents"] / (np.std(drift) + 1e-9)
        ratio = ratio * 2 ** (drift / 1200)
    theta = 2 * np.pi * ctx.f0 * ctx.phase_time(ratio) + ctx.rng.uniform(0, 2 * np.pi)
    r = p["tilt"] * (0.85 + 0.15 * ctx.velocity)
    source = _geometric_series(theta, r, _harmonics(ctx.f0, ratio))
    source /= np.sqrt(np.mean(source ** 2)) + 1e-12
    # Breath: noise above 1 kHz, louder in the open phase of each glottal cycle.
    noise = signal.lfilter(*signal.butter(2, 1000.0, "highpass", fs=SAMPLE_RATE), ctx.rng.normal(0, 1, len(theta)))
    source = source + p["breath"] * 4 * noise * (0.6 + 0.4 * np.cos(theta))
    y = _formants(ctx, p, source)
    y /= np.sqrt(np.mean(y ** 2)) + 1e-12
    return 0.3 * y * _rise(ctx.t, p["attack"])


def _unison(p: dict, ctx: NoteContext) -> np.ndarray:
    base = p["base"]
    total = np.zeros(len(ctx.t))
    for cents in p["cents"]:
        voice = NoteContext(ctx.f0 * 2 ** (cents / 1200), ctx.ratio, ctx.t, ctx.start, ctx.gate, ctx.level,
                            ctx.velocity, ctx.rng)
        total += base.render_note(voice)
    return total / np.sqrt(len(p["cents"]))


_DRAWS = {"organ": _draw_organ, "fm_bell": lambda rng: _draw_fm(rng, "bell"),
          "fm_piano": lambda rng: _draw_fm(rng, "piano"), "fm_bass": lambda rng: _draw_fm(rng, "bass"),
          "plucked": _draw_plucked, "bowed": _draw_bowed, "brass": _draw_brass, "reed": _draw_reed,
          "voice": _draw_voice}
_VOICES = {"organ": _organ, "fm_bell": _fm, "fm_piano": _fm, "fm_bass": _fm, "plucked": _plucked, "bowed": _bowed,
           "brass": _brass, "reed": _reed, "voice": _voice}
