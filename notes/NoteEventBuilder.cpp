#include "NoteEventBuilder.h"

#include "notes/FrameTime.h"
#include "notes/GlideJoiner.h"
#include "notes/PitchBendTable.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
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

/** A section of note building gets at least this many frames (about 6 s). */
constexpr int kMinFramesPerSection = 512;

/** A slice of the onset map gets at least this many frames (about 12 s), so that a short recording stays on one thread. */
constexpr std::size_t kMinFramesPerSlice = 1024;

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

/**
    A copy of note rows [firstFrame, endFrame), flat, that one section of the recording claims
    cells from; frames are the recording's own.
*/
class ClaimRows
{
public:
    ClaimRows (const Posteriorgram& source, int firstFrameToCopy, int endFrame, int columns)
        : firstFrame (firstFrameToCopy), numColumns (columns),
          cells (static_cast<std::size_t> (endFrame - firstFrameToCopy) * static_cast<std::size_t> (columns))
    {
        for (int f = firstFrame; f < endFrame; ++f)
            std::copy_n (source[static_cast<std::size_t> (f)].begin(), numColumns, cells.begin() + offset (f, 0));
    }

    float& at (int f, int n) noexcept { return cells[static_cast<std::size_t> (offset (f, n))]; }

    /** Zeroes the cell of frame f at column n and at both neighbouring columns that exist. */
    void claim (int f, int n) noexcept
    {
        float* row = cells.data() + offset (f, 0);
        row[n] = 0.0f;
        if (n < numColumns - 1)
            row[n + 1] = 0.0f;
        if (n > 0)
            row[n - 1] = 0.0f;
    }

private:
    int firstFrame;
    int numColumns;
    std::vector<float> cells;

    std::ptrdiff_t offset (int f, int n) const noexcept { return static_cast<std::ptrdiff_t> (f - firstFrame) * numColumns + n; }
};

float cellAt (const Posteriorgram& matrix, int f, int n)
{
    return matrix[static_cast<std::size_t> (f)][static_cast<std::size_t> (n)];
}

/**
    Frames [begin, end) of the recording, whose notes are found apart from those of the other
    sections. A section after the first starts with `quiet` frames in which every searched cell
    lies below the frame threshold: no walk of a note crosses such frames, and what a walk reads
    there compares the same whether another section claimed it or not. So the notes of a section
    touch its own frames and the quiet ones after it alone, and each section runs on a copy of
    those frames.
*/
struct Section
{
    int begin;
    int end;
};

/** An event of the left-over pass with the cell it grew from, by which the pass orders its events. */
struct GrownEvent
{
    Candidate from;
    NoteEvent event;
};

bool takenBefore (const Candidate& a, const Candidate& b) noexcept
{
    if (a.value != b.value)
        return a.value > b.value;
    return a.frame != b.frame ? a.frame > b.frame : a.column > b.column;
}

void runOnsetPass (ClaimRows& unclaimed, int numFrames, Section section, const Posteriorgram& onsetMap,
                   const NoteBuilderParams& params, ColumnRange columns, std::vector<NoteEvent>& events)
{
    for (int i = std::min (section.end, numFrames - 1) - 1; i >= section.begin; --i)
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
                k = unclaimed.at (e, n) < params.frameThreshold ? k + 1 : 0;
                ++e;
            }
            const int end = e - k;

            if (end - i <= params.minNoteFrames)
                continue;

            // Cells claimed by a note found earlier read as 0 and lower this note's amplitude.
            double sum = 0.0;
            for (int f = i; f < end; ++f)
            {
                sum += unclaimed.at (f, n);
                unclaimed.claim (f, n);
            }
            events.push_back (makeEvent (i, end, n, sum / (end - i)));
        }
    }
}

/**
    The cells of the section's frames and the searched columns (the recording's last frame aside)
    whose value is above the frame threshold and not 0, in the order the second pass takes them:
    largest value first, equal values in the first pass's order (later frames first, higher columns
    first). Only these can grow a note: the pass skips cells at 0 and ends at the first value at or
    below the threshold, and values only ever fall to 0 on the way.
*/
std::vector<Candidate> strongCandidates (ClaimRows& unclaimed, int numFrames, Section section, float threshold,
                                         ColumnRange columns)
{
    std::vector<Candidate> candidates;
    for (int i = std::min (section.end, numFrames - 1) - 1; i >= section.begin; --i)
        for (int n = columns.hi; n >= columns.lo; --n)
            if (const float v = unclaimed.at (i, n); v > threshold && v != 0.0f)
                candidates.push_back ({ v, i, n });
    std::sort (candidates.begin(), candidates.end(), takenBefore);
    return candidates;
}

