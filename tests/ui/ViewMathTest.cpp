#include "ui/ViewMath.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tonescribe;
using namespace tonescribe::view;

TEST (ViewMath, PlayheadFollowsTimeAtOneHundredPixelsPerSecond)
{
    struct Case
    {
        double position, duration, width, x;
    };
    for (const auto& c : { Case { 1.5, 30.0, 3000.0, 150.0 },   // the region is as wide as the source
                           Case { 1.0, 2.0, 592.0, 100.0 },     // a short source in a wider view
                           Case { 2.0, 2.0, 592.0, 200.0 },     // its end
                           Case { 5.0, 30.0, 1000.0, 166.667 }, // a view narrower than the source squeezes
                           Case { 40.0, 30.0, 3000.0, 3000.0 }, // kept inside the view
                           Case { -1.0, 30.0, 3000.0, 0.0 }, Case { 1.0, 0.0, 3000.0, 0.0 } }) // no source
        EXPECT_NEAR (playheadX (c.position, c.duration, c.width), c.x, 1e-3) << c.position << " of " << c.duration;
}

TEST (ViewMath, CentredViewStopsAtTheStart)
{
    EXPECT_EQ (centredViewX (100.0, 592), 0);
    EXPECT_EQ (centredViewX (296.0, 592), 0);
    EXPECT_EQ (centredViewX (1000.4, 592), 704);
    EXPECT_EQ (centredViewX (1000.0, 591), 705); // half width by integer division
}

TEST (ViewMath, SourceWidthIsOneHundredPixelsPerSecond)
{
    EXPECT_EQ (sourceWidthPixels (30 * 22050), 3000);
    EXPECT_EQ (sourceWidthPixels (2 * 22050), 200);
    EXPECT_EQ (sourceWidthPixels (0), 0);
    EXPECT_EQ (sourceWidthPixels (331), 2); // 1.501 pixels rounds up
}

TEST (ViewMath, TempoFieldLimitsAndRewritesItsText)
{
    struct Case
    {
        const char* text;
        double bpm;
        const char* rewritten;
    };
    for (const auto& c : { Case { "1000", 900.0, "900" }, Case { "120", 120.0, "120" }, Case { "98.25", 98.25, "98.25" },
                           Case { "0", 5.0, "5" }, Case { "123.4567", 123.4567, "123.45" }, Case { "007", 7.0, "7" },
                           Case { "120.", 120.0, "120" }, Case { ".5", 5.0, "5" } })
    {
        ASSERT_TRUE (tempoFromText (c.text).has_value()) << c.text;
        EXPECT_DOUBLE_EQ (*tempoFromText (c.text), c.bpm) << c.text;
        EXPECT_EQ (tempoFieldText (*tempoFromText (c.text)), c.rewritten) << c.text;
    }
    // Texts that are no number leave the tempo as it was.
    for (const auto* text : { "", ".", "1.2.3", "..", "12a", "-5" })
        EXPECT_FALSE (tempoFromText (text).has_value()) << text;
}

TEST (ViewMath, OnlyTheFiveLowerCaseExtensionsLoad)
{
    for (const auto* path : { "a.wav", "/x/b.aiff", "c.flac", "d e.mp3", "f.ogg" })
        EXPECT_TRUE (hasLoadableExtension (path)) << path;
    for (const auto* path : { "a.WAV", "a.Mp3", "a.aif", "a.wav.txt", "wav", "", "a.m4a" })
        EXPECT_FALSE (hasLoadableExtension (path)) << path;
}

TEST (ViewMath, BeatGridMarksEveryBeatAndThickensBarLines)
{
    // 120 bpm: a quarter is 0.5 s, 50 pixels. The bar started half a beat before the recording.
    const auto fourFour = beatGrid (120.0, 4, 4, 3.0, 3.5, 400.0f);
    ASSERT_EQ (fourFour.size(), 8u);
    EXPECT_FLOAT_EQ (fourFour[0].x, 25.0f);
    EXPECT_FALSE (fourFour[0].barLine);
    EXPECT_FLOAT_EQ (fourFour[3].x, 175.0f);
    EXPECT_TRUE (fourFour[3].barLine); // the fourth beat after the bar start is the next bar
    EXPECT_TRUE (fourFour[7].barLine);
    EXPECT_FALSE (fourFour[4].barLine);

    // 6/8: eighth-note beats, a bar every six of them (three quarters).
    const auto sixEight = beatGrid (120.0, 6, 8, 0.0, 0.0, 300.0f);
    ASSERT_EQ (sixEight.size(), 12u);
    EXPECT_FLOAT_EQ (sixEight[1].x, 25.0f);
    for (size_t i = 0; i < sixEight.size(); ++i)
        EXPECT_EQ (sixEight[i].barLine, i % 6 == 0) << i;

    // 2/2: half-note beats, a bar every two.
    const auto cutTime = beatGrid (120.0, 2, 2, 0.0, 0.0, 400.0f);
    ASSERT_EQ (cutTime.size(), 4u);
    EXPECT_TRUE (cutTime[0].barLine);
    EXPECT_FALSE (cutTime[1].barLine);
    EXPECT_TRUE (cutTime[2].barLine);

    EXPECT_TRUE (beatGrid (0.0, 4, 4, 0.0, 0.0, 400.0f).empty());
    EXPECT_TRUE (beatGrid (120.0, 0, 4, 0.0, 0.0, 400.0f).empty());
}

