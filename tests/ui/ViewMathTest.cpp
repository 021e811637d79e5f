#include "ui/ViewMath.h"

#include <gtest/gtest.h>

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
                           Case { "0", 5.0, "5" }, Case { "", 5.0, "5" }, Case { ".", 5.0, "5" }, Case { "1.2.3", 5.0, "5" },
                           Case { "123.4567", 123.4567, "123.45" }, Case { "007", 7.0, "7" } })
    {
        EXPECT_DOUBLE_EQ (tempoFromText (c.text), c.bpm) << c.text;
        EXPECT_EQ (tempoFieldText (tempoFromText (c.text)), c.rewritten) << c.text;
    }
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