void runLeftOverPass (ClaimRows& unclaimed, int numFrames, Section section, const Posteriorgram& notes,
                      const NoteBuilderParams& params, ColumnRange columns, std::vector<GrownEvent>& events)
{
    // Cells cleared since the sort are skipped; the others still hold the value they were sorted by.
    for (const auto& candidate : strongCandidates (unclaimed, numFrames, section, params.frameThreshold, columns))
    {
        const int i = candidate.frame;
        const int n = candidate.column;
        float& cell = unclaimed.at (i, n);
        if (cell == 0.0f)
            continue;

        cell = 0.0f;

        // Both walks clear every frame they look at, gap tails included.
        int e = i + 1;
        int k = 0;
        while (e < numFrames - 1 && k < params.gapToleranceFrames)
        {
            k = unclaimed.at (e, n) < params.frameThreshold ? k + 1 : 0;
            unclaimed.claim (e, n);
            ++e;
        }
        const int end = e - 1 - k;

        int b = i - 1;
        k = 0;
        while (b > 0 && k < params.gapToleranceFrames)
        {
            k = unclaimed.at (b, n) < params.frameThreshold ? k + 1 : 0;
            unclaimed.claim (b, n);
            --b;
        }
        const int start = b + 1 + k;

        if (end - start <= params.minNoteFrames)
            continue;

        double sum = 0.0;
        for (int f = start; f < end; ++f)
            sum += cellAt (notes, f, n);
        events.push_back ({ candidate, makeEvent (start, end, n, sum / (end - start)) });
    }
}

/** Frames that start a section after the first need this many quiet frames from their own on. */
int quietFramesNeeded (const NoteBuilderParams& params)
{
    return std::max (1, params.gapToleranceFrames);
}

/**
    Up to maxSections sections of about equal length, each after the first starting at the first
    frame at or after its share of the recording from which quietFramesNeeded() frames are quiet;
    fewer where the music leaves no such frames.
*/
std::vector<Section> sectionsOf (const Posteriorgram& notes, const NoteBuilderParams& params, ColumnRange columns,
                                 std::size_t maxSections, const ParallelFor& parallelFor)
{
    const auto numFrames = static_cast<int> (notes.size());
    const int needed = quietFramesNeeded (params);
    std::vector<Section> sections;
    maxSections = std::min (maxSections, static_cast<std::size_t> (numFrames / kMinFramesPerSection));
    if (maxSections <= 1 || numFrames < 2 * needed + 2)
        return { Section { 0, numFrames } };

    // Frame f is quiet when every searched cell is below the frame threshold (NaN is not).
    std::vector<char> quiet (static_cast<std::size_t> (numFrames));
    const std::size_t slices = std::min<std::size_t> (maxSections, static_cast<std::size_t> (numFrames));
    parallelFor (slices,
                 [&] (std::size_t slice)
                 {
                     const auto first = static_cast<int> (static_cast<std::size_t> (numFrames) * slice / slices);
                     const auto end = static_cast<int> (static_cast<std::size_t> (numFrames) * (slice + 1) / slices);
                     for (int f = first; f < end; ++f)
                     {
                         const auto& row = notes[static_cast<std::size_t> (f)];
                         bool all = true;
                         for (int n = columns.lo; n <= columns.hi && all; ++n)
                             all = row[static_cast<std::size_t> (n)] < params.frameThreshold;
                         quiet[static_cast<std::size_t> (f)] = all ? 1 : 0;
                     }
                 });

    // quietRun[f]: quiet frames from f on, counted up to `needed`.
    std::vector<int> quietRun (static_cast<std::size_t> (numFrames) + 1, 0);
    for (int f = numFrames - 1; f >= 0; --f)
        quietRun[static_cast<std::size_t> (f)] =
            quiet[static_cast<std::size_t> (f)] != 0 ? std::min (needed, quietRun[static_cast<std::size_t> (f) + 1] + 1) : 0;

    int begin = 0;
    for (std::size_t s = 1; s < maxSections; ++s)
    {
        int cut = std::max (begin + 1, static_cast<int> (static_cast<std::size_t> (numFrames) * s / maxSections));
        // The quiet frames lie before the recording's last frame, which no pass starts a note in.
        while (cut + needed < numFrames && quietRun[static_cast<std::size_t> (cut)] < needed)
            ++cut;
        if (cut + needed >= numFrames)
            break;
        sections.push_back ({ begin, cut });
        begin = cut;
    }
    sections.push_back ({ begin, numFrames });
    return sections;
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
    return deriveOnsetMap (onsets, notes, 1, runOneAfterAnother);
}

