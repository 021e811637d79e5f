#pragma once

#include "notes/HostPosition.h"
#include "notes/NoteEvent.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tonescribe
{
/**
    Pitch-wheel position (8192 = centre) of a bend in semitones, for a receiver range of
    +-4 semitones, computed in single precision and truncated toward zero. Bends beyond the
    range are clamped to the 14-bit range 0..16383: the wheel stays at its end stop instead of
    wrapping round to the opposite direction.
*/
int pitchWheelPosition (float semitones) noexcept;

/**
    Writes the final note list as a standard MIDI file (format 1, one track, channel 1) at the
    transcription tempo and the recording's time signature (4/4 when none was reported). When
    the recording started with the transport playing at the same tempo, tick 0 is the bar line
    before the recording's start. Keeps nothing between calls.
*/
class MidiFileExporter
{
public:
    /** Time format of the written file, ticks per quarter note. */
    std::int32_t ticksPerQuarter = 960;

    /** The bytes of the standard MIDI file that writeMidiFile() writes. Any thread. */
    juce::MemoryBlock midiFileData (const std::vector<NoteEvent>& notes, const std::optional<HostPosition>& recordingStart,
                                    double transcriptionTempoBpm, int pitchBendMode) const;

    /**
        Message thread: replaces `target` with the file. `transcriptionTempoBpm` must be above 0.
        With pitchBendMode 1 every frame of a note's bendBins becomes a pitch-wheel message; with
        0 the file holds no pitch-wheel message. The file is written beside the target and renamed
        over it once whole (replaceFileSafely()): returns true when every byte was written, and
        false, the target left as it was and the reason in `failure` (when given), otherwise.
    */
    bool writeMidiFile (const std::vector<NoteEvent>& notes, const juce::File& target,
                        const std::optional<HostPosition>& recordingStart, double transcriptionTempoBpm, int pitchBendMode,
                        juce::String* failure = nullptr) const;
};
} // namespace tonescribe
