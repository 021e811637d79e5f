/*
 * Checks how note events are filtered and moved to fit a keyboard range and a musical scale, and
 * how MIDI numbers are turned into names. A table of cases fills NoteOptions, sends one note
 * through applyNoteOptions() and compares the note number, or its absence, with the expected one.
 * Separate tests cover the default options, a list of several notes and an unknown scale.
 */
#include "notes/ScaleQuantizer.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tonescribe
{
namespace
{
// Lies outside the MIDI range of 0 to 127, so it cannot be confused with a real resulting note.
constexpr int kDropped = -1;
constexpr int kAdjust = 0;
constexpr int kRemove = 1;
// Roots count semitones upwards from A, not from C. Note 21 is an A, so note 60 has root number
// (60 - 21) % 12 = 3, which is C.
constexpr int kA = 0;
constexpr int kC = 3;
constexpr int kD = 5;
constexpr int kChromatic = 0;
constexpr int kMajor = 1;
constexpr int kMinor = 2;

// The table fills the fields by position, and six of them in a row are plain ints, so a swapped
// pair would compile unnoticed.
struct OptionCase
{
    const char* name;
    int lowest;
    int highest;
    int keyRoot;
    int scaleKind;
    int snapMode;
    int midiNote;
    std::vector<std::int32_t> bendBins;
    /** Note number afterwards, or kDropped. */
    int expected;
};

void setOptions (NoteOptions& options, const OptionCase& c)
{
    options.lowestNote = c.lowest;
    options.highestNote = c.highest;
    options.keyRoot = c.keyRoot;
    options.scaleKind = c.scaleKind;
    options.snapMode = c.snapMode;
}

// With bends the note lasts one frame per bend, so two bends end it at 43 + 2 = 45; without bends
// it ends at 43 + 65 = 108. The times in seconds stay the same in both cases.
NoteEvent noteAt (int midiNote, std::vector<std::int32_t> bendBins = {})
{
    NoteEvent event;
    event.timeBegin = 0.5;
    event.timeEnd = 1.25;
    event.frameBegin = 43;
    event.frameEnd = 43 + static_cast<std::int32_t> (bendBins.empty() ? 65 : bendBins.size());
    event.midiNote = midiNote;
    event.amplitude = 0.4;
    // Moved last, because frameEnd above still needs the size of the list.
    event.bendBins = std::move (bendBins);
    return event;
}
} // namespace

// The defaults are looked up in the name tables, so the test also fails if a table is reordered
// without its numbers.
TEST (ScaleQuantizer, OptionsStartAtTheFullKeyboardInCChromaticRemoving)
{
    const NoteOptions options;
    EXPECT_EQ (options.lowestNote.load(), 21);
    EXPECT_EQ (options.highestNote.load(), 108);
    EXPECT_STREQ (ROOT_NAMES[static_cast<std::size_t> (options.keyRoot.load())], "C");
    EXPECT_STREQ (SCALE_NAMES[static_cast<std::size_t> (options.scaleKind.load())], "Chromatic");
    EXPECT_STREQ (SNAP_MODE_NAMES[static_cast<std::size_t> (options.snapMode.load())], "Remove");
}

// The range is applied first, with both limits included. A note outside the scale is then dropped
// or moved by one semitone: down if its bends sum below 0, otherwise up. If that target is outside
// the range the other side is taken, and if both are, the note is dropped.
TEST (ScaleQuantizer, RangeThenScaleDecideEachNote)
{
    // Worked example: 64 is not in C minor; bends 2 and -3 sum to -1, giving 63, while -2 and 3
    // sum to 1, giving 65. Note 107 is the exception: without bends it goes down to 106 in the
    // full range, and up to 108 only when the lowest limit of 107 shuts out 106.
    const std::vector<OptionCase> cases {
        { "chromatic keeps an out-of-key note", 21, 108, kC, kChromatic, kRemove, 61, {}, 61 },
        { "chromatic ignores adjust", 21, 108, kC, kChromatic, kAdjust, 61, {}, 61 },
        { "highest limit is inclusive", 21, 60, kC, kChromatic, kRemove, 60, {}, 60 },
        { "above the highest limit", 21, 59, kC, kChromatic, kRemove, 60, {}, kDropped },
        { "lowest limit is inclusive", 60, 108, kC, kChromatic, kRemove, 60, {}, 60 },
        { "below the lowest limit", 61, 108, kC, kChromatic, kRemove, 60, {}, kDropped },
        { "lowest above highest drops all", 70, 50, kC, kChromatic, kRemove, 60, {}, kDropped },
        { "C major removes C#", 21, 108, kC, kMajor, kRemove, 61, {}, kDropped },
        { "C major keeps C", 21, 108, kC, kMajor, kRemove, 60, {}, 60 },
        { "range drops 61 before the scale", 21, 60, kC, kMajor, kAdjust, 61, {}, kDropped },
        { "D major turns 60 down at the highest limit", 21, 60, kD, kMajor, kAdjust, 60, {}, 59 },
        { "D major turns 72 down at a highest of C5", 52, 72, kD, kMajor, kAdjust, 72, { 4 }, 71 },
        { "D major turns 60 up at the lowest limit", 60, 108, kD, kMajor, kAdjust, 60, { -2 }, 61 },
        { "D major moves 60 down inside the range", 59, 61, kD, kMajor, kAdjust, 60, { -2 }, 59 },
        { "a one-note range drops the note it cannot snap", 60, 60, kD, kMajor, kAdjust, 60, {}, kDropped },
        { "C minor moves 107 up to 108 at a lowest of 107", 107, 108, kC, kMinor, kAdjust, 107, {}, 108 },
        { "C minor drops 21 in a range of 21 alone", 21, 21, kC, kMinor, kAdjust, 21, {}, kDropped },
        { "D major removes C", 21, 108, kD, kMajor, kRemove, 60, {}, kDropped },
        { "D major keeps C#", 21, 108, kD, kMajor, kRemove, 61, {}, 61 },
        { "A major keeps C#", 21, 108, kA, kMajor, kRemove, 61, {}, 61 },
        { "A minor keeps C", 21, 108, kA, kMinor, kRemove, 60, {}, 60 },
        { "A minor removes C#", 21, 108, kA, kMinor, kRemove, 61, {}, kDropped },
        { "C minor keeps E flat", 21, 108, kC, kMinor, kAdjust, 63, { -9 }, 63 },
        { "C minor moves 107 down", 21, 108, kC, kMinor, kAdjust, 107, {}, 106 },
        { "C minor moves 21 up against downward bends", 21, 108, kC, kMinor, kAdjust, 21, { -3, -6 }, 22 },
        { "C minor moves 21 up", 21, 108, kC, kMinor, kAdjust, 21, {}, 22 },
        { "bends summing below 0 move down", 21, 108, kC, kMinor, kAdjust, 64, { 2, -3 }, 63 },
        { "bends summing above 0 move up", 21, 108, kC, kMinor, kAdjust, 64, { -2, 3 }, 65 },
        { "bends summing to 0 move up", 21, 108, kC, kMinor, kAdjust, 64, { -3, 3 }, 65 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        NoteOptions options;
        setOptions (options, c);
        const auto result = applyNoteOptions (options, { noteAt (c.midiNote, c.bendBins) });

        if (c.expected == kDropped)
        {
            // A dropped note leaves an empty list, so the checks on result[0] further down have to
            // be skipped.
            EXPECT_TRUE (result.empty());
            continue;
        }
        ASSERT_EQ (result.size(), 1u);
        EXPECT_EQ (result[0].midiNote, c.expected);
        // Moving a note leaves its bends as they were; they are not recalculated for the new
        // pitch.
        EXPECT_EQ (result[0].bendBins, c.bendBins);
    }
}

TEST (ScaleQuantizer, KeepsOrderAndOtherFieldsAndLeavesTheInput)
{
    NoteOptions options;
    options.keyRoot = kC;
    options.scaleKind = kMajor;
    options.snapMode = kAdjust;

    // With the default range, 66 has bends summing to 3 and goes up to 67, 20 is below the lowest
    // note and is dropped, 60 stays, and 61 with a bend of -1 goes down to 60. The two notes of 60
    // are not merged.
    const std::vector<NoteEvent> input { noteAt (66, { 1, 2 }), noteAt (20), noteAt (60), noteAt (61, { -1 }) };
    const auto result = applyNoteOptions (options, input);

    ASSERT_EQ (result.size(), 3u);
    EXPECT_EQ (result[0].midiNote, 67);
    EXPECT_EQ (result[1].midiNote, 60);
    EXPECT_EQ (result[2].midiNote, 60);
    EXPECT_EQ (result[0].bendBins, (std::vector<std::int32_t> { 1, 2 }));
    EXPECT_EQ (result[0].timeBegin, 0.5);
    EXPECT_EQ (result[0].timeEnd, 1.25);
    EXPECT_EQ (result[0].frameBegin, 43);
    EXPECT_EQ (result[0].frameEnd, 45);
    EXPECT_EQ (result[0].amplitude, 0.4);

    EXPECT_EQ (input[0].midiNote, 66);
    EXPECT_EQ (input[3].midiNote, 61);
}

// Valid scale numbers are 0 to 2, so 3 is the first one past the end. It must throw instead of
// being treated as some other scale.
TEST (ScaleQuantizer, UnknownScaleIsAnError)
{
    NoteOptions options;
    options.scaleKind = 3;
    EXPECT_THROW (applyNoteOptions (options, { noteAt (60) }), std::out_of_range);
}

// The octave is note / 12 - 1 and changes at C, although roots count from A: 59 is B3 and 60 is
// C4. Note 0 gives octave -1, and black keys are named as sharps, such as A#4 for 70.
TEST (ScaleQuantizer, NamesNotesByRootAndOctave)
{
    const std::vector<std::pair<int, const char*>> cases {
        { 21, "A0" }, { 60, "C4" }, { 108, "C8" }, { 59, "B3" }, { 70, "A#4" }, { 0, "C-1" }, { 127, "G9" },
    };
    for (const auto& [note, name] : cases)
        EXPECT_EQ (midiNoteName (note), name) << note;
}
} // namespace tonescribe
