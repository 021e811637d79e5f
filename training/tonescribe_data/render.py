"""Dry rendering of MIDI tracks to mono 22050 Hz audio with FluidSynth or TiMidity."""

import os
import subprocess
import tempfile
import wave

import numpy as np

SAMPLE_RATE = 22050

# The soundfonts training may use; validation uses only VALIDATION_FONT.
TRAINING_FONTS = {
    "fluidr3": "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "timgm6mb": "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "sf_gmbank": "/usr/share/sounds/sf2/sf_GMbank.sf2",
    "opl3": "/usr/share/sounds/sf2/OPL-3_FM_128M.sf2",
    "freepats": "timidity:/etc/timidity/freepats.cfg",
}
TRAINING_FONT_WEIGHTS = {"fluidr3": 0.35, "timgm6mb": 0.2, "sf_gmbank": 0.15, "opl3": 0.1, "freepats": 0.2}
VALIDATION_FONT = "/usr/share/sounds/sf3/MuseScore_General.sf3"


def freepats_programs(config: str = "/etc/timidity/freepats.cfg") -> set:
    """Melodic programs that the freepats set has a patch for (the others play silence)."""
    programs, in_bank = set(), False
    with open(config) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] in ("bank", "drumset"):
                in_bank = words[0] == "bank" and words[1] == "0"
            elif in_bank and words[0].isdigit():
                programs.add(int(words[0]))
    return programs


def read_wav_mono(path: str) -> np.ndarray:
    """16-bit WAV, any channel count, to float32 mono (channels averaged)."""
    with wave.open(path) as w:
        if w.getframerate() != SAMPLE_RATE or w.getsampwidth() != 2:
            raise RuntimeError(f"{path}: {w.getframerate()} Hz, {8 * w.getsampwidth()} bits")
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
        channels = w.getnchannels()
    return (data.reshape(-1, channels).astype(np.float32) / 32768.0).mean(axis=1)


def render(midi_path: str, font: str) -> np.ndarray:
    """Renders one MIDI file with reverb and chorus off; returns mono float32 samples."""
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "out.wav")
        if font.startswith("timidity:"):
            command = ["timidity", "-c", font.split(":", 1)[1], "-Ow", "-o", out, "-s", str(SAMPLE_RATE),
                       "--preserve-silence", "-EFreverb=d", "-EFchorus=d", "-EFdelay=d", "-idq", midi_path]
        else:
            command = ["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.5", "-r", str(SAMPLE_RATE),
                       "-o", "synth.dynamic-sample-loading=1", "-T", "wav", "-O", "s16", "-F", out, font, midi_path]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=dict(os.environ, HOME=folder))
        return read_wav_mono(out)
