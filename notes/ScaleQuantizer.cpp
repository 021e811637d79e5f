#include "ScaleQuantizer.h"

#include <algorithm>
#include <stdexcept>

namespace tonescribe
{
namespace
{
using ScaleOffsets = std::array<int, 7>;

// Semitones above the root, for "Major" and "Minor" in that order.
constexpr std::array<ScaleOffsets, 2> kScaleOffsets { ScaleOffsets { 0, 2, 4, 5, 7, 9, 11 },
                                                      ScaleOffsets { 0, 2, 3, 5, 7, 8, 10 } };

constexpr int kLowestAdjustable = 21;
// 107 steps down rather than up to 108 so that an adjusted note stays on the keyboard's top B.
constexpr int kHighestAdjustable = 107;

bool isInScale (int midiNote, int rootPitchClass, const ScaleOffsets& offsets)
{
    const int pitchClass = midiNote % 12;
    return std::any_of (offsets.begin(), offsets.end(),
                        [&] (int offset) { return (rootPitchClass + offset) % 12 == pitchClass; });
}

/** The neighbour that the summed bends point to, turning back at the keyboard's ends. */
int preferredNeighbour (const NoteEvent& event)
{
    std::int32_t bendSum = 0;
    for (const auto bins : event.bendBins)
        bendSum += bins;

    if (bendSum >= 0)
        return event.midiNote < kHighestAdjustable ? event.midiNote + 1 : event.midiNote - 1;
    return event.midiNote > kLowestAdjustable ? event.midiNote - 1 : event.midiNote + 1;
}
} // namespace

std::vector<NoteEvent> applyNoteOptions (const NoteOptions& options, const std::vector<NoteEvent>& events)
{
    const int lowest = options.lowestNote.load();
    const int highest = options.highestNote.load();
    const int rootPitchClass = (options.keyRoot.load() + 9) % 12;
    const int scaleKind = options.scaleKind.load();
    const bool removeOutOfScale = options.snapMode.load() == 1;

    const ScaleOffsets* offsets = scaleKind == 0 ? nullptr : &kScaleOffsets.at (static_cast<std::size_t> (scaleKind - 1));

    std::vector<NoteEvent> result;
    result.reserve (events.size());

    for (const auto& event : events)
    {
        if (event.midiNote < lowest || event.midiNote > highest)
            continue;

        if (offsets == nullptr || isInScale (event.midiNote, rootPitchClass, *offsets))
        {
            result.push_back (event);
            continue;
        }

        if (removeOutOfScale)
            continue;

        // Both neighbours of an out-of-scale note are in the scale. The range is a hard limit:
        // when the preferred one leaves it, the other one is taken; when both do (a range of
        // this one note), the note is dropped as removing would.
        const int preferred = preferredNeighbour (event);
        const int other = 2 * event.midiNote - preferred;
        const auto inRange = [&] (int note) { return note >= lowest && note <= highest; };
        if (! inRange (preferred) && ! inRange (other))
            continue;

        result.push_back (event);
        result.back().midiNote = inRange (preferred) ? preferred : other;
    }
    return result;
}

std::string midiNoteName (int midiNote)
{
    // The positive remainder keeps the table index valid for notes below 0 as well.
    const int rootIndex = ((midiNote + 3) % 12 + 12) % 12;
    // For 60 the index is 63 % 12 = 3, "C", and the octave 60 / 12 - 1 = 4.
    return std::string (ROOT_NAMES[static_cast<std::size_t> (rootIndex)]) + std::to_string (midiNote / 12 - 1);
}
} // namespace tonescribe
