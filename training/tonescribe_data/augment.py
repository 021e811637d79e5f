"""Augmentation of dry renders: gain, noise, reverb, chorus and mild EQ, and of the
synthesiser itself: envelopes and brightness moved per track.

Every effect is our own, applied to the dry synthesiser output, so each training
piece can get a room of its own whatever the soundfont sends to its effects.
"""

import numpy as np
from scipy import signal

SAMPLE_RATE = 22050


def reverb(rng, x: np.ndarray) -> np.ndarray:
    """Convolution with exponentially decaying noise: RT60 0.2 ... 2 s, 5 ... 40 % wet."""
    rt60 = rng.uniform(0.2, 2.0)
    length = int(min(rt60, 1.5) * SAMPLE_RATE)
    t = np.arange(length) / SAMPLE_RATE
    impulse = rng.normal(0, 1, length) * np.exp(-6.9 * t / rt60)
    # Darker tails: a one-pole low-pass whose cutoff falls with the room size.
    b, a = signal.butter(1, rng.uniform(2000, 8000) / (SAMPLE_RATE / 2))
    impulse = signal.lfilter(b, a, impulse)
    predelay = int(rng.uniform(0.005, 0.03) * SAMPLE_RATE)
    impulse = np.concatenate([np.zeros(predelay), impulse])
    impulse /= np.sqrt(np.sum(impulse ** 2)) + 1e-12
    wet = signal.fftconvolve(x, impulse)[:len(x)]
    mix = rng.uniform(0.05, 0.4)
    return (1 - mix) * x + mix * wet * (np.std(x) / (np.std(wet) + 1e-12))


def chorus(rng, x: np.ndarray) -> np.ndarray:
    """A delay of 10 ... 25 ms swept by 1 ... 3 ms at 0.2 ... 1.5 Hz, mixed in."""
    n = np.arange(len(x))
    delay = (rng.uniform(0.010, 0.025) + rng.uniform(0.001, 0.003)
             * np.sin(2 * np.pi * rng.uniform(0.2, 1.5) * n / SAMPLE_RATE)) * SAMPLE_RATE
    position = np.clip(n - delay, 0, len(x) - 1)
    delayed = np.interp(position, n, x)
    mix = rng.uniform(0.2, 0.5)
    return (1 - mix) * x + mix * delayed


def equalise(rng, x: np.ndarray) -> np.ndarray:
    """Mild EQ: a low and a high shelf of up to ±6 dB, made as a blend with filtered copies."""
    low_b, low_a = signal.butter(2, rng.uniform(150, 600) / (SAMPLE_RATE / 2))
    high_b, high_a = signal.butter(2, rng.uniform(2000, 6000) / (SAMPLE_RATE / 2), btype="high")
    low = signal.lfilter(low_b, low_a, x)
    high = signal.lfilter(high_b, high_a, x)
    low_gain = 10 ** (rng.uniform(-6, 6) / 20) - 1
    high_gain = 10 ** (rng.uniform(-6, 6) / 20) - 1
    return x + low_gain * low + high_gain * high


def noise(rng, x: np.ndarray) -> np.ndarray:
    """White, pink or brown noise at 15 ... 50 dB below the signal's level."""
    colour = rng.choice(["white", "pink", "brown"])
    n = rng.normal(0, 1, len(x))
    if colour == "pink":
        b, a = [0.049922, -0.095993, 0.050612, -0.004408], [1, -2.494956, 2.017265, -0.522189]
        n = signal.lfilter(b, a, n)
    elif colour == "brown":
        n = signal.lfilter([1.0], [1.0, -0.995], n)
    level = np.sqrt(np.mean(x ** 2)) + 1e-9
    snr_db = rng.uniform(15, 50)
    return x + n / (np.std(n) + 1e-12) * level * 10 ** (-snr_db / 20)


def augment(rng, x: np.ndarray) -> np.ndarray:
    """A random chain of the effects above, then a random peak level (gain)."""
    x = x.astype(np.float64)
    if rng.random() < 0.4:
        x = equalise(rng, x)
    if rng.random() < 0.2:
        x = chorus(rng, x)
    if rng.random() < 0.45:
        x = reverb(rng, x)
    if rng.random() < 0.4:
        x = noise(rng, x)
    return set_peak(rng, x)


# SoundFont generators that FluidSynth lets a channel offset through NRPN (MSB 120, the
# generator's number as LSB): (generator, FluidSynth's scale of the 14-bit NRPN data
# centred on 8192, lowest and highest offset drawn), offsets in the generator's units:
# timecents for envelope times (1200 doubles the time), centibels of attenuation for the
# sustain level, cents for the filter cutoff.
ENVELOPE_OFFSETS = {
    "attack": (34, 2, -2400, 1800),
    "decay": (36, 2, -1200, 1200),
    "sustain": (37, 1, -60, 150),
    "release": (38, 2, -1800, 1800),
    "cutoff": (8, 2, -3000, 0),
}


def envelope_offsets(rng) -> dict:
    """Offsets for a track's voices: attacks sharper or softer, longer or shorter decays
    and releases, a lower sustain, a darker tone; each drawn half the time."""
    return {name: float(rng.uniform(lo, hi)) for name, (_, _, lo, hi) in ENVELOPE_OFFSETS.items()
            if rng.random() < 0.5}


def nrpn_controls(offsets: dict) -> list:
    """(controller, value) pairs that apply the offsets to a channel: NRPN select, data
    entry LSB then MSB (FluidSynth acts on the MSB), then the null NRPN so no later data
    entry lands on a generator."""
    pairs = []
    for name, amount in offsets.items():
        generator, scale, _, _ = ENVELOPE_OFFSETS[name]
        data = int(np.clip(8192 + round(amount / scale), 0, 16383))
        pairs += [(99, 120), (98, generator), (38, data & 127), (6, data >> 7)]
    return pairs + [(99, 127), (98, 127)] if pairs else []


def set_peak(rng, x: np.ndarray) -> np.ndarray:
    peak = np.max(np.abs(x)) + 1e-12
    return (x * (rng.uniform(0.05, 0.95) / peak)).astype(np.float32)
