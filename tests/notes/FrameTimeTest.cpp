/*
 * Checks the conversion from frames to seconds with exact equality: frame n starts at n * 256 /
 * 22050 s, multiplied before dividing, as another order could round differently.
 */
#include "notes/FrameTime.h"

#include <gtest/gtest.h>

namespace tonescribe
{
namespace
{
TEST (FrameTime, FrameStartsAreExactQuotientsOfIntegerProducts)
{
    struct Case
    {
        std::int64_t frame;
        double seconds;
    };
    // 9,000,000 frames (about 29 hours) overflows a 32-bit product.
    const Case cases[] = { { 0, 0.0 }, { 1, 256.0 / 22050.0 }, { 87, 22272.0 / 22050.0 }, { 9000000, 2304000000.0 / 22050.0 } };
    for (const auto& c : cases)
        EXPECT_EQ (frameToSeconds (c.frame), c.seconds) << c.frame;
}
} // namespace
} // namespace tonescribe
