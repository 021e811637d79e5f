#include "PitchBendTable.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace tonescribe
{
namespace
{
constexpr int kRowBins = 264;
constexpr int kKeys = 88;
// Half-width of the bend search window in contour bins, and the Gaussian's 2 sigma^2 (sigma = 5 bins).
constexpr int kReach = 25;
constexpr double kSpread = 50.0;

/** The Gaussian weight of each offset -25..25 from the key's bin. */
const std::array<float, 2 * kReach + 1>& offsetWeights()
{
    static const auto weights = []
    {
        std::array<float, 2 * kReach + 1> table {};
        for (int offset = -kReach; offset <= kReach; ++offset)
        {
            const auto distance = static_cast<float> (offset);
            const float square = distance * distance;
            table[static_cast<std::size_t> (offset + kReach)] =
                static_cast<float> (std::exp (-static_cast<double> (square) / kSpread));
        }
        return table;
    }();
    return weights;
}
} // namespace

int bendOffset (const float* contourRow, int numBins, int key) noexcept
{
    const auto& weights = offsetWeights();
    // The window of bins c - 25 .. c + 25 clipped to the row; the first of equal scores wins,
    // and bin `first` when nothing scores above 0.
    const int c = 3 * key;
    const int first = c > kReach ? c - kReach : 0;
    const int last = c + kReach + 1 < numBins ? c + kReach + 1 : numBins;
    int winner = first;
    float best = 0.0f;
    for (int bin = first; bin < last; ++bin)
    {
        const float score = weights[static_cast<std::size_t> (bin - c + kReach)] * contourRow[bin];
        if (score > best)
        {
            best = score;
            winner = bin;
        }
    }
    return winner - c;
}

void pitchBendsOfRow (const float* contourRow, std::int8_t* offsets) noexcept
{
    for (int key = 0; key < kKeys; ++key)
        offsets[key] = static_cast<std::int8_t> (bendOffset (contourRow, kRowBins, key));
}

std::vector<NoteEvent> attachPitchBends (std::vector<NoteEvent> events, const PitchBendTable& table)
{
    for (auto& event : events)
    {
        event.bendBins.clear();
        if (event.frameEnd <= event.frameBegin)
            continue;
        const auto key = static_cast<std::size_t> (event.midiNote - 21);
        event.bendBins.reserve (static_cast<std::size_t> (event.frameEnd - event.frameBegin));
        for (int f = event.frameBegin; f < event.frameEnd; ++f)
            event.bendBins.push_back (table[static_cast<std::size_t> (f) * kKeys + key]);
    }
    return events;
}
} // namespace tonescribe
