#pragma once

#include <vector>

namespace tonescribe
{
/** One row per frame: 264 contour bins (three per semitone from MIDI 21), or 88 note or onset bins (MIDI 21..108). */
using Posteriorgram = std::vector<std::vector<float>>;
} // namespace tonescribe
