#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace tonescribe::testing
{
/** One message of a track as mido parsed it; fields the message lacks stay -1. */
struct MidoEvent
{
    std::string type;
    /** Absolute tick from the track's start. */
    int tick = -1;
    /** 0-based, as mido counts channels. */
    int channel = -1;
    int note = -1;
    int velocity = -1;
    /** Pitch-wheel position 0..16383 (mido's signed pitch + 8192). */
    int wheel = -1;
    /** Microseconds per quarter note of a tempo event. */
    int tempo = -1;
    /** The message's bytes as mido encodes them, meta events from their FF on. */
    std::vector<int> bytes;
};

/** A whole MIDI file as mido parsed it. */
struct MidoFile
{
    bool parsed = false;
    /** mido's message when it could not read the file. */
    juce::String error;
    int type = -1;
    int ticksPerBeat = -1;
    std::vector<std::vector<MidoEvent>> tracks;
};

/** Runs the system's python3 with mido on `file`; blocks until it exits. */
MidoFile readWithMido (const juce::File& file);
} // namespace tonescribe::testing
