/*
 * Pulls note starts toward a grid counted from the host's bar line, and converts between host
 * positions in quarter notes and seconds from the take's start. A captured position fills the
 * rhythm record and settles its quantizable flag, on which the rest depends: quantizeTimes() and
 * positionOfRhythm() test it, while the functions that return seconds read the optionals
 * unchecked. The rhythm options are copied in separately and must be there before quantizing.
 */
#include "TimeQuantizer.h"

#include <cmath>
#include <stdexcept>

namespace tonescribe
{
void captureHostRhythm (HostRhythmInfo& info, const std::optional<HostPosition>& position)
{
    // Cleared ahead of the early return, so a take without a position cannot inherit the rhythm of
    // the one before.
    info.tempoBpm.reset();
    info.timeSignature.reset();
    info.barStartPpq.reset();
    info.startPpq.reset();
    info.hostPlaying = false;
    info.quantizable = false;

    if (! position.has_value())
        return;

    info.tempoBpm = position->bpm;
    info.timeSignature = position->timeSignature;
    info.barStartPpq = position->ppqPositionOfLastBarStart;
    info.startPpq = position->ppqPosition;
    info.hostPlaying = position->isPlaying;
    info.quantizable = info.hostPlaying && info.tempoBpm.has_value() && info.barStartPpq.has_value() &&
                       info.startPpq.has_value() && info.timeSignature.has_value();
}

void copyRhythmOptions (const RhythmOptions& options, HostRhythmInfo& info)
{
    info.timeDivisionIndex = options.timeDivisionIndex.load();
    info.quantizeForce = options.quantizeForce.load();
}

std::vector<NoteEvent> quantizeTimes (const HostRhythmInfo& info, const std::vector<NoteEvent>& events)
{
    if (! info.quantizable)
        return events;

    if (info.timeDivisionIndex < 0 || info.timeDivisionIndex >= static_cast<std::int32_t> (TIME_DIVISION_FRACTIONS.size()))
        throw std::out_of_range ("time division index outside 0..11");

    const double beat = 60.0 / *info.tempoBpm;
    // At 120 bpm a beat is 0.5 s, so index 5 (1/8) gives 0.125 * 4 * 0.5 = 0.25 s. The time
    // signature plays no part.
    const double grid = TIME_DIVISION_FRACTIONS[static_cast<std::size_t> (info.timeDivisionIndex)] * 4.0 * beat;
    // Seconds from the last bar line before the recording to the recording's start.
    const double offset = beat * (*info.startPpq - *info.barStartPpq);
    const double half = grid * 0.5;
    const double force = static_cast<double> (info.quantizeForce);

    std::vector<NoteEvent> result = events;
    for (auto& event : result)
    {
        // With a 0.25 s grid and an offset of 0.5 s, a start at 0.30 lies 0.80 from the bar line
        // and 0.05 past the line at 0.75, which wins because 0.05 is under half a step. Force 1
        // gives 0.25, force 0.5 gives 0.275.
        const double fromBar = event.timeBegin + offset;
        const double sinceLine = std::fmod (fromBar, grid);
        const double lowerLine = fromBar - sinceLine;
        const double target = half > sinceLine ? lowerLine : lowerLine + grid;
        const double duration = event.timeEnd - event.timeBegin;

        event.timeBegin = (target - fromBar) * force + fromBar - offset;
        event.timeEnd = event.timeBegin + duration;
    }
    return result;
}

HostPosition positionForTakeRhythm (double bpm, std::pair<std::int32_t, std::int32_t> timeSignature, double barOffset)
{
    HostPosition position;
    position.bpm = bpm;
    position.timeSignature = timeSignature;
    position.ppqPositionOfLastBarStart = 0.0;
    position.ppqPosition = barOffset * bpm / 60.0;
    // captureHostRhythm() calls a rhythm quantizable only when the host was playing.
    position.isPlaying = true;
    return position;
}

std::optional<HostPosition> positionOfRhythm (const HostRhythmInfo& info)
{
    if (! info.quantizable)
        return std::nullopt;
    HostPosition position;
    position.bpm = info.tempoBpm;
    position.timeSignature = info.timeSignature;
    position.ppqPositionOfLastBarStart = info.barStartPpq;
    position.ppqPosition = info.startPpq;
    position.isPlaying = info.hostPlaying;
    return position;
}

double barOffsetSeconds (const HostRhythmInfo& info)
{
    return (*info.startPpq - *info.barStartPpq) * 60.0 / *info.tempoBpm;
}

double barSeconds (const HostRhythmInfo& info)
{
    // The division is done in floating point: 6/8 at 120 bpm is 6 * 0.5 quarter notes, or 1.5 s.
    return info.timeSignature->first * (4.0 / info.timeSignature->second) * 60.0 / *info.tempoBpm;
}

double firstBarLineSeconds (const HostRhythmInfo& info)
{
    // A host may report a last bar start more than one bar back (a meter change): whole bars are skipped.
    const double bar = barSeconds (info);
    // In 4/4 at 120 bpm a bar lasts 2 s; an offset of 2.5 s leaves 0.5, so the next line comes at
    // 1.5 s. A negative remainder means the line is still ahead, by that amount.
    const double offset = std::fmod (barOffsetSeconds (info), bar);
    return offset > 0.0 ? bar - offset : -offset;
}

std::string tempoText (const std::optional<HostPosition>& recordingStart, double hostTempoBpm)
{
    std::optional<double> tempo;
    if (recordingStart.has_value() && recordingStart->bpm.has_value())
        tempo = recordingStart->bpm;
    else if (hostTempoBpm > 0.0)
        tempo = hostTempoBpm;

    if (! tempo.has_value())
        return "-";
    return std::to_string (std::llround (*tempo));
}
} // namespace tonescribe
