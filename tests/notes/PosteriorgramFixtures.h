#pragma once

#include "notes/NoteEvent.h"
#include "notes/Posteriorgram.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tonescribe::test
{
inline constexpr int kKeys = 88;
inline constexpr int kBins = 264;

inline Posteriorgram zeros (int frames, int columns = kKeys)
{
    return Posteriorgram (static_cast<std::size_t> (frames), std::vector<float> (static_cast<std::size_t> (columns), 0.0f));
}

/** Sets column `column` to `value` on frames first..last, both included. */
inline void fill (Posteriorgram& matrix, int column, int first, int last, float value)
{
    for (int f = first; f <= last; ++f)
        matrix[static_cast<std::size_t> (f)][static_cast<std::size_t> (column)] = value;
}

inline void set (Posteriorgram& matrix, int frame, int column, float value)
{
    matrix[static_cast<std::size_t> (frame)][static_cast<std::size_t> (column)] = value;
}

/** An event as the builder would make it, with times distinct from the frames' so copies can be traced. */
inline NoteEvent event (int frameBegin, int frameEnd, int midiNote, std::vector<std::int32_t> bends = {})
{
    NoteEvent e;
    e.frameBegin = frameBegin;
    e.frameEnd = frameEnd;
    e.midiNote = midiNote;
    e.timeBegin = frameBegin + 0.25;
    e.timeEnd = frameEnd + 0.25;
    e.amplitude = 0.5;
    e.bendBins = std::move (bends);
    return e;
}
} // namespace tonescribe::test
