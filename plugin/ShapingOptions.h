#pragma once

#include "notes/HostPosition.h"
#include "notes/ScaleQuantizer.h"
#include "notes/TimeQuantizer.h"
#include "transcription/TranscriptionOptions.h"

#include <cstdint>
#include <optional>

namespace tonescribe
{
/**
    A plain copy of every option that shapes the notes: the transcription options that note
    creation reads, the note options and the rhythm options. The pitch-bend mode is left out:
    it changes only how the notes are drawn and written, never which notes there are. The
    rhythm grid (the host's, found in the take or corrected) is one of them too.
*/
struct ShapingOptions
{
    float noteSensibility = 0.7f, splitSensibility = 0.5f, minNoteDurationMs = 125.0f;
    std::int32_t lowestNote = 21, highestNote = 108, keyRoot = 3, scaleKind = 0, snapMode = 1;
    std::int32_t timeDivisionIndex = 5;
    float quantizeForce = 0.0f;
    /** The grid that time quantization pulls toward, as the position a host would report at the
        take's start; none when the take has no grid. Not in the option records: read() leaves it out. */
    std::optional<HostPosition> grid;

    /** Any thread: the current values of the three option records. */
    static ShapingOptions read (const TranscriptionOptions& t, const NoteOptions& n, const RhythmOptions& r) noexcept
    {
        return { t.noteSensibility.load(),   t.splitSensibility.load(), t.minNoteDurationMs.load(), n.lowestNote.load(),
                 n.highestNote.load(),       n.keyRoot.load(),          n.scaleKind.load(),         n.snapMode.load(),
                 r.timeDivisionIndex.load(), r.quantizeForce.load(), std::nullopt };
    }

    /** Writes these values into the three option records, field by field. */
    void writeTo (TranscriptionOptions& t, NoteOptions& n, RhythmOptions& r) const noexcept
    {
        t.noteSensibility = noteSensibility;
        t.splitSensibility = splitSensibility;
        t.minNoteDurationMs = minNoteDurationMs;
        n.lowestNote = lowestNote;
        n.highestNote = highestNote;
        n.keyRoot = keyRoot;
        n.scaleKind = scaleKind;
        n.snapMode = snapMode;
        r.timeDivisionIndex = timeDivisionIndex;
        r.quantizeForce = quantizeForce;
    }

    /** True when note creation itself must run again to go from `other` to these values. */
    bool rebuildsNotesFrom (const ShapingOptions& other) const noexcept
    {
        return noteSensibility != other.noteSensibility || splitSensibility != other.splitSensibility ||
               minNoteDurationMs != other.minNoteDurationMs;
    }

    /** A bit per field that differs from `other`, in declaration order. */
    std::uint32_t differencesFrom (const ShapingOptions& o) const noexcept
    {
        std::uint32_t bits = 0, bit = 1;
        const auto mark = [&] (bool differs)
        {
            if (differs)
                bits |= bit;
            bit <<= 1;
        };
        mark (noteSensibility != o.noteSensibility);
        mark (splitSensibility != o.splitSensibility);
        mark (minNoteDurationMs != o.minNoteDurationMs);
        mark (lowestNote != o.lowestNote);
        mark (highestNote != o.highestNote);
        mark (keyRoot != o.keyRoot);
        mark (scaleKind != o.scaleKind);
        mark (snapMode != o.snapMode);
        mark (timeDivisionIndex != o.timeDivisionIndex);
        mark (quantizeForce != o.quantizeForce);
        mark (grid != o.grid);
        return bits;
    }

    bool operator== (const ShapingOptions& o) const noexcept { return differencesFrom (o) == 0; }
};
} // namespace tonescribe
