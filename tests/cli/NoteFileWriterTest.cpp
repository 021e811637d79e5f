/*
 * Checks the CSV, JSON and table text made from one shared pair of notes. Each test calls
 * twoNotes() for a fresh copy, so no state passes between tests. CSV and table are compared as
 * whole strings, where spacing and column order count, while the JSON is parsed back and compared
 * value by value.
 */
#include "tools/tonescribe_cli/NoteFileWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace tonescribe::cli
{
namespace
{
// bendBins stays unset in the second note, so it stands for a note without bends: its CSV field is
// empty even when bends are asked for.
std::vector<NoteEvent> twoNotes()
{
    NoteEvent first;
    first.timeBegin = 0.5;
    first.timeEnd = 0.75;
    first.frameBegin = 43;
    first.frameEnd = 65;
    first.midiNote = 60;
    first.amplitude = 0.5; // 63.5: the even neighbour is 64
    first.bendBins = { 0, 1, -2 };

    NoteEvent second;
    // A third has no finite decimal form, so it shows each format's precision: 0.333333 in CSV,
    // 0.333 in the table.
    second.timeBegin = 1.0 / 3.0;
    second.timeEnd = 2.0;
    second.midiNote = 108;
    second.amplitude = 1.0;
    return { first, second };
}

// The note name comes last: readers of the first five columns keep working.
TEST (NoteFileWriterTest, CsvHasOneLinePerNoteAndBendsOnlyWhenAsked)
{
    EXPECT_EQ (notesToCsv (twoNotes(), 1), "start,end,midiNote,velocity,bends,noteName\n"
                                           "0.500000,0.750000,60,64,0 1 -2,C4\n"
                                           "0.333333,2.000000,108,127,,C8\n");
    EXPECT_EQ (notesToCsv (twoNotes(), 0), "start,end,midiNote,velocity,bends,noteName\n"
                                           "0.500000,0.750000,60,64,,C4\n"
                                           "0.333333,2.000000,108,127,,C8\n");
    // No notes still give the header line.
    EXPECT_EQ (notesToCsv ({}, 0), "start,end,midiNote,velocity,bends,noteName\n");
}

TEST (NoteFileWriterTest, JsonHoldsHeaderSettingsAndNotes)
{
    for (const int mode : { 0, 1 })
    {
        SCOPED_TRACE (mode);
        const NoteFileHeader header { "dir/song.wav", 2.5, 0.7f, 0.5f, 125.0f, mode, {} };
        const auto document = nlohmann::json::parse (notesToJson (twoNotes(), header));

        EXPECT_EQ (document.at ("source"), "dir/song.wav");
        EXPECT_EQ (document.at ("durationSeconds"), 2.5);
        const auto& settings = document.at ("settings");
        // 0.7f widened to double is about 0.69999999, so this holds only if the number is written
        // as 0.7.
        EXPECT_EQ (settings.at ("noteSensibility"), 0.7);
        EXPECT_EQ (settings.at ("splitSensibility"), 0.5);
        EXPECT_EQ (settings.at ("minNoteDurationMs"), 125.0);
        EXPECT_EQ (settings.at ("pitchBend"), mode == 1 ? "Single Pitch Bend" : "No Pitch Bend");

        const auto& notes = document.at ("notes");
        // Stops here on a wrong count, since indexing a const array past its end is undefined.
        ASSERT_EQ (notes.size(), 2u);
        EXPECT_EQ (notes[0].at ("start"), 0.5);
        EXPECT_EQ (notes[0].at ("end"), 0.75);
        EXPECT_EQ (notes[0].at ("midiNote"), 60);
        EXPECT_EQ (notes[0].at ("velocity"), 64);
        EXPECT_EQ (notes[0].at ("bends"), mode == 1 ? nlohmann::json ({ 0, 1, -2 }) : nlohmann::json::array());
        // Exact equality needs enough digits in the text to restore the same double.
        EXPECT_EQ (notes[1].at ("start").get<double>(), 1.0 / 3.0);
        EXPECT_EQ (notes[1].at ("velocity"), 127);
        EXPECT_TRUE (notes[1].at ("bends").empty());
    }
}

TEST (NoteFileWriterTest, TableNamesTheNotes)
{
    EXPECT_EQ (notesToTable (twoNotes()), "    start      end  note  velocity\n"
                                          "    0.500    0.750  C4          64\n"
                                          "    0.333    2.000  C8         127\n");
}
} // namespace
} // namespace tonescribe::cli