Posteriorgram deriveOnsetMap (const Posteriorgram& onsets, const Posteriorgram& notes, std::size_t maxSlices,
                              const ParallelFor& parallelFor)
{
    const auto numFrames = notes.size();
    const auto numColumns = numFrames > 0 ? notes[0].size() : std::size_t { 0 };
    // The rows are allocated here: rows allocated by the slices' threads would each come from
    // an allocator arena of their own, fresh memory every time.
    Posteriorgram derived (numFrames, std::vector<float> (numColumns));
    const auto slices = std::clamp<std::size_t> (numFrames / kMinFramesPerSlice, 1, std::max<std::size_t> (maxSlices, 1));
    const auto sliceStart = [&] (std::size_t slice) { return numFrames * slice / slices; };

    // Each cell starts at 1 and is lowered by the rise over one frame, then by that over two, as
    // two sweeps over the matrix would lower it; one sweep does both, cell by cell. The maxima are
    // kept per column and per slice of the frames (the largest of a set does not depend on the
    // order it is taken in), so that the loop over a row runs on vectors and slices run at once.
    std::vector<std::vector<float>> riseByColumn (slices, std::vector<float> (numColumns, 0.0f));
    std::vector<std::vector<float>> onsetByColumn (slices, std::vector<float> (numColumns, 0.0f));
    parallelFor (slices,
                 [&] (std::size_t slice)
                 {
                     auto& rises = riseByColumn[slice];
                     auto& onsetPeaks = onsetByColumn[slice];
                     for (std::size_t f = sliceStart (slice); f < sliceStart (slice + 1); ++f)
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
                             rises[n] = std::max (rises[n], row[n]);
                             onsetPeaks[n] = std::max (onsetPeaks[n], onsetRow[n]);
                         }
                     }
                 });
    float maxRise = 0.0f;
    float maxOnset = 0.0f;
    for (std::size_t slice = 0; slice < slices; ++slice)
        for (std::size_t n = 0; n < numColumns; ++n)
        {
            maxRise = std::max (maxRise, riseByColumn[slice][n]);
            maxOnset = std::max (maxOnset, onsetByColumn[slice][n]);
        }

    parallelFor (slices,
                 [&] (std::size_t slice)
                 {
                     for (std::size_t f = sliceStart (slice); f < sliceStart (slice + 1); ++f)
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
                 });
    return derived;
}

std::vector<int> noteSectionStarts (const Posteriorgram& notes, const NoteBuilderParams& params, std::size_t maxSections)
{
    if (notes.empty())
        return {};
    std::vector<int> starts;
    for (const auto& section : sectionsOf (notes, params, searchedColumns (params, static_cast<int> (notes[0].size())),
                                           maxSections, runOneAfterAnother))
        starts.push_back (section.begin);
    return starts;
}

std::vector<NoteEvent> buildNoteEvents (const Posteriorgram& notes, const Posteriorgram& onsets, const Posteriorgram& contour,
                                        NoteBuilderParams params)
{
    return buildNoteEvents (notes, onsets, contour, params, 1, runOneAfterAnother);
}

void runOneAfterAnother (std::size_t count, const std::function<void (std::size_t)>& work)
{
    for (std::size_t i = 0; i < count; ++i)
        work (i);
}

std::vector<NoteEvent> buildNoteEvents (const Posteriorgram& notes, const Posteriorgram& onsets, const Posteriorgram& contour,
                                        NoteBuilderParams params, std::size_t maxSections, const ParallelFor& parallelFor)
{
    std::vector<NoteEvent> events;
    if (notes.empty())
        return events;

    const auto numFrames = static_cast<int> (notes.size());
    const auto numColumns = static_cast<int> (notes[0].size());
    const auto columns = searchedColumns (params, numColumns);

    Posteriorgram derived;
    if (params.deriveOnsets)
        derived = deriveOnsetMap (onsets, notes, maxSections, parallelFor);
    const Posteriorgram& onsetMap = params.deriveOnsets ? derived : onsets;

    const auto sections = sectionsOf (notes, params, columns, maxSections, parallelFor);
    const int copiedAfter = quietFramesNeeded (params);
    std::vector<std::vector<NoteEvent>> found (sections.size());
    std::vector<std::vector<GrownEvent>> grown (sections.size());
    parallelFor (sections.size(),
                 [&] (std::size_t s)
                 {
                     const auto section = sections[s];
                     const bool last = s + 1 == sections.size();
                     ClaimRows unclaimed (notes, section.begin, last ? numFrames : section.end + copiedAfter, numColumns);
                     found[s].reserve (kReservedEvents / sections.size());
                     runOnsetPass (unclaimed, numFrames, section, onsetMap, params, columns, found[s]);
                     if (params.secondPass)
                         runLeftOverPass (unclaimed, numFrames, section, notes, params, columns, grown[s]);
                 });

    // In the order of one pass over the whole recording: the first pass goes from the last frame
    // back, the second takes the cells of every section in one order.
    std::size_t total = 0;
    for (std::size_t s = 0; s < sections.size(); ++s)
        total += found[s].size() + grown[s].size();
    events.reserve (std::max (total, kReservedEvents));
    for (auto s = sections.size(); s-- > 0;)
        events.insert (events.end(), found[s].begin(), found[s].end());
    std::vector<GrownEvent> allGrown;
    for (auto& part : grown)
        allGrown.insert (allGrown.end(), std::make_move_iterator (part.begin()), std::make_move_iterator (part.end()));
    std::sort (allGrown.begin(), allGrown.end(),
               [] (const GrownEvent& a, const GrownEvent& b) { return takenBefore (a.from, b.from); });
    for (auto& each : allGrown)
        events.push_back (std::move (each.event));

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