TEST (ViewMath, NoteRowsTileTheKeyboardWithoutOverlap)
{
    // A keyboard like the toolkit's: white keys 16 long, black keys 0.58 of that, centred on
    // the boundary between their white neighbours; positions from the bottom, from note 21.
    const float keyWidth = 16.0f;
    const auto keyStart = [keyWidth] (int note)
    {
        static constexpr float whiteIndex[] = { 0, 0.5f, 1, 1.5f, 2, 3, 3.5f, 4, 4.5f, 5, 5.5f, 6 };
        const auto octaveStart = [] (int n) { return (n / 12) * 7.0f; };
        const auto pos = [&] (int n)
        {
            const float index = octaveStart (n) + whiteIndex[n % 12];
            const bool black = ! isWhiteNote (n);
            return black ? (index + 0.5f) * keyWidth - keyWidth * 0.58f / 2.0f : index * keyWidth;
        };
        return pos (note) - pos (21);
    };
    const float height = 383.0f - 108.0f;

    for (int note = 21; note < 108; ++note)
    {
        const auto row = noteRow (note, height, keyStart, keyWidth);
        const auto above = noteRow (note + 1, height, keyStart, keyWidth);
        EXPECT_GT (row.height, 0.0f) << note;
        EXPECT_NEAR (above.top + above.height, row.top, 1e-3) << note << " meets " << note + 1;
    }
    // A black key's row is the black key itself.
    const auto cSharp = noteRow (61, height, keyStart, keyWidth);
    // C#4 starts 379.36 pixels above the bottom key and is 9.28 pixels wide.
    EXPECT_NEAR (cSharp.height, 9.28f, 1e-4);
    EXPECT_NEAR (cSharp.top, 275.0f - 379.36f - 9.28f, 1e-3);
    // The lowest row reaches the bottom of the lowest key.
    const auto lowest = noteRow (21, height, keyStart, keyWidth);
    EXPECT_NEAR (lowest.top + lowest.height, height, 1e-3);
}

TEST (ViewMath, TimeAndXConvertBothWaysAtAnyZoom)
{
    for (const double pps : { 0.5, 100.0, 1000.0, 2000.0 })
        for (const double t : { 0.0, 1.25, 1799.9 })
        {
            EXPECT_NEAR (timeOfX (xOfTime (t, pps), pps), t, 1e-9) << pps;
            EXPECT_NEAR (xOfTime (t, pps), t * pps, 1e-9);
        }
    EXPECT_EQ (timeOfX (50.0, 0.0), 0.0);
    EXPECT_EQ (sourceWidthPixels (30 * 22050, 1000.0), 30000);
    EXPECT_NEAR (playheadX (2.0, 30.0, 30000.0, 1000.0), 2000.0, 1e-9);
}

TEST (ViewMath, ZoomKeepsTheTimeUnderTheMouseAndStaysInsideTheTake)
{
    // A 150-second take in a 592-pixel view.
    const double duration = 150.0, view = 592.0;
    struct Case
    {
        double pps, scroll, factor, anchor;
    };
    for (const auto& c : { Case { 100.0, 20.0, 2.0, 300.0 }, Case { 100.0, 20.0, 0.5, 100.0 }, Case { 400.0, 60.0, 1.3, 0.0 },
                           Case { 400.0, 60.0, 1.3, 591.0 }, Case { 1000.0, 75.5, 1.25, 296.0 } })
    {
        const auto zoomed = zoomAt ({ c.pps, c.scroll }, c.factor, c.anchor, duration, view);
        EXPECT_NEAR (zoomed.pixelsPerSecond, c.pps * c.factor, 1e-9);
        const auto before = c.scroll + c.anchor / c.pps;
        const auto after = zoomed.scrollSeconds + c.anchor / zoomed.pixelsPerSecond;
        EXPECT_NEAR (after, before, 1e-9) << c.pps << " x " << c.factor << " at " << c.anchor;
    }

    // Out to the limit: the whole take on one screen, from its start.
    const auto whole = zoomAt ({ 100.0, 40.0 }, 1e-6, 300.0, duration, view);
    EXPECT_NEAR (whole.pixelsPerSecond, view / duration, 1e-9);
    EXPECT_EQ (whole.scrollSeconds, 0.0);
    // In to the limit.
    EXPECT_EQ (zoomAt ({ 1500.0, 40.0 }, 10.0, 0.0, duration, view).pixelsPerSecond, kMaxPixelsPerSecond);
    // Zooming out near the end keeps the view inside the take: its right edge at most the end.
    const auto nearEnd = zoomAt ({ 1000.0, 149.5 }, 0.5, 500.0, duration, view);
    EXPECT_LE (nearEnd.scrollSeconds + view / nearEnd.pixelsPerSecond, duration + 1e-9);
    // A short take fits at more than the default zoom; a take that is not there changes nothing.
    EXPECT_NEAR (limitPixelsPerSecond (100.0, 2.0, view), 296.0, 1e-9);
    EXPECT_EQ (limitPixelsPerSecond (100.0, 0.0, view), 100.0);
    EXPECT_EQ (limitPixelsPerSecond (std::numeric_limits<double>::quiet_NaN(), 150.0, view), 100.0);
    // One bar of 4/4 at 120 bpm across the view.
    EXPECT_NEAR (pixelsPerSecondForSpan (2.0, duration, view), 296.0, 1e-9);
    // A wheel notch zooms by about a quarter, in and out alike.
    EXPECT_NEAR (wheelZoomFactor (0.2) * wheelZoomFactor (-0.2), 1.0, 1e-12);
    EXPECT_GT (wheelZoomFactor (0.2), 1.2);
    EXPECT_LT (wheelZoomFactor (0.2), 1.3);
}

