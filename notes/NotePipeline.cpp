#include "NotePipeline.h"

#include "NoteEventBuilder.h"
#include "notes/FrameTime.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

namespace tonescribe
{
std::vector<NoteEvent> postProcessNotes (const std::vector<NoteEvent>& rawNotes, const ScaleQuantizer& scale,
                                         const TimeQuantizer& time)
{
    auto notes = time.quantizeTimes (scale.applyNoteOptions (rawNotes));
    clearBendsOfOverlaps (notes);
    fuseSamePitchOverlaps (notes);
    settleNoteTimes (notes);
    return notes;
}

void settleNoteTimes (std::vector<NoteEvent>& notes, std::vector<bool>* marks)
{
    // Notes in time order, list order among equal starts; each pitch's previous note is cut at
    // the start of the next one. Starts on one grid line can differ in their last bits: they
    // count as equal within a nanosecond.
    const auto startKey = [&] (std::size_t index) { return std::llround (notes[index].timeBegin * 1.0e9); };
    std::vector<std::size_t> order (notes.size());
    std::iota (order.begin(), order.end(), std::size_t { 0 });
    std::stable_sort (order.begin(), order.end(), [&] (std::size_t a, std::size_t b) { return startKey (a) < startKey (b); });

    constexpr std::size_t kNone = static_cast<std::size_t> (-1);
    std::vector<std::size_t> lastOfPitch (128, kNone);
    for (const auto index : order)
    {
        auto& note = notes[index];
        const auto pitch = static_cast<std::size_t> (note.midiNote & 127);
        if (lastOfPitch[pitch] != kNone)
        {
            auto& previous = notes[lastOfPitch[pitch]];
            previous.timeEnd = std::min (previous.timeEnd, note.timeBegin);
        }
        lastOfPitch[pitch] = index;
    }

    // What is left of a note cut at an equal start is no note (a microsecond is far below a tick);
    // one bend per frame from the start: those at or past the end would bend the next note.
    const double frameSeconds = frameToSeconds (1);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < notes.size(); ++i)
    {
        auto& note = notes[i];
        if (! (note.timeEnd - note.timeBegin >= 1.0e-6))
            continue;
        const auto frames = static_cast<std::size_t> (std::ceil ((note.timeEnd - note.timeBegin) / frameSeconds));
        if (note.bendBins.size() > frames)
            note.bendBins.resize (frames);
        if (marks != nullptr)
            (*marks)[kept] = (*marks)[i];
        if (kept != i)
            notes[kept] = std::move (note);
        ++kept;
    }
    notes.resize (kept);
    if (marks != nullptr)
        marks->resize (kept);
}
} // namespace tonescribe
