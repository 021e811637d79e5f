/*
 * Checks the steps that tidy a list of notes after detection: sorting, clearing the bends of
 * overlapping notes, fusing overlaps of one pitch, and settling times that quantizing may have
 * moved. The first three work on frames, where a note covers frameBegin up to but not including
 * frameEnd; settleNoteTimes works on seconds. Tables pair input notes with expected ones. The last
 * test goes through postProcessNotes with a time quantizer, where a moved start would otherwise
 * leave two notes sounding on one key.
 */
#include "PosteriorgramFixtures.h"

#include "notes/FrameTime.h"
#include "notes/NoteEventBuilder.h"
#include "notes/NotePipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tonescribe
{
namespace
{
using test::event;

struct Span
{
    int frameBegin;
    int frameEnd;
    int midiNote = 60;
};

// Gives a note one bend per frame, so an empty bendBins later means that the bends were cleared.
// Spans need frameEnd above frameBegin: a zero length would look cleared from the start, and a
// negative one would turn into a huge size.
std::vector<NoteEvent> eventsWithBends (const std::vector<Span>& spans)
{
    std::vector<NoteEvent> events;
    for (const auto& s : spans)
        events.push_back (event (s.frameBegin, s.frameEnd, s.midiNote,
                                 std::vector<std::int32_t> (static_cast<std::size_t> (s.frameEnd - s.frameBegin), 1)));
    return events;
}

TEST (SortByFrames, ByBeginThenEnd)
{
    const auto sorted = sortByFrames (eventsWithBends ({ { 5, 9 }, { 0, 10 }, { 5, 7 }, { 0, 3 } }));
    std::vector<std::pair<int, int>> frames;
    for (const auto& e : sorted)
        frames.emplace_back (e.frameBegin, e.frameEnd);
    EXPECT_EQ (frames, (std::vector<std::pair<int, int>> { { 0, 3 }, { 0, 10 }, { 5, 7 }, { 5, 9 } }));
}

TEST (ClearBendsOfOverlaps, OnlyNotesOverlappingNoOtherKeepTheirBends)
{
    struct Case
    {
        std::string name;
        std::vector<Span> spans;
        std::vector<bool> keepsBends;
    };
    const std::vector<Case> cases = {
        { "touching notes", { { 0, 10 }, { 10, 20 } }, { true, true } },
        { "overlapping by one frame", { { 0, 10 }, { 9, 20 } }, { false, false } },
        { "different pitches overlap too", { { 0, 10, 40 }, { 9, 20, 80 } }, { false, false } },
        { "a long note over two later ones", { { 0, 30 }, { 5, 10 }, { 12, 20 }, { 40, 50 } }, { false, false, false, true } },
        { "overlap found from a later note", { { 0, 5 }, { 6, 30 }, { 10, 12 }, { 29, 35 } }, { true, false, false, false } },
        { "one note", { { 0, 10 } }, { true } },
        { "no notes", {}, {} },
    };

    for (const auto& c : cases)
    {
        auto events = eventsWithBends (c.spans);
        // Comparing list neighbours is not enough: the note 12..20 is clear of 5..10 just before
        // it but lies inside 0..30, so earlier notes with a later end have to count. Touching is
        // no overlap, since 0..10 stops before frame 10.
        clearBendsOfOverlaps (events);
        ASSERT_EQ (events.size(), c.keepsBends.size()) << c.name;
        for (std::size_t i = 0; i < events.size(); ++i)
            EXPECT_EQ (! events[i].bendBins.empty(), c.keepsBends[i]) << c.name << ", note " << i;
    }
}

TEST (FuseSamePitchOverlaps, LaterOverlappingNotesOfOnePitchAreMergedIn)
{
    struct Case
    {
        std::string name;
        std::vector<Span> input;
        std::vector<Span> expected;
    };
    const std::vector<Case> cases = {
        // C moves into B's place after B is fused and is compared with A's new end.
        { "three-way fuse", { { 0, 10 }, { 5, 15 }, { 12, 20 } }, { { 0, 20 } } },
        { "the later note's earlier end is taken", { { 0, 20 }, { 5, 10 } }, { { 0, 10 } } },
        { "different pitches stay apart", { { 0, 10, 60 }, { 5, 15, 61 } }, { { 0, 10, 60 }, { 5, 15, 61 } } },
        { "touching notes stay apart", { { 0, 10 }, { 10, 20 } }, { { 0, 10 }, { 10, 20 } } },
        { "sorted before fusing", { { 12, 20 }, { 0, 10 }, { 5, 15 } }, { { 0, 20 } } },
        { "fused across a note of another pitch",
          { { 0, 10, 60 }, { 2, 8, 62 }, { 5, 15, 60 } },
          { { 0, 15, 60 }, { 2, 8, 62 } } },
        { "one note", { { 0, 10 } }, { { 0, 10 } } },
        { "no notes", {}, {} },
    };

    for (const auto& c : cases)
    {
        std::vector<NoteEvent> events;
        for (const auto& s : c.input)
            events.push_back (event (s.frameBegin, s.frameEnd, s.midiNote));
        // The three-way case in steps: 0..10 and 5..15 become 0..15, which 12..20 overlaps, giving
        // 0..20; against the old end of 10 it would have stayed apart. The fused note takes the
        // later note's end even where that shortens it, as 0..20 with 5..10 becomes 0..10.
        fuseSamePitchOverlaps (events);

        ASSERT_EQ (events.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < events.size(); ++i)
        {
            SCOPED_TRACE (c.name + ", note " + std::to_string (i));
            EXPECT_EQ (events[i].frameBegin, c.expected[i].frameBegin);
            EXPECT_EQ (events[i].frameEnd, c.expected[i].frameEnd);
            EXPECT_EQ (events[i].midiNote, c.expected[i].midiNote);
            // The fixture's times are frames + 0.25: the end time travels with the end frame.
            EXPECT_EQ (events[i].timeBegin, c.expected[i].frameBegin + 0.25);
            EXPECT_EQ (events[i].timeEnd, c.expected[i].frameEnd + 0.25);
        }
    }
}
NoteEvent timed (double timeBegin, double timeEnd, int midiNote, std::size_t numBends = 0)
{
    // The frame fields keep their defaults, because settleNoteTimes is tested on times alone.
    NoteEvent e;
    e.timeBegin = timeBegin;
    e.timeEnd = timeEnd;
    e.midiNote = midiNote;
    e.bendBins.assign (numBends, 1);
    return e;
}

TEST (SettleNoteTimes, SamePitchOverlapsEndWhereTheNextNoteStarts)
{
    struct Times
    {
        double begin, end;
        int midiNote = 60;
        std::size_t numBends = 0;
    };
    struct Case
    {
        std::string name;
        std::vector<Times> input;
        std::vector<Times> expected;
    };
    const std::vector<Case> cases = {
        { "a later start inside an earlier note ends it", { { 0.0, 1.0 }, { 0.5, 1.5 } }, { { 0.0, 0.5 }, { 0.5, 1.5 } } },
        { "a later note inside an earlier one ends it", { { 0.0, 2.0 }, { 0.5, 1.0 } }, { { 0.0, 0.5 }, { 0.5, 1.0 } } },
        { "other pitches overlap freely", { { 0.0, 1.0, 60 }, { 0.5, 1.5, 62 } }, { { 0.0, 1.0, 60 }, { 0.5, 1.5, 62 } } },
        { "touching notes stay as they are", { { 0.0, 1.0 }, { 1.0, 2.0 } }, { { 0.0, 1.0 }, { 1.0, 2.0 } } },
        { "of equal starts the earlier in the list goes", { { 0.0, 1.0 }, { 0.0, 0.5 } }, { { 0.0, 0.5 } } },
        // One grid line reached by two sums: 6.416666666666667 and one step of a double below.
        { "starts a nanosecond apart are equal",
          { { 77.0 / 12.0, 7.0 }, { std::nextafter (77.0 / 12.0, 0.0), 6.5 } },
          { { std::nextafter (77.0 / 12.0, 0.0), 6.5 } } },
        { "time order decides, the list order stays", { { 1.0, 2.0 }, { 0.2, 1.2 } }, { { 1.0, 2.0 }, { 0.2, 1.0 } } },
        { "across a note of another pitch",
          { { 0.0, 1.0, 60 }, { 0.2, 0.4, 64 }, { 0.6, 0.9, 60 } },
          { { 0.0, 0.6, 60 }, { 0.2, 0.4, 64 }, { 0.6, 0.9, 60 } } },
        { "a start before the recording stays", { { -0.1, 0.4 } }, { { -0.1, 0.4 } } },
        // 0.5 s is 43.07 frames: 44 bends reach into the last frame.
        { "bends past the new end go",
          { { 0.0, 1.0, 60, 100 }, { 0.5, 1.0, 60, 10 } },
          { { 0.0, 0.5, 60, 44 }, { 0.5, 1.0, 60, 10 } } },
        { "no notes", {}, {} },
    };
    for (const auto& c : cases)
    {
        std::vector<NoteEvent> notes;
        for (const auto& t : c.input)
            notes.push_back (timed (t.begin, t.end, t.midiNote, t.numBends));
        // In the case of starts a nanosecond apart, the second start is one double step earlier.
        // Taken as different, that note would be cut to the length of this one step; taken as
        // equal, the earlier entry in the list is dropped and the end at 6.5 stays.
        settleNoteTimes (notes);
        ASSERT_EQ (notes.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < notes.size(); ++i)
        {
            SCOPED_TRACE (c.name + ", note " + std::to_string (i));
            EXPECT_EQ (notes[i].timeBegin, c.expected[i].begin);
            // Compared exactly: a shortened note has to take over the next start itself, not a
            // recomputed value.
            EXPECT_EQ (notes[i].timeEnd, c.expected[i].end);
            EXPECT_EQ (notes[i].midiNote, c.expected[i].midiNote);
            // Surplus bends are cut but short lists are not padded: the second note of the bends
            // case lasts half a second and keeps its 10.
            EXPECT_EQ (notes[i].bendBins.size(), c.expected[i].numBends);
        }
    }
}

TEST (PostProcessNotes, QuantizedStartsNeverOverlapANoteOfTheSamePitch)
{
    // Two notes of one pitch that touch in frames; at 120 bpm in sixteenths (0.125 s) with full
    // force the second start (0.302 s) moves back to 0.25 s, inside the first note.
    const auto made = [] (int frameBegin, int frameEnd)
    {
        NoteEvent e =
            timed (frameToSeconds (frameBegin), frameToSeconds (frameEnd), 60, static_cast<std::size_t> (frameEnd - frameBegin));
        e.frameBegin = frameBegin;
        e.frameEnd = frameEnd;
        e.amplitude = 0.5;
        return e;
    };
    ScaleQuantizer scale;
    TimeQuantizer time;
    // Bar start and position are both 0 on a playing host, so the grid lines lie at multiples of
    // 0.125 s from time 0.
    time.captureHostRhythm (HostPosition { 120.0, std::pair<std::int32_t, std::int32_t> { 4, 4 }, 0.0, 0.0, true });
    RhythmOptions rhythm;
    rhythm.timeDivisionIndex = 7;
    rhythm.quantizeForce = 1.0f;
    time.setOptions (rhythm);

    const auto notes = postProcessNotes ({ made (0, 26), made (26, 40) }, scale, time);
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_EQ (notes[0].timeBegin, 0.0);
    EXPECT_NEAR (notes[1].timeBegin, 0.25, 1e-12);
    // The end is taken from the next start, so the two match exactly, while the start itself comes
    // from grid arithmetic and gets a tolerance.
    EXPECT_EQ (notes[0].timeEnd, notes[1].timeBegin);
    // Moving a start shifts the whole note: the second keeps its 14 frames, about 0.163 s, and
    // ends near 0.413 s.
    EXPECT_NEAR (notes[1].timeEnd, 0.25 + frameToSeconds (14), 1e-12);
    EXPECT_EQ (notes[0].bendBins.size(), 22u); // 0.25 s is 21.5 frames
    EXPECT_EQ (notes[1].bendBins.size(), 14u);
}
} // namespace
} // namespace tonescribe
