/*
 * Checks how buildNoteEvents turns the note, onset and contour maps into notes, using small maps
 * with cells set by hand. The onset pass starts notes at onset peaks, taking later frames and
 * higher columns first, and follows the note map forward; the left-over pass then grows notes both
 * ways from the strongest unclaimed cells. Both passes clear cells they have used and their
 * neighbours, so what is claimed first shapes what comes later. A table case is a setUp function
 * that fills a fresh Scene and adjusts the parameters, plus the events expected from it.
 */
#include "PosteriorgramFixtures.h"

#include "notes/FrameTime.h"
#include "notes/NoteEventBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace tonescribe
{
namespace
{
using test::fill;
using test::set;
using test::zeros;

constexpr int kFrames = 40;

struct Scene
{
    Posteriorgram notes = zeros (kFrames);
    Posteriorgram onsets = zeros (kFrames);
    Posteriorgram contour = zeros (kFrames, test::kBins);
};

/** Thresholds at 0.5, short gaps and notes, onsets taken as given, one pass, no bends. */
NoteBuilderParams firstPassParams()
{
    NoteBuilderParams params;
    params.onsetThreshold = 0.5f;
    params.frameThreshold = 0.5f;
    // A note must be longer than this, not just equal to it: 2 frames are dropped, 3 are kept.
    params.minNoteFrames = 2;
    params.deriveOnsets = false;
    params.secondPass = false;
    params.bendMode = 0;
    params.gapToleranceFrames = 3;
    return params;
}

struct Expected
{
    int frameBegin;
    int frameEnd;
    int midiNote;
    double amplitude;
};

struct PassCase
{
    std::string name;
    std::function<void (Scene&, NoteBuilderParams&)> setUp;
    std::vector<Expected> expected;
};

void expectEvents (const std::vector<NoteEvent>& events, const std::vector<Expected>& expected, const std::string& name)
{
    // A wrong count ends this comparison before the loop can index past the shorter list; runCases
    // still goes on to its next case.
    ASSERT_EQ (events.size(), expected.size()) << name;
    // Compared by index, so the order counts too: by begin, and for equal begins by end, whichever
    // note was claimed first.
    for (std::size_t i = 0; i < events.size(); ++i)
    {
        SCOPED_TRACE (name + ", event " + std::to_string (i));
        EXPECT_EQ (events[i].frameBegin, expected[i].frameBegin);
        EXPECT_EQ (events[i].frameEnd, expected[i].frameEnd);
        EXPECT_EQ (events[i].midiNote, expected[i].midiNote);
        EXPECT_NEAR (events[i].amplitude, expected[i].amplitude, 1e-6);
        EXPECT_EQ (events[i].timeBegin, frameToSeconds (expected[i].frameBegin));
        EXPECT_EQ (events[i].timeEnd, frameToSeconds (expected[i].frameEnd));
        EXPECT_TRUE (events[i].bendBins.empty());
    }
}

void runCases (const std::vector<PassCase>& cases, NoteBuilderParams (*baseParams)())
{
    for (const auto& c : cases)
    {
        Scene scene;
        auto params = baseParams();
        c.setUp (scene, params);
        expectEvents (buildNoteEvents (scene.notes, scene.onsets, scene.contour, params), c.expected, c.name);
    }
}

// Column 40 is MIDI note 61.
TEST (OnsetPass, LengthsGapsAndPeaks)
{
    // Mind the argument order in the cases: fill takes the column and then an inclusive range of
    // frames, whereas set takes the frame and then the column.
    const std::vector<PassCase> cases = {
        { "exactly minNoteFrames frames is dropped",
          [] (Scene& s, NoteBuilderParams& p)
          {
              p.minNoteFrames = 11;
              set (s.onsets, 5, 40, 0.9f);
              fill (s.notes, 40, 5, 15, 0.8f);
          },
          {} },
        { "one frame more than minNoteFrames is kept",
          [] (Scene& s, NoteBuilderParams& p)
          {
              p.minNoteFrames = 11;
              set (s.onsets, 5, 40, 0.9f);
              fill (s.notes, 40, 5, 16, 0.8f);
          },
          { { 5, 17, 61, 0.8f } } },
        { "three frames with minNoteFrames 3 is dropped",
          [] (Scene& s, NoteBuilderParams& p)
          {
              p.minNoteFrames = 3;
              set (s.onsets, 5, 40, 0.9f);
              fill (s.notes, 40, 5, 7, 0.8f);
          },
          {} },
        { "four frames with minNoteFrames 3 is kept",
          [] (Scene& s, NoteBuilderParams& p)
          {
              p.minNoteFrames = 3;
              set (s.onsets, 5, 40, 0.9f);
              fill (s.notes, 40, 5, 8, 0.8f);
          },
          { { 5, 9, 61, 0.8f } } },
        { "a peak followed at once by a full gap is a one-frame note",
          [] (Scene& s, NoteBuilderParams& p)
          {
              p.minNoteFrames = 0;
              set (s.onsets, 5, 40, 0.9f);
              set (s.notes, 5, 40, 0.8f);
          },
          { { 5, 6, 61, 0.8f } } },
        { "a gap shorter than the tolerance is bridged and averaged in",
          [] (Scene& s, NoteBuilderParams&)
          {
              set (s.onsets, 5, 40, 0.9f);
              fill (s.notes, 40, 5, 14, 0.8f);
              // Frames 15 and 16 form the gap, 2 against a tolerance of 3. The note spans 21
              // frames, 19 of them active, so the mean is 0.8 * 19 / 21 = 0.724.
              fill (s.notes, 40, 17, 25, 0.8f);
          },
          { { 5, 26, 61, 0.8f * 19.0 / 21.0 } } },
        { "a gap as long as the tolerance ends the note after its last active frame",
          [] (Scene& s, NoteBuilderParams& p)
          {
              // The same gap of two frames now reaches the tolerance. The activity from frame 17
              // on has no onset and, with the second pass off, gives no note.
              p.gapToleranceFrames = 2;
              set (s.onsets, 5, 40, 0.9f);
              fill (s.notes, 40, 5, 14, 0.8f);
              fill (s.notes, 40, 17, 25, 0.8f);
          },
          { { 5, 15, 61, 0.8f } } },
        { "the last frame is never part of a note",
          [] (Scene& s, NoteBuilderParams&)
          {
              set (s.onsets, 5, 40, 0.9f);
              fill (s.notes, 40, 5, kFrames - 1, 0.8f);
          },
          { { 5, kFrames - 1, 61, 0.8f } } },
        { "the last frame never starts a note",
          [] (Scene& s, NoteBuilderParams& p)
          {
              p.minNoteFrames = 0;
              set (s.onsets, kFrames - 1, 40, 0.9f);
              fill (s.notes, 40, 30, kFrames - 1, 0.8f);
          },
          {} },
        { "a peak at frame 0 starts a note",
          [] (Scene& s, NoteBuilderParams&)
          {
              set (s.onsets, 0, 40, 0.9f);
              fill (s.notes, 40, 0, 20, 0.8f);
          },
          { { 0, 21, 61, 0.8f } } },
        { "an onset below the threshold starts nothing",
          [] (Scene& s, NoteBuilderParams&)
          {
              set (s.onsets, 5, 40, 0.45f);
              fill (s.notes, 40, 5, 20, 0.8f);
          },
          {} },
        { "an onset plateau starts its note at the later frame",
          [] (Scene& s, NoteBuilderParams&)
          {
              fill (s.onsets, 40, 5, 6, 0.9f);
              fill (s.notes, 40, 5, 20, 0.8f);
          },
          { { 6, 21, 61, 0.8f } } },
        { "of two peaks on one key the later is claimed first and ends the earlier",
          [] (Scene& s, NoteBuilderParams&)
          {
              set (s.onsets, 5, 40, 0.9f);
              set (s.onsets, 12, 40, 0.9f);
              // The peak at 12 takes frames 12..30 and clears them. The walk from 5 then finds
              // zeros from 12 on and ends there, 7 frames long.
              fill (s.notes, 40, 5, 30, 0.8f);
          },
          { { 5, 12, 61, 0.8f }, { 12, 31, 61, 0.8f } } },
        { "the higher neighbour claims a shared frame first and leaves zeros",
          [] (Scene& s, NoteBuilderParams& p)
          {
              // Column 41 goes first and clears column 40 beside it. The peak in column 40 still
              // starts a note, but over zeros: one frame with amplitude 0, kept because the
              // minimum is 0.
              p.minNoteFrames = 0;
              set (s.onsets, 5, 40, 0.9f);
              set (s.onsets, 5, 41, 0.9f);
              fill (s.notes, 40, 5, 20, 0.8f);
              fill (s.notes, 41, 5, 20, 0.8f);
          },
          { { 5, 6, 61, 0.0 }, { 5, 21, 62, 0.8f } } },
        { "claimed cells of a neighbour count as zero in the amplitude",
          [] (Scene& s, NoteBuilderParams& p)
          {
              // The tolerance must exceed the three cleared frames for the note to go on. Frames
              // 5..20 are 16, of which 13 still hold 0.6, so the mean is 0.4875.
              p.gapToleranceFrames = 5;
              set (s.onsets, 10, 41, 0.9f);
              fill (s.notes, 41, 10, 12, 0.8f);
              set (s.onsets, 5, 40, 0.9f);
              fill (s.notes, 40, 5, 20, 0.6f);
          },
          // Column 40 bridges the three frames 10..12 that column 41 cleared.
          { { 5, 21, 61, 0.6f * 13.0 / 16.0 }, { 10, 13, 62, 0.8f } } },
        { "with no rise the derived map is the onsets, which still start notes",
          [] (Scene& s, NoteBuilderParams& p)
          {
              // The note map stays at zero, so there is no rise to derive from. The expected
              // amplitude of 0 shows that it is read from the note map, not from the onset's 0.9.
              p.minNoteFrames = 0;
              p.deriveOnsets = true;
              set (s.onsets, 5, 40, 0.9f);
          },
          { { 5, 6, 61, 0.0 } } },
    };
    runCases (cases, firstPassParams);
}

NoteBuilderParams bothPassesParams()
{
    // A case that leaves the onset map at zero gets nothing from the first pass and so tests the
    // second alone.
    auto params = firstPassParams();
    params.secondPass = true;
    params.minNoteFrames = 5;
    return params;
}

// Column 30 is MIDI note 51, column 60 MIDI note 81.
TEST (LeftOverPass, NotesGrowFromTheStrongestUnclaimedCells)
{
    const std::vector<PassCase> cases = {
        { "the note ends one frame before its last active frame",
          [] (Scene& s, NoteBuilderParams&)
          {
              // The walks leave frame 20 in both directions. The last active frame is 29 and
              // serves as the exclusive end, so 19 frames count: one at 0.9 and 18 at 0.8, a mean
              // of 0.805.
              fill (s.notes, 30, 10, 29, 0.8f);
              set (s.notes, 20, 30, 0.9f);
          },
          { { 10, 29, 51, (0.9f + 18 * 0.8f) / 19.0 } } },
        { "the backward walk stops at frame 1",
          [] (Scene& s, NoteBuilderParams&)
          {
              fill (s.notes, 30, 0, 15, 0.8f);
              set (s.notes, 8, 30, 0.9f);
          },
          { { 1, 15, 51, (0.9f + 13 * 0.8f) / 14.0 } } },
        { "activity at the frame threshold ends the pass",
          [] (Scene& s, NoteBuilderParams&) { fill (s.notes, 30, 10, 29, 0.5f); },
          {} },
        { "exactly minNoteFrames frames is dropped",
          [] (Scene& s, NoteBuilderParams&) { fill (s.notes, 30, 10, 15, 0.8f); },
          {} },
        { "one frame more than minNoteFrames is kept",
          [] (Scene& s, NoteBuilderParams&) { fill (s.notes, 30, 10, 16, 0.8f); },
          { { 10, 16, 51, 0.8f } } },
        { "energy claimed by an onset note is not reused",
          [] (Scene& s, NoteBuilderParams&)
          {
              // The onset note uses up column 40, so the second pass finds its one note in column
              // 60, growing from the 0.9 at frame 28.
              set (s.onsets, 5, 40, 0.9f);
              fill (s.notes, 40, 5, 16, 0.8f);
              fill (s.notes, 60, 20, 35, 0.7f);
              set (s.notes, 28, 60, 0.9f);
          },
          { { 5, 17, 61, 0.8f }, { 20, 35, 81, (0.9f + 14 * 0.7f) / 15.0 } } },
        { "cells cleared by the onset pass stop the walks",
          [] (Scene& s, NoteBuilderParams&)
          {
              set (s.onsets, 5, 41, 0.9f);
              fill (s.notes, 41, 5, 16, 0.8f);
              // The onset note on column 41 clears frames 5..16 here as well, so the walk back
              // from 25 stops at 17 although activity was set from 5.
              fill (s.notes, 40, 5, 30, 0.7f);
              set (s.notes, 25, 40, 0.9f);
          },
          { { 5, 17, 62, 0.8f }, { 17, 30, 61, (0.9f + 12 * 0.7f) / 13.0 } } },
        // The first note's walks clear column 31 on every frame they visit (7..22, gap tails
        // included) except the peak's own frame 15. That cell's walks then clear column 32
        // around it, so the weaker activity there never becomes a note; column 31 after the
        // cleared frames does.
        { "the walks clear both neighbours of every frame they visit but the peak's",
          [] (Scene& s, NoteBuilderParams&)
          {
              // With a tolerance of 3 the walks run on to 10 - 3 = 7 and 19 + 3 = 22 before they
              // give up, so column 31 has activity again from 23. Its spared cell at 15 holds 0.75
              // and is therefore taken before the 0.7 cells that follow.
              fill (s.notes, 30, 10, 19, 0.8f);
              set (s.notes, 15, 30, 0.9f);
              fill (s.notes, 31, 10, 38, 0.7f);
              set (s.notes, 15, 31, 0.75f);
              fill (s.notes, 32, 12, 18, 0.6f);
          },
          { { 10, 19, 51, (0.9f + 8 * 0.8f) / 9.0 }, { 23, 38, 52, 0.7f } } },
        // Every cell of both columns is equal: the latest frame's higher column grows first and
        // clears column 30 around it, so that column's own walk finds nothing left.
        { "equal values go later frame first, then higher column first",
          [] (Scene& s, NoteBuilderParams&)
          {
              // Frame 29 of column 31 is the first seed. The same frame in column 30 is not
              // cleared, but a walk from there meets zeros and the result is too short to keep.
              fill (s.notes, 30, 10, 29, 0.8f);
              fill (s.notes, 31, 10, 29, 0.8f);
          },
          { { 10, 29, 52, 0.8f } } },
    };
    runCases (cases, bothPassesParams);
}

TEST (NoteEventBuilder, FrequencyLimitsSelectTheSearchedColumns)
{
    struct Case
    {
        std::string name;
        float minHz;
        float maxHz;
        bool fromOnsets;
        std::vector<int> expectedNotes;
    };
    // Keys at columns 0, 24, 48 and 87: MIDI 21 (A0), 45 (110 Hz), 69 (440 Hz) and 108 (C8).
    const std::vector<Case> cases = {
        { "no limits", -1.0f, -1.0f, true, { 21, 45, 69, 108 } },
        { "upper limit", -1.0f, 440.0f, true, { 21, 45, 69 } },
        { "lower limit", 110.0f, -1.0f, true, { 45, 69, 108 } },
        { "both limits", 110.0f, 440.0f, true, { 45, 69 } },
        { "rounded to the nearest key", 107.0f, 452.0f, true, { 45, 69 } },
        { "limits beyond the keyboard", 10.0f, 20000.0f, true, { 21, 45, 69, 108 } },
        { "upper limit below the keyboard", -1.0f, 20.0f, true, {} },
        { "the second pass is limited too", 110.0f, 440.0f, false, { 45, 69 } },
    };

    for (const auto& c : cases)
    {
        Scene scene;
        auto params = firstPassParams();
        // A negative limit means no limit; others are rounded to a key, which is itself included.
        // 107 Hz lies at 69 + 12 * log2 (107 / 440) = 44.52 in MIDI numbers and becomes 45, and
        // 452 Hz lies at 69.47 and becomes 69.
        params.minFrequencyHz = c.minHz;
        params.maxFrequencyHz = c.maxHz;
        // Without onsets the second pass has to find the notes; with them it is off, so a case
        // tests the limits of one pass.
        params.secondPass = ! c.fromOnsets;
        for (int column : { 0, 24, 48, 87 })
        {
            fill (scene.notes, column, 5, 20, 0.8f);
            if (c.fromOnsets)
                set (scene.onsets, 5, column, 0.9f);
        }

        std::vector<int> found;
        for (const auto& e : buildNoteEvents (scene.notes, scene.onsets, scene.contour, params))
            found.push_back (e.midiNote);
        std::sort (found.begin(), found.end());
        EXPECT_EQ (found, c.expectedNotes) << c.name;
    }
}

TEST (NoteEventBuilder, DegenerateInputsGiveNoNotes)
{
    struct Case
    {
        std::string name;
        Posteriorgram notes;
        Posteriorgram onsets;
        Posteriorgram contour;
        bool deriveOnsets;
    };
    // Activity exactly on its threshold and onsets just below theirs: neither may start a note,
    // even with both passes on.
    auto atThreshold = zeros (kFrames);
    auto weakOnsets = zeros (kFrames);
    for (int column = 0; column < test::kKeys; ++column)
    {
        fill (atThreshold, column, 0, kFrames - 1, 0.5f);
        fill (weakOnsets, column, 0, kFrames - 1, 0.45f);
    }
    const std::vector<Case> cases = {
        { "no frames", {}, {}, {}, true },
        { "one frame", { std::vector<float> (88, 0.9f) }, { std::vector<float> (88, 0.9f) }, zeros (1, test::kBins), true },
        { "weak onsets, activity at the threshold", atThreshold, weakOnsets, zeros (kFrames, test::kBins), false },
        { "all zero with derived onsets", zeros (kFrames), zeros (kFrames), zeros (kFrames, test::kBins), true },
    };

    for (const auto& c : cases)
    {
        auto params = bothPassesParams();
        params.deriveOnsets = c.deriveOnsets;
        params.bendMode = 2;
        EXPECT_TRUE (buildNoteEvents (c.notes, c.onsets, c.contour, params).empty()) << c.name;
    }
}

TEST (NoteEventBuilder, BendModesComputeClearOrKeepBends)
{
    // Columns 40 and 70 overlap on frames 10..20; column 10 stands alone. The contour lies
    // one semitone (three bins) above every note.
    Scene scene;
    const struct
    {
        int column;
        int first;
        int last;
    } notes[] = { { 40, 5, 20 }, { 70, 10, 25 }, { 10, 28, 37 } };
    for (const auto& n : notes)
    {
        set (scene.onsets, n.first, n.column, 0.9f);
        fill (scene.notes, n.column, n.first, n.last, 0.8f);
        // A key's own pitch lies at bin 3 * column. Column 40 has bin 120, and its contour peak at
        // 123 is three bins up, hence the expected bend of 3.
        fill (scene.contour, 3 * n.column + 3, 0, kFrames - 1, 1.0f);
    }

    struct Case
    {
        int bendMode;
        std::vector<bool> hasBends;
    };
    // Mode 0 gives no bends, mode 1 drops them for the two overlapping notes, and mode 2 keeps
    // them for all three.
    const Case cases[] = { { 0, { false, false, false } }, { 1, { false, false, true } }, { 2, { true, true, true } } };
    for (const auto& c : cases)
    {
        auto params = firstPassParams();
        params.bendMode = c.bendMode;
        // The same scene serves the three modes, so buildNoteEvents must do its clearing on copies
        // and leave the caller's maps as they are.
        const auto events = buildNoteEvents (scene.notes, scene.onsets, scene.contour, params);
        ASSERT_EQ (events.size(), 3u);
        for (std::size_t i = 0; i < events.size(); ++i)
        {
            SCOPED_TRACE ("bendMode " + std::to_string (c.bendMode) + ", event " + std::to_string (i));
            const auto length = static_cast<std::size_t> (events[i].frameEnd - events[i].frameBegin);
            const auto expected = c.hasBends[i] ? std::vector<std::int32_t> (length, 3) : std::vector<std::int32_t> {};
            EXPECT_EQ (events[i].bendBins, expected);
        }
    }
}
} // namespace
} // namespace tonescribe
