#include "PosteriorgramFixtures.h"

#include "notes/NoteEventBuilder.h"
#include "notes/PitchBendTable.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace tonescribe
{
namespace
{
using test::event;
using test::kBins;
using test::kKeys;

PitchBendTable tableOf (const Posteriorgram& contour)
{
    PitchBendTable table (contour.size() * static_cast<std::size_t> (kKeys));
    for (std::size_t f = 0; f < contour.size(); ++f)
        pitchBendsOfRow (contour[f].data(), table.data() + f * static_cast<std::size_t> (kKeys));
    return table;
}

// The table gives every key on every frame the bend of the contour rows themselves: random rows with
// repeated values (equal scores), silent rows and stretches of zeros, keys at both clipped ends,
// NaN, infinity and a row of negative values.
TEST (PitchBendTable, GivesTheBendsOfTheContourRows)
{
    constexpr int frames = 60;
    auto contour = test::zeros (frames, kBins);
    unsigned state = 4242u;
    for (int f = 0; f < frames; ++f)
    {
        if (f % 10 == 3)
            continue; // a silent row
        for (int b = 0; b < kBins; ++b)
        {
            state = state * 1664525u + 1013904223u;
            const auto level = static_cast<int> ((state >> 16) % 12);
            // Few distinct values, so that equal scores occur; a third of the bins stay 0.
            test::set (contour, f, b, level < 4 ? 0.0f : static_cast<float> (level) / 16.0f);
        }
    }

    // NaN scores nothing, in the table as in the scan; infinity wins its windows; a row below 0
    // leaves every key at its window's first bin.
    test::set (contour, 5, 30, std::numeric_limits<float>::quiet_NaN());
    test::set (contour, 7, 0, std::numeric_limits<float>::quiet_NaN());
    test::set (contour, 8, 263, std::numeric_limits<float>::infinity());
    for (int b = 0; b < kBins; ++b)
        test::set (contour, 9, b, -0.5f);

    std::vector<NoteEvent> events;
    for (int key = 0; key < kKeys; ++key)
        events.push_back (event (key % 7, frames - key % 5, key + 21, { 99 }));
    events.push_back (event (10, 10, 60, { 1 })); // no frames: no bends

    const auto expected = attachPitchBends (events, contour);
    const auto actual = attachPitchBends (events, tableOf (contour));
    ASSERT_EQ (actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (actual[i].bendBins, expected[i].bendBins) << "note " << expected[i].midiNote;
    EXPECT_TRUE (actual.back().bendBins.empty());
}
} // namespace
} // namespace tonescribe
