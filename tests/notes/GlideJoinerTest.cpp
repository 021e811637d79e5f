/*
 * Checks that notes split off by a pitch glide are folded back into the note they continue, first
 * on joinGlides alone and then through buildNoteEvents. A table of cases drives the first test:
 * the onsets of a case are written into an empty map, its notes go through joinGlides, and
 * expectNotes compares what comes back. A second test covers the times and the amplitude of a
 * joined note. The last one builds notes from synthetic activity with the join off, with it on,
 * and with it on but no bends to work from.
 */
#include "PosteriorgramFixtures.h"

#include "notes/FrameTime.h"
#include "notes/GlideJoiner.h"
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

/** Bends from runs of (frames, bins). */
std::vector<std::int32_t> runs (std::initializer_list<std::pair<int, int>> parts)
{
    // One value stands for one frame, so the counts have to add up to the length of the note: { 8,
    // 0 }, { 1, 2 }, { 1, 3 } gives the ten values of a note from frame 0 to 10.
    std::vector<std::int32_t> bends;
    // A count must not be negative, because the cast to an unsigned size would turn it into a huge
    // length.
    for (const auto& [count, bins] : parts)
        bends.insert (bends.end(), static_cast<std::size_t> (count), bins);
    return bends;
}

// One cell to raise in an onset map that is zero everywhere else.
struct Onset
{
    int midiNote;
    int frame;
    // Compared with the threshold of 0.5 that the test passes: 0.5 itself counts as an onset, 0.45
    // does not.
    float value;
};

// Where the notes are expected to stay apart, or were already one, the expected list repeats what
// the input holds, bends included.
struct JoinCase
{
    std::string name;
    std::vector<NoteEvent> input;
    // Left empty where the decision has to come from the bends alone.
    std::vector<Onset> onsets;
    std::vector<NoteEvent> expected;
};

// Compares by position, so the order of the notes is checked along with their content. Times and
// amplitude are not compared here; the second test looks at those.
void expectNotes (const std::vector<NoteEvent>& actual, const std::vector<NoteEvent>& expected, const std::string& name)
{
    // A fatal assertion leaves only this helper, which keeps the loop below from indexing past the
    // shorter list. The calling test goes on with its next case.
    ASSERT_EQ (actual.size(), expected.size()) << name;
    for (std::size_t i = 0; i < actual.size(); ++i)
    {
        // The trace lasts until the end of the loop body, so a failure names the case and the one
        // note it belongs to.
        SCOPED_TRACE (name + ", note " + std::to_string (i));
        EXPECT_EQ (actual[i].frameBegin, expected[i].frameBegin);
        EXPECT_EQ (actual[i].frameEnd, expected[i].frameEnd);
        EXPECT_EQ (actual[i].midiNote, expected[i].midiNote);
        EXPECT_EQ (actual[i].bendBins, expected[i].bendBins);
    }
}

