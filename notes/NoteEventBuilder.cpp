#include "NoteEventBuilder.h"

#include "notes/FrameTime.h"
#include "notes/GlideJoiner.h"
#include "notes/PitchBendTable.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace tonescribe
{
namespace
{
/** A cell of the unclaimed energy that the second pass may grow a note from, with its value after the first pass. */
struct Candidate
{
    float value;
    int frame;
    int column;
};

/** Search range of the note columns, both ends included; empty when hi < lo. */
struct ColumnRange
{
    int lo;
    int hi;
};

constexpr std::size_t kReservedEvents = 1000;

NoteEvent makeEvent (int frameBegin, int frameEnd, int column, double amplitude)
{
    NoteEvent event;
    event.timeBegin = frameToSeconds (frameBegin);
    event.timeEnd = frameToSeconds (frameEnd);
    event.frameBegin = frameBegin;
    event.frameEnd = frameEnd;
    event.midiNote = column + 21;
    event.amplitude = amplitude;
    return event;
}

/** Column of the key nearest to hz; log2(hz) in single precision. Clamped to -1..numColumns so the cast is defined. */
int columnOfFrequency (float hz, int numColumns)
{
    const double midi = std::round ((static_cast<double> (std::log2 (hz)) - std::log2 (440.0)) * 12.0 + 69.0);
    return static_cast<int> (std::clamp (midi - 21.0, -1.0, static_cast<double> (numColumns)));
}

// Limits beyond the keyboard are clipped to it: a limit above C8 or below A0 would otherwise
// name a column outside the rows.
ColumnRange searchedColumns (const NoteBuilderParams& params, int numColumns)
{
    ColumnRange range { 0, numColumns - 1 };
    if (params.maxFrequencyHz >= 0.0f)
        range.hi = std::min (range.hi, columnOfFrequency (params.maxFrequencyHz, numColumns));
    if (params.minFrequencyHz >= 0.0f)
        range.lo = std::max (range.lo, columnOfFrequency (params.minFrequencyHz, numColumns));
    return range;
}

/** Zeroes the cell of frame f at column n and at both neighbouring columns that exist. */
void claim (Posteriorgram& unclaimed, int f, int n)
{
    auto& row = unclaimed[static_cast<std::size_t> (f)];
    const auto last = static_cast<int> (row.size()) - 1;
    row[static_cast<std::size_t> (n)] = 0.0f;
    if (n < last)
        row[static_cast<std::size_t> (n + 1)] = 0.0f;
    if (n > 0)
        row[static_cast<std::size_t> (n - 1)] = 0.0f;
}

float cellAt (const Posteriorgram& matrix, int f, int n)
{
    return matrix[static_cast<std::size_t> (f)][static_cast<std::size_t> (n)];
}

void runOnsetPass (Posteriorgram& unclaimed, const Posteriorgram& onsetMap, const NoteBuilderParams& params, ColumnRange columns,
                   std::vector<NoteEvent>& events)
{
    const auto numFrames = static_cast<int> (unclaimed.size());

    for (int i = numFrames - 2; i >= 0; --i)
    {
        for (int n = columns.hi; n >= columns.lo; --n)
        {
            const float x = cellAt (onsetMap, i, n);
            const float previous = i > 0 ? cellAt (onsetMap, i - 1, n) : x;
            const float next = cellAt (onsetMap, i + 1, n);
            if (x < params.onsetThreshold || x < previous || x < next)
                continue;

            int e = i + 1;
            int k = 0;
            while (e < numFrames - 1 && k < params.gapToleranceFrames)
            {
                k = cellAt (unclaimed, e, n) < params.frameThreshold ? k + 1 : 0;
                ++e;
            }
            const int end = e - k;

            if (end - i <= params.minNoteFrames)
                continue;

            // Cells claimed by a note found earlier read as 0 and lower this note's amplitude.
            double sum = 0.0;
            for (int f = i; f < end; ++f)
            {
                sum += cellAt (unclaimed, f, n);
                claim (unclaimed, f, n);
            }
            events.push_back (makeEvent (i, end, n, sum / (end - i)));
        }
    }
}

/**
    The cells of the first pass's frames and columns (the last frame aside) whose value is above the
    frame threshold and not 0, in the order the second pass takes them: largest value first, equal
    values in the first pass's order (later frames first, higher columns first). Only these can grow
    a note: the pass skips cells at 0 and ends at the first value at or below the threshold, and
    values only ever fall to 0 on the way.
*/
std::vector<Candidate> strongCandidates (const Posteriorgram& unclaimed, float threshold, ColumnRange columns)
{
    std::vector<Candidate> candidates;
    const auto numFrames = static_cast<int> (unclaimed.size());
    for (int i = numFrames - 2; i >= 0; --i)
    {
        const auto& row = unclaimed[static_cast<std::size_t> (i)];
        for (int n = columns.hi; n >= columns.lo; --n)
            if (const float v = row[static_cast<std::size_t> (n)]; v > threshold && v != 0.0f)
                candidates.push_back ({ v, i, n });
    }
    std::sort (candidates.begin(), candidates.end(),
               [] (const Candidate& a, const Candidate& b)
               {
                   if (a.value != b.value)
                       return a.value > b.value;
                   return a.frame != b.frame ? a.frame > b.frame : a.column > b.column;
               });
    return candidates;
}

void runLeftOverPass (Posteriorgram& unclaimed, const Posteriorgram& notes, const NoteBuilderParams& params, ColumnRange columns,
                      std::vector<NoteEvent>& events)
{
    const auto numFrames = static_cast<int> (unclaimed.size());

    // Cells cleared since the sort are skipped; the others still hold the value they were sorted by.
    for (const auto& candidate : strongCandidates (unclaimed, params.frameThreshold, columns))
    {
        const int i = candidate.frame;
        const int n = candidate.column;
        float& cell = unclaimed[static_cast<std::size_t> (i)][static_cast<std::size_t> (n)];
        if (cell == 0.0f)
            continue;

        cell = 0.0f;

        // Both walks clear every frame they look at, gap tails included.
        int e = i + 1;
        int k = 0;
        while (e < numFrames - 1 && k < params.gapToleranceFrames)
        {
            k = cellAt (unclaimed, e, n) < params.frameThreshold ? k + 1 : 0;
            claim (unclaimed, e, n);
            ++e;
        }
        const int end = e - 1 - k;

        int b = i - 1;
        k = 0;
        while (b > 0 && k < params.gapToleranceFrames)
        {
            k = cellAt (unclaimed, b, n) < params.frameThreshold ? k + 1 : 0;
            claim (unclaimed, b, n);
            --b;
        }
        const int start = b + 1 + k;

        if (end - start <= params.minNoteFrames)
            continue;

        double sum = 0.0;
        for (int f = start; f < end; ++f)
            sum += cellAt (notes, f, n);
        events.push_back (makeEvent (start, end, n, sum / (end - start)));
    }
}

void sortInPlace (std::vector<NoteEvent>& events)
{
    std::sort (events.begin(), events.end(),
               [] (const NoteEvent& a, const NoteEvent& b)
               {
                   if (a.frameBegin != b.frameBegin)
                       return a.frameBegin < b.frameBegin;
                   return a.frameEnd < b.frameEnd;
               });
}
} // namespace

Posteriorgram deriveOnsetMap (const Posteriorgram& onsets, const Posteriorgram& notes)
{
    const auto numFrames = notes.size();
    const auto numColumns = numFrames > 0 ? notes[0].size() : std::size_t { 0 };
    Posteriorgram derived (numFrames, std::vector<float> (numColumns));

    // Each cell starts at 1 and is lowered by the rise over one frame, then by that over two, as
    // two sweeps over the matrix would lower it; one sweep does both, cell by cell. The maxima are
    // kept per column (the largest of a set does not depend on the order it is taken in), so that
    // the loop over a row runs on vectors.
    std::vector<float> riseByColumn (numColumns, 0.0f), onsetByColumn (numColumns, 0.0f);
    for (std::size_t f = 0; f < numFrames; ++f)
    {
        const float* now = notes[f].data();
        const float* onsetRow = onsets[f].data();
        float* row = derived[f].data();
        if (f < 2)
        {
            // Frames 0 and 1 keep only full rises: any lowering sets the cell to 0.
            for (std::size_t n = 0; n < numColumns; ++n)
            {
                const float d1 = now[n] - (f >= 1 ? notes[f - 1][n] : 0.0f);
                const float d2 = now[n];
                row[n] = (1.0f > d1 || 1.0f > d2) ? 0.0f : 1.0f;
            }
        }
        else
        {
            const float* oneBefore = notes[f - 1].data();
            const float* twoBefore = notes[f - 2].data();
            for (std::size_t n = 0; n < numColumns; ++n)
            {
                const float d1 = now[n] - oneBefore[n];
                const float d2 = now[n] - twoBefore[n];
                float cell = 1.0f > d1 ? (d1 < 0.0f ? 0.0f : d1) : 1.0f;
                cell = cell > d2 ? (d2 < 0.0f ? 0.0f : d2) : cell;
                row[n] = cell;
            }
        }
        for (std::size_t n = 0; n < numColumns; ++n)
        {
            riseByColumn[n] = std::max (riseByColumn[n], row[n]);
            onsetByColumn[n] = std::max (onsetByColumn[n], onsetRow[n]);
        }
    }
    float maxRise = 0.0f;
    float maxOnset = 0.0f;
    for (std::size_t n = 0; n < numColumns; ++n)
    {
        maxRise = std::max (maxRise, riseByColumn[n]);
        maxOnset = std::max (maxOnset, onsetByColumn[n]);
    }

    for (std::size_t f = 0; f < numFrames; ++f)
    {
        const float* onsetRow = onsets[f].data();
        float* row = derived[f].data();
        for (std::size_t n = 0; n < numColumns; ++n)
        {
            // Without any positive rise every cell is 0 and so is its share of maxOnset.
            const float scaled = maxRise > 0.0f ? maxOnset * row[n] / maxRise : 0.0f;
            row[n] = onsetRow[n] > scaled ? onsetRow[n] : scaled;
        }
    }
    return derived;
}

std::vector<NoteEvent> buildNoteEvents (const Posteriorgram& notes, const Posteriorgram& onsets, const Posteriorgram& contour,
                                        NoteBuilderParams params)
{
    std::vector<NoteEvent> events;
    if (notes.empty())
        return events;
    events.reserve (kReservedEvents);

    const auto numColumns = static_cast<int> (notes[0].size());
    const auto columns = searchedColumns (params, numColumns);

    Posteriorgram unclaimed = notes;
    Posteriorgram derived;
    if (params.deriveOnsets)
        derived = deriveOnsetMap (onsets, notes);
    const Posteriorgram& onsetMap = params.deriveOnsets ? derived : onsets;

    runOnsetPass (unclaimed, onsetMap, params, columns, events);
    if (params.secondPass)
        runLeftOverPass (unclaimed, notes, params, columns, events);

    sortInPlace (events);
    if (params.bendMode != 0)
        events = attachPitchBends (std::move (events), contour);
    if (params.bendMode != 0 && params.joinGlides)
        events = joinGlides (std::move (events), onsets, params.onsetThreshold);
    if (params.bendMode == 1)
        clearBendsOfOverlaps (events);
    return events;
}

std::vector<NoteEvent> attachPitchBends (std::vector<NoteEvent> events, const Posteriorgram& contour)
{
    for (auto& event : events)
    {
        event.bendBins.clear();
        if (event.frameEnd <= event.frameBegin)
            continue;
        event.bendBins.reserve (static_cast<std::size_t> (event.frameEnd - event.frameBegin));
        for (int f = event.frameBegin; f < event.frameEnd; ++f)
        {
            const auto& row = contour[static_cast<std::size_t> (f)];
            event.bendBins.push_back (bendOffset (row.data(), static_cast<int> (row.size()), event.midiNote - 21));
        }
    }
    return events;
}

std::vector<NoteEvent> sortByFrames (std::vector<NoteEvent> events)
{
    sortInPlace (events);
    return events;
}

void clearBendsOfOverlaps (std::vector<NoteEvent>& events)
{
    for (std::size_t i = 0; i + 1 < events.size(); ++i)
    {
        for (std::size_t j = i + 1; j < events.size() && events[j].frameBegin < events[i].frameEnd; ++j)
        {
            events[i].bendBins.clear();
            events[j].bendBins.clear();
        }
    }
}

void fuseSamePitchOverlaps (std::vector<NoteEvent>& events)
{
    sortInPlace (events);
    for (std::size_t i = 0; i + 1 < events.size(); ++i)
    {
        std::size_t j = i + 1;
        while (j < events.size() && events[j].frameBegin < events[i].frameEnd)
        {
            if (events[j].midiNote == events[i].midiNote)
            {
                events[i].timeEnd = events[j].timeEnd;
                events[i].frameEnd = events[j].frameEnd;
                events.erase (events.begin() + static_cast<std::ptrdiff_t> (j));
            }
            else
            {
                ++j;
            }
        }
    }
}
} // namespace tonescribe
