#include "PosteriorgramFixtures.h"

#include "notes/NoteEventBuilder.h"

#include <gtest/gtest.h>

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

std::vector<NoteEvent> eventsWithBends (const std::vector<Span>& spans)
{
    std::vector<NoteEvent> events;
    for (const auto& s : spans)
        events.push_back (event (s.frameBegin, s.frameEnd, s.midiNote, std::vector<std::int32_t> (static_cast<std::size_t> (s.frameEnd - s.frameBegin), 1)));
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
        { "fused across a note of another pitch", { { 0, 10, 60 }, { 2, 8, 62 }, { 5, 15, 60 } }, { { 0, 15, 60 }, { 2, 8, 62 } } },
        { "one note", { { 0, 10 } }, { { 0, 10 } } },
        { "no notes", {}, {} },
    };

    for (const auto& c : cases)
    {
        std::vector<NoteEvent> events;
        for (const auto& s : c.input)
            events.push_back (event (s.frameBegin, s.frameEnd, s.midiNote));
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
} // namespace
} // namespace tonescribe