TEST (ViewMath, OverviewBoxShowsTheVisibleRangeAndItsDragScrolls)
{
    // A 300-second take in a 600-pixel strip: 2 pixels per second. The view shows 592 / 100 s.
    const TimeWindow window { 100.0, 30.0 };
    const auto box = overviewBox (window, 592.0, 300.0, 600.0);
    EXPECT_NEAR (box.start, 60.0, 1e-9);
    EXPECT_NEAR (box.length, 11.84, 1e-9);
    // Zoomed in far, the box keeps a size that can be grabbed; at the end it stays in the strip.
    const auto tiny = overviewBox ({ 2000.0, 299.9 }, 592.0, 300.0, 600.0);
    EXPECT_EQ (tiny.length, 6.0);
    EXPECT_LE (tiny.start + tiny.length, 600.0);
    // Zoomed out to the whole take, the box is the strip.
    const auto all = overviewBox ({ 592.0 / 300.0, 0.0 }, 592.0, 300.0, 600.0);
    EXPECT_NEAR (all.start, 0.0, 1e-9);
    EXPECT_NEAR (all.length, 600.0, 1e-9);

    // Dragging centres the box on the mouse, inside the take.
    EXPECT_NEAR (scrollForOverviewX (300.0, window, 592.0, 300.0, 600.0), 150.0 - 2.96, 1e-9);
    EXPECT_EQ (scrollForOverviewX (-50.0, window, 592.0, 300.0, 600.0), 0.0);
    EXPECT_NEAR (scrollForOverviewX (900.0, window, 592.0, 300.0, 600.0), 300.0 - 5.92, 1e-9);
    EXPECT_EQ (scrollForOverviewX (10.0, window, 592.0, 0.0, 600.0), 0.0);
}

TEST (ViewMath, RowsZoomWithinLimitsAndYFindsTheirNote)
{
    EXPECT_EQ (zoomKeyWidth (16.0f, 2.0), 32.0f);
    EXPECT_EQ (zoomKeyWidth (16.0f, 10.0), kMaxKeyWidth);
    EXPECT_EQ (zoomKeyWidth (16.0f, 0.1), kMinKeyWidth);
    EXPECT_NEAR (keyWidthOfRowHeight (rowHeightOfKeyWidth (20.0f)), 20.0f, 1e-5);
    EXPECT_EQ (keyWidthOfRowHeight (0.0), kDefaultKeyWidth); // 0: the view's own choice

    // Evenly spaced rows of 10 pixels from the bottom make the inverse easy to see.
    const auto keyStart = [] (int note) { return static_cast<float> ((note - 21) * 10); };
    const float height = 300.0f;
    for (int note = 22; note < 108; ++note)
    {
        const auto row = noteRow (note, height, keyStart, 10.0f);
        if (row.height <= 0.0f)
            continue;
        EXPECT_EQ (noteAtY (row.top + row.height / 2.0f, height, keyStart, 10.0f), note) << note;
        EXPECT_EQ (noteAtY (row.top, height, keyStart, 10.0f), note) << note;
    }
    EXPECT_EQ (noteAtY (height + 5.0f, height, keyStart, 10.0f), -1);
}

TEST (ViewMath, BeatGridCoversOnlyTheAskedRangeAndThinsWhenDense)
{
    // 120 bpm at 1000 pixels per second: a beat every 500 pixels; only 10,000..11,600 asked.
    const auto part = beatGrid (120.0, 4, 4, 0.0, 0.0, 11600.0f, 1000.0, 10000.0f);
    ASSERT_EQ (part.size(), 4u);
    EXPECT_FLOAT_EQ (part[0].x, 10000.0f);
    EXPECT_TRUE (part[0].barLine); // beat 20 starts bar 6
    EXPECT_FALSE (part[1].barLine);
    // At 2 pixels per second a beat is 1 pixel: only the bars (4 pixels apart) stay.
    const auto dense = beatGrid (120.0, 4, 4, 0.0, 0.0, 400.0f, 2.0);
    ASSERT_EQ (dense.size(), 100u);
    for (const auto& line : dense)
        EXPECT_TRUE (line.barLine);
    EXPECT_TRUE (beatGrid (120.0, 4, 4, 0.0, 0.0, 400.0f, 0.5).empty());
}
