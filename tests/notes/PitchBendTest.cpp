/*
 * Lights a few bins of an otherwise zero contour, so that the winning bin is known in advance, and
 * checks the bend that attachPitchBends reports as that bin minus the note's own bin. The table of
 * cases covers the choice within a single frame. The second test covers which frames a note takes
 * its bends from and what stays untouched.
 */
#include "PosteriorgramFixtures.h"

#include "notes/NoteEventBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tonescribe
{
namespace
{
using test::event;
using test::set;
using test::zeros;

struct BendCase
{
    std::string name;
    int midiNote;
    std::vector<std::pair<int, float>> litBins;
    int expectedBend;
};

// The note's own bin is 3 * (midiNote - 21): 0 for 21, 117 for 60, 261 for 108.
TEST (AttachPitchBends, StrongestWeightedBinNearTheNote)
{
    // The window reaches 25 bins to each side, 92 to 142 for note 60, and is clipped to bins 0 to
    // 263. With no score its first bin wins: that gives -25 for note 60, but 0 for note 21, whose
    // window starts at its own bin.
    const std::vector<BendCase> cases = {
        { "own bin", 60, { { 117, 1.0f } }, 0 },
        { "one semitone up", 60, { { 120, 1.0f } }, 3 },
        { "lowest bin of the window", 60, { { 92, 1.0f } }, -25 },
        { "highest bin of the window", 60, { { 142, 1.0f } }, 25 },
        { "outside the window nothing scores and the first bin wins", 60, { { 143, 1.0f } }, -25 },
        { "silent contour", 60, {}, -25 },
        { "a near bin beats a stronger far one", 60, { { 118, 0.5f }, { 127, 1.0f } }, 1 },
        { "a far bin wins when it is strong enough", 60, { { 118, 0.1f }, { 127, 1.0f } }, 10 },
        { "equal scores go to the lower bin", 60, { { 115, 0.7f }, { 119, 0.7f } }, -2 },
        { "note 21: window clipped at bin 0", 21, { { 0, 1.0f } }, 0 },
        { "note 21: highest bin", 21, { { 25, 1.0f } }, 25 },
        { "note 21: beyond the window", 21, { { 26, 1.0f } }, 0 },
        { "note 21: the Gaussian stays centred on bin 0", 21, { { 0, 0.5f }, { 5, 0.6f } }, 0 },
        { "note 108: window clipped at bin 263", 108, { { 263, 1.0f } }, 2 },
        { "note 108: lowest bin", 108, { { 236, 1.0f } }, -25 },
        { "note 108: beyond the window", 108, { { 235, 1.0f } }, -25 },
        { "note 108: own bin", 108, { { 261, 1.0f } }, 0 },
    };

    for (const auto& c : cases)
    {
        auto contour = zeros (1, test::kBins);
        for (const auto& [bin, value] : c.litBins)
            set (contour, 0, bin, value);
        const auto events = attachPitchBends ({ event (0, 1, c.midiNote) }, contour);
        ASSERT_EQ (events.size(), 1u) << c.name;
        EXPECT_EQ (events[0].bendBins, std::vector<std::int32_t> { c.expectedBend }) << c.name;
    }
}

TEST (AttachPitchBends, OneBendPerFrameOfEachNoteReplacingOldOnes)
{
    auto contour = zeros (6, test::kBins);
    // Only frames 2 to 4 belong to the first note: 117, 121 and 110 less 117 give 0, 4 and -7. A
    // wrongly included neighbour would show as 83.
    const int litPerFrame[] = { 200, 200, 117, 121, 110, 200 };
    for (int f = 0; f < 6; ++f)
        set (contour, f, litPerFrame[f], 1.0f);

    // Five old bends on a three-frame note show that the list is replaced, not overwritten in
    // place.
    const auto events = attachPitchBends ({ event (2, 5, 60, { 9, 9, 9, 9, 9 }), event (4, 4, 60) }, contour);
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].bendBins, (std::vector<std::int32_t> { 0, 4, -7 }));
    EXPECT_EQ (events[0].frameBegin, 2);
    EXPECT_EQ (events[0].frameEnd, 5);
    EXPECT_EQ (events[0].timeEnd, 5.25);
    EXPECT_TRUE (events[1].bendBins.empty());
}
} // namespace
} // namespace tonescribe
