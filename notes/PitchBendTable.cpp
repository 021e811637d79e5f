#include "PitchBendTable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__) || defined(_M_X64)
namespace
{
/** Window lanes of a key: 51 bins, rounded up to whole vectors of four. */
constexpr int kWindowLanes = 52;

/** offsetWeights() with a zero weight in the last lane. */
const std::array<float, kWindowLanes>& laneWeights()
{
    static const auto weights = []
    {
        std::array<float, kWindowLanes> table {};
        std::copy (offsetWeights().begin(), offsetWeights().end(), table.begin());
        return table;
    }();
    return weights;
}
} // namespace

void pitchBendsOfRow (const float* contourRow, std::int8_t* offsets) noexcept
{
    // bendOffset() for every key, four bins at a time. The row lies between kReach zeros on
    // either side (and one vector more), so that every window is whole: the bins outside the row
    // score 0, which neither wins nor ties a score above 0. A score is the same product as in
    // bendOffset(); the largest one ignores NaN (maxps takes its second operand when the first is
    // NaN), and the winner is the first bin that equals it, as the one-pass scan keeps the first
    // of equal scores. Without a score above 0 the scan's answer is the window's first bin.
    alignas (16) std::array<float, kReach + kRowBins + kReach + 4> padded {};
    std::copy_n (contourRow, kRowBins, padded.begin() + kReach);
    const auto& weights = laneWeights();
    alignas (16) std::array<float, kWindowLanes> scores;
    for (int key = 0; key < kKeys; ++key)
    {
        const int c = 3 * key;
        const float* window = padded.data() + c;
        __m128 best = _mm_setzero_ps();
        for (int lane = 0; lane < kWindowLanes; lane += 4)
        {
            const __m128 score = _mm_mul_ps (_mm_loadu_ps (weights.data() + lane), _mm_loadu_ps (window + lane));
            _mm_store_ps (scores.data() + lane, score);
            best = _mm_max_ps (score, best);
        }
        best = _mm_max_ps (best, _mm_shuffle_ps (best, best, _MM_SHUFFLE (1, 0, 3, 2)));
        best = _mm_max_ps (best, _mm_shuffle_ps (best, best, _MM_SHUFFLE (2, 3, 0, 1)));
        const float largest = _mm_cvtss_f32 (best);

        int offset = (c > kReach ? c - kReach : 0) - c;
        if (largest > 0.0f)
        {
            const __m128 target = _mm_set1_ps (largest);
            for (int lane = 0; lane < kWindowLanes; lane += 4)
                if (const int equal = _mm_movemask_ps (_mm_cmpeq_ps (_mm_load_ps (scores.data() + lane), target)); equal != 0)
                {
                    int first = 0;
                    while ((equal & (1 << first)) == 0)
                        ++first;
                    offset = lane + first - kReach;
                    break;
                }
        }
        offsets[key] = static_cast<std::int8_t> (offset);
    }
}
#else
void pitchBendsOfRow (const float* contourRow, std::int8_t* offsets) noexcept
{
    for (int key = 0; key < kKeys; ++key)
        offsets[key] = static_cast<std::int8_t> (bendOffset (contourRow, kRowBins, key));
}
#endif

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
