#include "notes/HostPositionKeeper.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tonescribe
{
namespace
{
constexpr double kRate = 48000.0;
/** At 120 bpm a block of 12000 samples is half a quarter note. */
constexpr int kBlock = 12000;

HostPosition playing (double ppq, std::optional<double> barStart, bool isPlaying = true)
{
    HostPosition position;
    position.bpm = 120.0;
    position.timeSignature = std::pair<std::int32_t, std::int32_t> { 3, 4 };
    position.ppqPosition = ppq;
    position.ppqPositionOfLastBarStart = barStart;
    position.isPlaying = isPlaying;
    return position;
}

struct KeeperCase
{
    std::string name;
    /** What the host reports for each block (none: nothing). */
    std::vector<std::optional<HostPosition>> reports;
    /** Expected quarter-note position and bar start at each block's start (none: no position). */
    std::vector<std::optional<std::pair<double, double>>> expected;
};

TEST (HostPositionKeeper, FillsTheGapsAHostLeaves)
{
    const std::optional<HostPosition> none;
    const std::vector<KeeperCase> cases {
        // A host that reports every block passes through unchanged.
        { "EveryBlock",
          { playing (1.0, 0.0), playing (1.5, 0.0), playing (2.0, 0.0) },
          { { { 1.0, 0.0 } }, { { 1.5, 0.0 } }, { { 2.0, 0.0 } } } },
        // Reported once, then nothing: moved on by each block, the bar start by whole bars.
        { "OnlyOnChange",
          { playing (2.0, 0.0), none, none, none },
          { { { 2.0, 0.0 } }, { { 2.5, 0.0 } }, { { 3.0, 3.0 } }, { { 3.5, 3.0 } } } },
        // No bar start (LV2): derived from the position and the time signature, bars from 0.
        { "NoBarStart", { playing (7.25, std::nullopt), none }, { { { 7.25, 6.0 } }, { { 7.75, 6.0 } } } },
        // A stopped transport stays where it is.
        { "Stopped", { playing (4.0, 3.0, false), none, none }, { { { 4.0, 3.0 } }, { { 4.0, 3.0 } }, { { 4.0, 3.0 } } } },
        // The host's next report wins over the kept one (a jump of the transport).
        { "Relocated",
          { playing (2.0, 0.0), none, playing (30.0, std::nullopt) },
          { { { 2.0, 0.0 } }, { { 2.5, 0.0 } }, { { 30.0, 30.0 } } } },
        // A host that never reports gives no position.
        { "Never", { none, none }, { std::nullopt, std::nullopt } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostPositionKeeper keeper;
        for (std::size_t block = 0; block < c.reports.size(); ++block)
        {
            const auto position = keeper.next (c.reports[block], kBlock, kRate);
            ASSERT_EQ (position.has_value(), c.expected[block].has_value()) << block;
            if (! position)
                continue;
            EXPECT_NEAR (*position->ppqPosition, c.expected[block]->first, 1.0e-9) << block;
            EXPECT_NEAR (*position->ppqPositionOfLastBarStart, c.expected[block]->second, 1.0e-9) << block;
            EXPECT_EQ (*position->bpm, 120.0);
        }
    }
}

TEST (HostPositionKeeper, BarStartOfAPosition)
{
    struct Case
    {
        double ppq;
        int numerator, denominator;
        double barStart;
    };
    // 3/4 bars of 3 quarters, 6/8 bars of 3, 7/8 of 3.5; a position a rounding error short of a bar line is on it.
    for (const auto& c : { Case { 7.25, 3, 4, 6.0 }, Case { 5.999999999999, 3, 4, 6.0 }, Case { 2.9, 6, 8, 0.0 },
                           Case { 8.0, 7, 8, 7.0 }, Case { 0.0, 4, 4, 0.0 } })
        EXPECT_NEAR (barStartForPosition (c.ppq, c.numerator, c.denominator), c.barStart, 1.0e-9) << c.ppq;
}
} // namespace
} // namespace tonescribe
