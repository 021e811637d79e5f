/*
 * Checks the editing functions on note lists: moving, resizing, adding, deleting, changing
 * velocity, selecting and snapping to a grid. An edit takes a list and a selection of indices and
 * returns a new list with the selection that fits it, so the tests compare both. Most of them
 * start from the shared list kThree, which no edit may change. The recurring rule is that two
 * notes of the same pitch may not overlap: the one that starts earlier is cut off where the later
 * one starts.
 */
#include "notes/NoteEdits.h"
#include "notes/FrameTime.h"
#include "notes/NoteVelocity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tonescribe
{
namespace
{
const double kFrame = frameToSeconds (1);

// Times are in seconds, and the frames are derived from them by cutting off the fraction. The
// amplitude is the same for every note, which lets the velocity test use 0.5 as the unchanged
// value.
NoteEvent note (double begin, double end, int pitch, std::vector<std::int32_t> bends = {})
{
    NoteEvent n;
    n.timeBegin = begin;
    n.timeEnd = end;
    n.frameBegin = static_cast<std::int32_t> (begin / kFrame);
    n.frameEnd = static_cast<std::int32_t> (end / kFrame);
    n.midiNote = pitch;
    n.amplitude = 0.5;
    n.bendBins = std::move (bends);
    return n;
}

// The parts of a note that expectNotes compares. Bends, frames and velocity need checks of their
// own.
struct Brief
{
    double begin, end;
    int pitch;
};

// Notes are matched by index, not by time, because selections refer to notes by index and an edit
// that reordered the list would break them.
void expectNotes (const NoteList& actual, const std::vector<Brief>& expected, const std::string& label)
{
    ASSERT_EQ (actual.size(), expected.size()) << label;
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_NEAR (actual[i].timeBegin, expected[i].begin, 1e-9) << label << " note " << i;
        EXPECT_NEAR (actual[i].timeEnd, expected[i].end, 1e-9) << label << " note " << i;
        EXPECT_EQ (actual[i].midiNote, expected[i].pitch) << label << " note " << i;
    }
}

// Has to stay below kFrame, which note() divides by: globals in one file are initialised from top
// to bottom. The first two notes touch at 2.0, and the second and third leave a gap from 3.0 to
// 4.0.
const NoteList kThree { note (1.0, 2.0, 60), note (2.0, 3.0, 64), note (4.0, 5.0, 67) };

TEST (NoteEdits, MoveShiftsTheGroupAndKeepsItInsideTheLimits)
{
    struct Case
    {
        std::string label;
        NoteSelection selection;
        double seconds;
        int semitones;
        std::vector<Brief> expected;
        NoteSelection selected;
    };
    // A limit shortens the move for the whole group, so the distances within it survive. Asked for
    // -3.0 seconds, the group starting at 1.0 moves by -1.0; asked for 60 semitones, the top note
    // at 67 allows 41, which takes 60 to 101. The repeated index 1 moves its note once, from 2.0
    // to 3.0.
    const std::vector<Case> cases {
        { "one later and up", { 1 }, 0.5, 2, { { 1, 2, 60 }, { 2.5, 3.5, 66 }, { 4, 5, 67 } }, { 1 } },
        { "group earlier stops at 0", { 0, 2 }, -3.0, 0, { { 0, 1, 60 }, { 2, 3, 64 }, { 3, 4, 67 } }, { 0, 2 } },
        { "group up stops at 108", { 0, 2 }, 0.0, 60, { { 1, 2, 101 }, { 2, 3, 64 }, { 4, 5, 108 } }, { 0, 2 } },
        { "down stops at 21", { 0 }, 0.0, -60, { { 1, 2, 21 }, { 2, 3, 64 }, { 4, 5, 67 } }, { 0 } },
        // Onto a note of the same pitch: the earlier of the two ends where the later starts.
        { "onto the same pitch", { 0 }, 1.5, 4, { { 2.5, 3.5, 64 }, { 2, 2.5, 64 }, { 4, 5, 67 } }, { 0 } },
        { "stray indices are ignored", { 7, 1, 1 }, 1.0, 0, { { 1, 2, 60 }, { 3, 4, 64 }, { 4, 5, 67 } }, { 1 } },
        { "nothing selected", {}, 1.0, 1, { { 1, 2, 60 }, { 2, 3, 64 }, { 4, 5, 67 } }, {} },
    };
    for (const auto& c : cases)
    {
        const auto edited = moveNotes (kThree, c.selection, c.seconds, c.semitones);
        expectNotes (edited.notes, c.expected, c.label);
        EXPECT_EQ (edited.selection, c.selected) << c.label;
    }
    // The input list is never changed.
    expectNotes (kThree, { { 1, 2, 60 }, { 2, 3, 64 }, { 4, 5, 67 } }, "input");
}

TEST (NoteEdits, BendsMoveWithTheirNoteAndResizeKeepsThoseInside)
{
    const NoteList bent { note (0.0, 10 * kFrame, 60, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }) };

    // The bends hold one value per frame, so a move must keep both the values and the length of
    // ten frames.
    const auto moved = moveNotes (bent, { 0 }, 0.5, 3);
    EXPECT_EQ (moved.notes[0].bendBins, bent[0].bendBins);
    EXPECT_EQ (moved.notes[0].frameEnd - moved.notes[0].frameBegin, 10);

    struct Case
    {
        std::string label;
        NoteEdge edge;
        double seconds;
        std::vector<std::int32_t> bends;
    };
    // Starts at 1.0 rather than 0 so that the start edge has room to move two frames earlier.
    const NoteList later { note (1.0, 1.0 + 10 * kFrame, 60, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }) };
    // Bends stay on the frames they were made for. An earlier start therefore needs zeros in
    // front, while a later end adds none, so the list may be shorter than the note.
    for (const auto& c : std::vector<Case> {
             { "end shorter drops the bends past it", NoteEdge::end, -6 * kFrame, { 1, 2, 3, 4 } },
             { "end longer keeps them all", NoteEdge::end, 5 * kFrame, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 } },
             { "start later drops the bends before it", NoteEdge::start, 3 * kFrame, { 4, 5, 6, 7, 8, 9, 10 } },
             { "start earlier pads with no bend", NoteEdge::start, -2 * kFrame, { 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 } },
         })
        EXPECT_EQ (resizeNotes (later, { 0 }, c.edge, c.seconds).notes[0].bendBins, c.bends) << c.label;
}