// Keys: 62 is D4 (bin 123), 63 D#4, 64 E4 (bin 129), 66 F#4 (bin 135). Bends are in thirds of a semitone.
TEST (JoinGlides, NotesLeftBehindByAGlideJoinTheNoteTheyContinue)
{
    // A joined note keeps the key of its first part, so the bends of a later part are shifted by
    // three bins for each semitone between the keys. In the first case E4 lies 6 bins above D4, so
    // its zeros become 6, and the second D#4's 1, 0, -1, -2 become 4, 3, 2, 1. In the gap of five
    // frames the line runs from 3 at frame 9 to 6 at frame 15 in steps of 0.5, which round to 4,
    // 4, 5, 5, 6.
    const std::vector<JoinCase> cases = {
        { "a whole-tone bend and back, as five notes, is one D4 with its bend",
          { event (0, 10, 62, runs ({ { 6, 0 }, { 1, 1 }, { 1, 2 }, { 1, 3 }, { 1, 4 } })), event (10, 14, 63, { 1, 2, 2, 3 }),
            event (14, 30, 64, runs ({ { 16, 0 } })), event (30, 34, 63, { 1, 0, -1, -2 }),
            event (34, 50, 62, runs ({ { 16, 0 } })) },
          {},
          { event (0, 50, 62,
                   runs ({ { 6, 0 },
                           { 1, 1 },
                           { 1, 2 },
                           { 1, 3 },
                           { 2, 4 },
                           { 2, 5 },
                           { 17, 6 },
                           { 1, 4 },
                           { 1, 3 },
                           { 1, 2 },
                           { 1, 1 },
                           { 16, 0 } })) } },
        { "a slide without an attack continues the note",
          { event (0, 10, 62, runs ({ { 7, 0 }, { 1, 2 }, { 1, 4 }, { 1, 5 } })), event (10, 20, 64, runs ({ { 10, 0 } })) },
          { { 64, 10, 0.7f } },
          { event (0, 20, 62, runs ({ { 7, 0 }, { 1, 2 }, { 1, 4 }, { 1, 5 }, { 10, 6 } })) } },
        { "a strong onset where the pitch slides into the key is the glide arriving there",
          { event (0, 10, 62, runs ({ { 7, 0 }, { 1, 2 }, { 1, 4 }, { 1, 5 } })), event (10, 20, 64, runs ({ { 10, 0 } })) },
          { { 64, 10, 1.0f } },
          { event (0, 20, 62, runs ({ { 7, 0 }, { 1, 2 }, { 1, 4 }, { 1, 5 }, { 10, 6 } })) } },
        { "an onset that may start a note, the pitch leaping to the new key, starts a new note",
          { event (0, 10, 62, runs ({ { 7, 0 }, { 1, 4 }, { 2, 5 } })), event (10, 20, 64, runs ({ { 10, 0 } })) },
          { { 64, 11, 0.5f } },
          { event (0, 10, 62, runs ({ { 7, 0 }, { 1, 4 }, { 2, 5 } })), event (10, 20, 64, runs ({ { 10, 0 } })) } },
        { "the onset is looked for from the frame before the note's first",
          { event (0, 10, 62, runs ({ { 7, 0 }, { 1, 4 }, { 2, 5 } })), event (10, 20, 64, runs ({ { 10, 0 } })) },
          { { 64, 9, 0.9f } },
          { event (0, 10, 62, runs ({ { 7, 0 }, { 1, 4 }, { 2, 5 } })), event (10, 20, 64, runs ({ { 10, 0 } })) } },
        { "a leap at the new note's first frames, after a smooth bend, is an attack",
          { event (0, 10, 62, runs ({ { 7, 0 }, { 1, 2 }, { 1, 4 }, { 1, 5 } })), event (10, 20, 64, runs ({ { 1, 0 }, { 1, 4 }, { 8, 0 } })) },
          { { 64, 10, 0.9f } },
          { event (0, 10, 62, runs ({ { 7, 0 }, { 1, 2 }, { 1, 4 }, { 1, 5 } })), event (10, 20, 64, runs ({ { 1, 0 }, { 1, 4 }, { 8, 0 } })) } },
        { "without an onset, a leap into the glide still continues the note",
          { event (0, 10, 62, runs ({ { 7, 0 }, { 1, 4 }, { 2, 5 } })), event (10, 20, 64, runs ({ { 10, 0 } })) },
          { { 64, 10, 0.45f } },
          { event (0, 20, 62, runs ({ { 7, 0 }, { 1, 4 }, { 2, 5 }, { 10, 6 } })) } },
        { "a note that begins halfway through the glide, its first frames between the keys, continues it",
          { event (0, 10, 62, runs ({ { 9, 0 }, { 1, 1 } })),
            event (10, 20, 64, runs ({ { 1, -4 }, { 1, -3 }, { 1, -1 }, { 7, 0 } })) },
          {},
          { event (0, 20, 62, runs ({ { 9, 0 }, { 1, 1 }, { 1, 2 }, { 1, 3 }, { 1, 5 }, { 7, 6 } })) } },
        { "a bend that has come back to its key continues into the note on that key",
          { event (0, 20, 62, runs ({ { 6, 0 }, { 1, 2 }, { 1, 4 }, { 8, 6 }, { 1, 3 }, { 3, 1 } })),
            event (20, 30, 62, runs ({ { 10, 0 } })) },
          {},
          { event (0, 30, 62, runs ({ { 6, 0 }, { 1, 2 }, { 1, 4 }, { 8, 6 }, { 1, 3 }, { 3, 1 }, { 10, 0 } })) } },
        { "a step to the next key without a glide is two notes",
          { event (0, 10, 62, runs ({ { 10, 0 } })), event (10, 20, 64, runs ({ { 10, 0 } })) },
          {},
          { event (0, 10, 62, runs ({ { 10, 0 } })), event (10, 20, 64, runs ({ { 10, 0 } })) } },
        { "a step to a key a semitone up, bent down a little at its start, is two notes",
          { event (0, 10, 62, runs ({ { 10, 1 } })), event (10, 20, 63, runs ({ { 1, -1 }, { 9, 0 } })) },
          {},
          { event (0, 10, 62, runs ({ { 10, 1 } })), event (10, 20, 63, runs ({ { 1, -1 }, { 9, 0 } })) } },
        { "the next note's attack showing in the last frame alone is no glide",
          { event (0, 10, 62, runs ({ { 9, 0 }, { 1, 3 } })), event (10, 20, 63, runs ({ { 10, 0 } })) },
          {},
          { event (0, 10, 62, runs ({ { 9, 0 }, { 1, 3 } })), event (10, 20, 63, runs ({ { 10, 0 } })) } },
        { "a note that restarts on its key without moving is two notes",
          { event (0, 10, 62, runs ({ { 10, 1 } })), event (10, 20, 62, runs ({ { 10, -1 } })) },
          {},
          { event (0, 10, 62, runs ({ { 10, 1 } })), event (10, 20, 62, runs ({ { 10, -1 } })) } },
        { "a glide of four semitones, the exported bend range, is still one note",
          { event (0, 10, 62, runs ({ { 6, 0 }, { 1, 3 }, { 1, 6 }, { 1, 9 }, { 1, 11 } })),
            event (10, 20, 66, runs ({ { 10, 0 } })) },
          {},
          { event (0, 20, 62, runs ({ { 6, 0 }, { 1, 3 }, { 1, 6 }, { 1, 9 }, { 1, 11 }, { 10, 12 } })) } },
        { "past the bend range, a new note",
          { event (0, 10, 62, runs ({ { 6, 0 }, { 1, 3 }, { 1, 6 }, { 1, 9 }, { 1, 11 } })),
            event (10, 20, 66, runs ({ { 9, 0 }, { 1, 1 } })) },
          {},
          { event (0, 10, 62, runs ({ { 6, 0 }, { 1, 3 }, { 1, 6 }, { 1, 9 }, { 1, 11 } })),
            event (10, 20, 66, runs ({ { 9, 0 }, { 1, 1 } })) } },
        { "a gap of five frames is bridged by a straight line",
          { event (0, 10, 62, runs ({ { 8, 0 }, { 1, 2 }, { 1, 3 } })), event (15, 20, 64, runs ({ { 5, 0 } })) },
          {},
          { event (0, 20, 62, runs ({ { 8, 0 }, { 1, 2 }, { 1, 3 }, { 2, 4 }, { 2, 5 }, { 6, 6 } })) } },
        { "a gap of six frames ends the note",
          { event (0, 10, 62, runs ({ { 9, 0 }, { 1, 2 } })), event (16, 20, 64, runs ({ { 4, 0 } })) },
          {},
          { event (0, 10, 62, runs ({ { 9, 0 }, { 1, 2 } })), event (16, 20, 64, runs ({ { 4, 0 } })) } },
        { "a bend inside a note that tracked it leaves the note as it was",
          { event (0, 40, 62, runs ({ { 7, 0 }, { 1, 3 }, { 1, 5 }, { 21, 6 }, { 10, 0 } })),
            event (9, 30, 64, runs ({ { 21, 0 } })) },
          {},
          { event (0, 40, 62, runs ({ { 7, 0 }, { 1, 3 }, { 1, 5 }, { 21, 6 }, { 10, 0 } })) } },
        { "another voice beside a note whose bend strayed for a frame stays a note of its own",
          { event (0, 40, 62, runs ({ { 8, 0 }, { 1, 3 }, { 1, 6 }, { 30, 0 } })), event (10, 30, 64, runs ({ { 20, 0 } })) },
          {},
          { event (0, 40, 62, runs ({ { 8, 0 }, { 1, 3 }, { 1, 6 }, { 30, 0 } })), event (10, 30, 64, runs ({ { 20, 0 } })) } },
        { "notes without bends are left alone",
          { event (0, 10, 62), event (10, 20, 64) },
          {},
          { event (0, 10, 62), event (10, 20, 64) } },
    };

    // Several cases sit on either side of a limit, so moving the limit breaks one of them: a bend
    // of 12 bins joins and 13 does not, a gap of five frames is bridged and six is not. An onset
    // needs a leap to split notes: steps of at most 2 bins join even at an onset of 1.0, while a
    // leap of 4 bins with an onset of 0.5 splits.
    for (const auto& c : cases)
    {
        // A fresh map for each case keeps one case's onsets out of the next. Its 60 frames reach
        // past the last frame used in the table, which is 50.
        auto onsets = test::zeros (60);
        for (const auto& onset : c.onsets)
            test::set (onsets, onset.frame, onset.midiNote - 21, onset.value);
        expectNotes (joinGlides (c.input, onsets, 0.5f), c.expected, c.name);
    }
}

