#include "notes/NoteEventBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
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
        { "fall over two frames", { 0.0f, 0.0f, 0.8f, 0.8f, 0.0f, 0.4f }, { 0.2f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }, { 0.2f, 0.0f, 0.2f, 0.0f, 0.0f, 0.0f } },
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

TEST (DeriveOnsetMap, NoFramesGiveAnEmptyMap)
{
    EXPECT_TRUE (deriveOnsetMap ({}, {}).empty());
}
} // namespace
} // namespace tonescribe
