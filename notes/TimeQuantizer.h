#pragma once

#include "notes/HostPosition.h"
#include "notes/NoteEvent.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tonescribe
{
/** The user's rhythm settings; each field an atomic written by the editor on the message thread. */
struct RhythmOptions
{
    /** Index in TIME_DIVISION_NAMES; 5 is "1/8". */
    std::atomic<std::int32_t> timeDivisionIndex { 5 };
    /** How far each note start moves toward the grid, 0..1. */
    std::atomic<float> quantizeForce { 0.0f };
};

/** Grid steps in list order. */
inline constexpr std::array<const char*, 12> TIME_DIVISION_NAMES { "1/1",  "1/2",  "1/3",  "1/4",  "1/6",  "1/8",
                                                                   "1/12", "1/16", "1/24", "1/32", "1/48", "1/64" };

/** Length of each grid step as a fraction of a whole note (four quarter notes), same order. */
inline constexpr std::array<double, 12> TIME_DIVISION_FRACTIONS { 1.0,        1.0 / 2.0,  1.0 / 3.0,  1.0 / 4.0,
                                                                  1.0 / 6.0,  1.0 / 8.0,  1.0 / 12.0, 1.0 / 16.0,
                                                                  1.0 / 24.0, 1.0 / 32.0, 1.0 / 48.0, 1.0 / 64.0 };

/**
    The host's rhythm at the start of a recording and the rhythm options of the current run.
    Written on the audio thread at the first block of a recording; read by the note pipeline
    only after the recording has stopped.
*/
struct HostRhythmInfo
{
    /** Host tempo in quarter notes per minute. */
    std::optional<double> tempoBpm;
    /** Host time signature as (numerator, denominator). */
    std::optional<std::pair<std::int32_t, std::int32_t>> timeSignature;
    /** Last bar start before the recording, in quarter notes on the host's time line. */
    std::optional<double> barStartPpq;
    /** Host position at the recording's first block, in quarter notes. */
    std::optional<double> startPpq;
    /** The host transport was playing when the recording started. */
    bool hostPlaying = false;
    /** hostPlaying and all four optionals present: only then are notes moved. */
    bool quantizable = false;
    /** Copied from RhythmOptions before every run of the pipeline. */
    std::int32_t timeDivisionIndex = 5;
    /** Copied from RhythmOptions before every run of the pipeline. */
    float quantizeForce = 0.0f;
};

/**
    Audio thread: clears everything but the two option fields, then takes what `position`
    carries. Passing no position is the reset used when a file is loaded or the processor is
    cleared, after which nothing is quantized.
*/
void captureHostRhythm (HostRhythmInfo& info, const std::optional<HostPosition>& position);

/** Copies both rhythm options into `info`; done before every run of the pipeline. */
void copyRhythmOptions (const RhythmOptions& options, HostRhythmInfo& info);

/**
    Returns the events with each start pulled toward the nearest line of the grid by
    quantizeForce (a start exactly half-way goes to the later line), durations kept. Grid lines
    are counted from the bar start before the recording. Frames and all other fields are copied
    unchanged. Without complete host information the events pass as they are. Throws
    std::out_of_range when quantizable and timeDivisionIndex lies outside 0..11.
*/
std::vector<NoteEvent> quantizeTimes (const HostRhythmInfo& info, const std::vector<NoteEvent>& events);

/**
    The tempo shown in the rhythm panel, as a rounded decimal integer: the tempo at the
    recording's start when it was reported, else `hostTempoBpm` when above 0, else "-".
*/
std::string tempoText (const std::optional<HostPosition>& recordingStart, double hostTempoBpm);
/**
    The position that a host playing at `bpm` in `timeSignature`, from a bar line
    `barOffsetSeconds` before a take's start, would report at the start: the grid that a
    loaded file (whose rhythm was found in it, or set by the user) is quantized and exported on.
*/
HostPosition positionForTakeRhythm (double bpm, std::pair<std::int32_t, std::int32_t> timeSignature, double barOffsetSeconds);

/** The host position that `info` was captured from, when it is quantizable; none otherwise. */
std::optional<HostPosition> positionOfRhythm (const HostRhythmInfo& info);

/** Of a quantizable `info`: the seconds from the last bar line before the take's start to the start. */
double barOffsetSeconds (const HostRhythmInfo& info);

/** Of a quantizable `info`: the first bar line at or after the take's start, in seconds. */
double firstBarLineSeconds (const HostRhythmInfo& info);

/** Of a quantizable `info`: the length of one bar in seconds. */
double barSeconds (const HostRhythmInfo& info);

/**
    The processor's time step: the host rhythm captured at the start of a recording, with a
    copy of the two rhythm options taken before every run of the note pipeline.
*/
class TimeQuantizer
{
public:
    /** Audio thread, first block of a recording: takes the host's position (or its absence). */
    void captureHostRhythm (const std::optional<HostPosition>& position) { tonescribe::captureHostRhythm (info, position); }

    /** Message thread: forgets the host rhythm (a loaded file, a clear); the options stay. */
    void clearHostRhythm() { tonescribe::captureHostRhythm (info, std::nullopt); }

    /** Copies the current rhythm options. */
    void setOptions (const RhythmOptions& options) { copyRhythmOptions (options, info); }

    /** The events pulled toward the host grid, or unchanged when the rhythm is not quantizable. */
    std::vector<NoteEvent> quantizeTimes (const std::vector<NoteEvent>& events) const
    {
        return tonescribe::quantizeTimes (info, events);
    }

    const HostRhythmInfo& getHostRhythmInfo() const noexcept { return info; }

private:
    HostRhythmInfo info;
};
} // namespace tonescribe