TEST (JoinGlides, JoinedNoteTakesTheLaterEndAndTheFrameWeightedAmplitude)
{
    // The bend has reached 5 bins in the last frame, one short of E4 at 6, so the next note
    // continues the glide.
    auto first = event (0, 10, 62, runs ({ { 8, 0 }, { 1, 4 }, { 1, 5 } }));
    first.amplitude = 0.8;
    auto glide = event (10, 40, 64, runs ({ { 30, 0 } }));
    glide.amplitude = 0.4;
    // The later note is passed first, so the join must not rely on its input being sorted by time.
    const auto joined = joinGlides ({ glide, first }, test::zeros (60), 0.5f);

    ASSERT_EQ (joined.size(), 1u);
    EXPECT_EQ (joined[0].frameEnd, 40);
    EXPECT_DOUBLE_EQ (joined[0].timeBegin, first.timeBegin);
    EXPECT_DOUBLE_EQ (joined[0].timeEnd, frameToSeconds (40));
    // Weighted by frames this is (8 + 12) / 40 = 0.5, whereas a plain mean of the two amplitudes
    // would give 0.6.
    EXPECT_DOUBLE_EQ (joined[0].amplitude, (0.8 * 10 + 0.4 * 30) / 40);
}

// Activity and pitch glide from D4 to E4 with one onset at the start: the builder makes a
// second note where E4's activity rises, which the join folds back into the D4.
TEST (JoinGlides, BuildNoteEventsJoinsOnlyWhenAsked)
{
    constexpr int kFrames = 60;
    auto notes = test::zeros (kFrames);
    auto onsets = test::zeros (kFrames);
    auto contour = test::zeros (kFrames, test::kBins);
    // Columns count keys from MIDI note 21, so D4 is column 41 and E4 column 43. The activity
    // passes from one to the other between frames 25 and 26 without a gap.
    test::fill (notes, 62 - 21, 2, 25, 0.9f);
    test::fill (notes, 64 - 21, 26, 50, 0.9f);
    test::set (onsets, 2, 62 - 21, 0.9f);
    for (int f = 2; f <= 50; ++f)
    {
        // The pitch holds bin 123 through frame 20, then climbs one bin per frame to 128 at frame
        // 25 and 129 from frame 26, so there is no leap that could pass for an attack.
        const int bin = f < 20 ? 123 : f >= 26 ? 129 : 123 + (f - 20);
        test::set (contour, f, bin, 1.0f);
    }

    NoteBuilderParams params;
    params.onsetThreshold = 0.5f;
    params.frameThreshold = 0.3f;
    params.bendMode = 2;
    // The join has not been switched on yet, so this also pins down that it is off by default. The
    // two notes serve as the reference for the joined one below.
    const auto apart = buildNoteEvents (notes, onsets, contour, params);
    ASSERT_EQ (apart.size(), 2u);
    EXPECT_EQ (apart[1].midiNote, 64);

    params.joinGlides = true;
    const auto joined = buildNoteEvents (notes, onsets, contour, params);
    ASSERT_EQ (joined.size(), 1u);
    EXPECT_EQ (joined[0].midiNote, 62);
    EXPECT_EQ (joined[0].frameBegin, apart[0].frameBegin);
    EXPECT_EQ (joined[0].frameEnd, apart[1].frameEnd);
    EXPECT_EQ (joined[0].bendBins.front(), 0);
    // The last bend is measured from D4, the key that was kept: 129 - 123 = 6 bins.
    EXPECT_EQ (joined[0].bendBins.back(), 6);

    // The join is still switched on here. Only the bends it needs are gone, so both notes remain.
    params.bendMode = 0;
    EXPECT_EQ (buildNoteEvents (notes, onsets, contour, params).size(), 2u) << "no bends, no join";
}
} // namespace
} // namespace tonescribe