TEST (NoteEdits, ResizeKeepsAShortestNoteAndStartsAtZeroOrLater)
{
    struct Case
    {
        std::string label;
        NoteEdge edge;
        double seconds;
        Brief expected;
    };
    // The edge that is not dragged stays put. An end moved by -5.0 would land at -3.0 and stops
    // just after the start at 1.0; a start moved by -5.0 would land at -4.0 and stops at 0.
    for (const auto& c : std::vector<Case> {
             { "end past the start", NoteEdge::end, -5.0, { 1.0, 1.0 + kShortestEditedNoteSeconds, 60 } },
             { "start past the end", NoteEdge::start, 5.0, { 2.0 - kShortestEditedNoteSeconds, 2.0, 60 } },
             { "start before 0", NoteEdge::start, -5.0, { 0.0, 2.0, 60 } },
             { "end later", NoteEdge::end, 0.25, { 1.0, 2.25, 60 } },
         })
        expectNotes (resizeNotes ({ note (1.0, 2.0, 60) }, { 0 }, c.edge, c.seconds).notes, { c.expected }, c.label);

    // Lengthening into the next note of the same pitch ends it there.
    const auto overlap = resizeNotes ({ note (1.0, 2.0, 60), note (2.5, 3.0, 60) }, { 0 }, NoteEdge::end, 1.0);
    // The end asked for is 2.0 + 1.0 = 3.0, and the next note's start cuts it to 2.5.
    expectNotes (overlap.notes, { { 1.0, 2.5, 60 }, { 2.5, 3.0, 60 } }, "into the next");
}

