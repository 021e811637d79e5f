#include "notes/NoteEventBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace tonescribe
{
namespace
{
/** One key over a few frames: columns of width 1 are enough for the map. */
Posteriorgram column (const std::vector<float>& values)
{
    Posteriorgram m;
    for (float v : values)
        m.push_back ({ v });
    return m;
}

struct OnsetMapCase
{
    std::string name;
    std::vector<float> notes;
    std::vector<float> onsets;
    std::vector<float> expected;
};

TEST (DeriveOnsetMap, RisesAreScaledToTheLargestOnsetAndNeverBelowTheOnsets)
{
    const std::vector<OnsetMapCase> cases = {
        // Frame 2 rises 0.6 over one frame but only 0.2 over two: 0.2 is the largest rise,
        // scaled to maxOnset 0.4. Frame 3 keeps its own onset.
        { "smaller of the two rises", { 0.5f, 0.1f, 0.7f, 0.7f }, { 0.0f, 0.0f, 0.0f, 0.4f }, { 0.0f, 0.0f, 0.4f, 0.4f } },
        // Frames 0 and 1 count only rises of at least 1 over both lags; the 0.9 at frame 1
        // is no rise, which leaves none at all.
        { "full rise at frame 0", { 1.0f, 1.0f, 1.0f }, { 0.5f, 0.0f, 0.0f }, { 0.5f, 0.0f, 0.0f } },
        { "partial rise at frame 1", { 0.0f, 0.9f, 0.9f, 0.0f }, { 0.0f, 0.0f, 0.3f, 0.0f }, { 0.0f, 0.0f, 0.3f, 0.0f } },
        // The rise at frame 6 is half the largest one.
        { "rises scaled down",
          { 0.0f, 0.0f, 0.8f, 0.8f, 0.0f, 0.0f, 0.4f },
          { 0.2f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
          { 0.2f, 0.0f, 0.2f, 0.0f, 0.0f, 0.0f, 0.1f } },
        // At frame 5 the fall over two frames cancels the rise over one.
        { "fall over two frames",
          { 0.0f, 0.0f, 0.8f, 0.8f, 0.0f, 0.4f },
          { 0.2f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
          { 0.2f, 0.0f, 0.2f, 0.0f, 0.0f, 0.0f } },
        // No positive rise anywhere: the rise part is 0 and the map is the onset posteriorgram.
        { "all zero notes", { 0.0f, 0.0f, 0.0f, 0.0f }, { 0.2f, 0.7f, 0.1f, 0.0f }, { 0.2f, 0.7f, 0.1f, 0.0f } },
        { "only falling notes", { 0.9f, 0.6f, 0.3f }, { 0.3f, 0.1f, 0.0f }, { 0.3f, 0.1f, 0.0f } },
        { "two frames", { 0.4f, 0.8f }, { 0.6f, 0.0f }, { 0.6f, 0.0f } },
        { "all zero", { 0.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f } },
    };

    for (const auto& c : cases)
    {
        const auto map = deriveOnsetMap (column (c.onsets), column (c.notes));
        ASSERT_EQ (map.size(), c.expected.size()) << c.name;
        for (std::size_t f = 0; f < map.size(); ++f)
        {
            ASSERT_EQ (map[f].size(), 1u) << c.name;
            EXPECT_TRUE (std::isfinite (map[f][0])) << c.name << " frame " << f;
            EXPECT_FLOAT_EQ (map[f][0], c.expected[f]) << c.name << " frame " << f;
        }
    }
}

TEST (DeriveOnsetMap, MaximaAreTakenOverAllKeys)
{
    // Key 0 holds the largest rise (0.8 at frame 2), key 1 the largest onset (0.5) and a rise of 0.4.
    const Posteriorgram notes = { { 0.0f, 0.0f }, { 0.0f, 0.0f }, { 0.8f, 0.4f } };
    const Posteriorgram onsets = { { 0.0f, 0.0f }, { 0.0f, 0.5f }, { 0.0f, 0.0f } };
    const auto map = deriveOnsetMap (onsets, notes);
    EXPECT_FLOAT_EQ (map[2][0], 0.5f);
    EXPECT_FLOAT_EQ (map[2][1], 0.25f);
    EXPECT_FLOAT_EQ (map[1][1], 0.5f);
}

/** The map as its definition reads: a matrix of ones lowered in a sweep at lag 1, then one at lag 2. */
Posteriorgram twoSweepOnsetMap (const Posteriorgram& onsets, const Posteriorgram& notes)
{
    const auto numFrames = notes.size();
    const auto numColumns = notes[0].size();
    Posteriorgram derived (numFrames, std::vector<float> (numColumns, 1.0f));
    float maxRise = 0.0f, maxOnset = 0.0f;
    for (std::size_t lag = 1; lag <= 2; ++lag)
        for (std::size_t f = 0; f < numFrames; ++f)
            for (std::size_t n = 0; n < numColumns; ++n)
            {
                const float d = notes[f][n] - (f >= lag ? notes[f - lag][n] : 0.0f);
                float& cell = derived[f][n];
                if (cell > d)
                    cell = (f < 2 || d < 0.0f) ? 0.0f : d;
                if (lag == 2)
                {
                    maxRise = std::max (maxRise, cell);
                    maxOnset = std::max (maxOnset, onsets[f][n]);
                }
            }
    for (std::size_t f = 0; f < numFrames; ++f)
        for (std::size_t n = 0; n < numColumns; ++n)
        {
            const float scaled = maxRise > 0.0f ? maxOnset * derived[f][n] / maxRise : 0.0f;
            derived[f][n] = onsets[f][n] > scaled ? onsets[f][n] : scaled;
        }
    return derived;
}

// The one-sweep map equals the two sweeps bit for bit: values on a coarse grid give equal
// neighbours, full rises and zeros; fine values give every rounding.
TEST (DeriveOnsetMap, EqualsTheTwoSweepsOfItsDefinition)
{
    std::mt19937 random (5);
    for (const int steps : { 4, 1 << 20 })
    {
        SCOPED_TRACE (steps);
        std::uniform_int_distribution<int> level (0, steps);
        Posteriorgram notes (300, std::vector<float> (88)), onsets (300, std::vector<float> (88));
        for (std::size_t f = 0; f < notes.size(); ++f)
            for (std::size_t n = 0; n < 88; ++n)
            {
                notes[f][n] = static_cast<float> (level (random)) / static_cast<float> (steps);
                onsets[f][n] = 0.5f * static_cast<float> (level (random)) / static_cast<float> (steps);
            }
        const auto expected = twoSweepOnsetMap (onsets, notes);
        const auto map = deriveOnsetMap (onsets, notes);
        ASSERT_EQ (map.size(), expected.size());
        int differing = 0;
        for (std::size_t f = 0; f < map.size(); ++f)
            for (std::size_t n = 0; n < 88; ++n)
                differing += map[f][n] != expected[f][n] ? 1 : 0;
        EXPECT_EQ (differing, 0);
    }
}

TEST (DeriveOnsetMap, NoFramesGiveAnEmptyMap)
{
    EXPECT_TRUE (deriveOnsetMap ({}, {}).empty());
}
} // namespace
} // namespace tonescribe