TEST (NoteEdits, AddDeleteAndVelocity)
{
    const auto added = addNote (kThree, makeNote (72, 0.5, 0.25, 100));
    ASSERT_EQ (added.notes.size(), 4u);
    // The new note goes to the end of the list although it starts first, so the older indices stay
    // valid.
    EXPECT_EQ (added.selection, NoteSelection { 3 });
    EXPECT_EQ (noteVelocity (added.notes[3].amplitude), 100);
    EXPECT_DOUBLE_EQ (added.notes[3].timeEnd, 0.75);

    // Added on top of a note of its pitch: it starts within it, so the older one ends there.
    const auto inside = addNote (kThree, makeNote (60, 1.5, 1.0, 64));
    expectNotes (inside.notes, { { 1, 1.5, 60 }, { 2, 3, 64 }, { 4, 5, 67 }, { 1.5, 2.5, 60 } }, "inside");
    // Added exactly at another note's start of the same pitch: the one added later stays.
    const auto same = addNote (kThree, makeNote (60, 1.0, 0.5, 64));
    expectNotes (same.notes, { { 2, 3, 64 }, { 4, 5, 67 }, { 1, 1.5, 60 } }, "same start");
    // Removing the older note moves the added one from index 3 to 2, and the selection has to
    // follow.
    EXPECT_EQ (same.selection, NoteSelection { 2 });

    const auto deleted = deleteNotes (kThree, { 0, 2 });
    expectNotes (deleted.notes, { { 2, 3, 64 } }, "delete");
    EXPECT_TRUE (deleted.selection.empty());
    EXPECT_TRUE (deleteNotes (kThree, selectAll (3)).notes.empty());

    // The velocity starts at 64 and is held between 1 and 127. It must not reach 0, since MIDI
    // reads a note-on with velocity 0 as a note-off.
    for (const auto& [delta, expected] : std::vector<std::pair<int, int>> { { 10, 74 }, { 100, 127 }, { -100, 1 } })
    {
        const auto louder = changeVelocity (kThree, { 1 }, delta);
        EXPECT_EQ (noteVelocity (louder.notes[1].amplitude), expected) << delta;
        EXPECT_EQ (noteVelocity (louder.notes[0].amplitude), noteVelocity (0.5)) << delta;
    }
}

TEST (NoteEdits, SelectionHelpers)
{
    // Touching the area is enough: the first note ends at 2.0 and the second starts there, yet
    // both overlap 1.5 to 2.1. Both pitch limits are included, and the corners may come in either
    // order.
    EXPECT_EQ (notesInArea (kThree, 1.5, 2.1, 60, 64), (NoteSelection { 0, 1 }));
    EXPECT_EQ (notesInArea (kThree, 2.1, 1.5, 64, 60), (NoteSelection { 0, 1 }));
    EXPECT_EQ (notesInArea (kThree, 3.2, 3.8, 21, 108), NoteSelection {});
    EXPECT_EQ (notesInArea (kThree, 0.0, 9.0, 65, 70), NoteSelection { 2 });

    EXPECT_EQ (noteAt (kThree, 2.0, 64), std::optional<std::size_t> (1));
    EXPECT_EQ (noteAt (kThree, 2.0, 60), std::nullopt); // ends are exclusive
    EXPECT_EQ (noteAt (kThree, 1.0, 61), std::nullopt);

    // With the last argument true a note already selected is taken out; with false it stays. The
    // result is sorted and free of duplicates.
    EXPECT_EQ (withNote ({ 0, 4 }, 2, false), (NoteSelection { 0, 2, 4 }));
    EXPECT_EQ (withNote ({ 0, 2, 4 }, 2, true), (NoteSelection { 0, 4 }));
    EXPECT_EQ (withNote ({ 0, 2, 4 }, 2, false), (NoteSelection { 0, 2, 4 }));
    EXPECT_EQ (validSelection ({ 5, 1, 9, 1 }, 6), (NoteSelection { 1, 5 }));

    // Grid lines lie at 0.1 plus multiples of 0.5, also below the origin. (1.26 - 0.1) / 0.5 =
    // 2.32 rounds to 2, giving 1.1, while 1.36 gives 2.52, rounds to 3 and lands on 1.6.
    EXPECT_DOUBLE_EQ (snapToGrid (1.26, 0.1, 0.5), 1.1);
    EXPECT_DOUBLE_EQ (snapToGrid (1.36, 0.1, 0.5), 1.6);
    EXPECT_DOUBLE_EQ (snapToGrid (-0.3, 0.1, 0.5), -0.4);
    // A step of 0 means no grid, so the time comes back unchanged instead of being divided by
    // zero.
    EXPECT_DOUBLE_EQ (snapToGrid (1.26, 0.1, 0.0), 1.26);
}
} // namespace
} // namespace tonescribe
