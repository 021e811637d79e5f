/*
 * Turns notes and a found rhythm into text: JSON, CSV, a table for the terminal and a one-line
 * rhythm summary. The functions return strings, share no state and leave opening files to their
 * caller, so they can be called in any order. Notes appear in the order given; nothing here sorts
 * them. Velocity comes from noteVelocity in all three note formats, so that they agree on the same
 * note.
 */
#include "NoteFileWriter.h"

#include "notes/NoteVelocity.h"
#include "notes/ScaleQuantizer.h"
#include "transcription/TranscriptionOptions.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tonescribe::cli
{
namespace
{
/** Settings are floats of a coarse step: written to three decimals, not as 0.699999988. */
double settingValue (float value)
{
    // Widening comes first: 0.7f is about 0.699999988, which times 1000 rounds to 700, and 700 /
    // 1000.0 is the double nearest 0.7, printed as 0.7.
    return std::round (static_cast<double> (value) * 1000.0) / 1000.0;
}

bool writesBends (int pitchBendMode)
{
    return pitchBendMode == 1;
}
} // namespace

std::string notesToJson (const std::vector<NoteEvent>& notes, const NoteFileHeader& header)
{
    // Keeps the index into PITCH_BEND_MODE_NAMES at 0 or 1: a mode of -1 is recorded as entry 0.
    const int mode = std::clamp (header.pitchBendMode, 0, 1);
    // An explicit array, so that no notes give [] and not null.
    nlohmann::ordered_json noteList = nlohmann::ordered_json::array();
    for (const auto& note : notes)
    {
        // Each inner pair begins with a string, so the library makes these braces an object, not
        // an array.
        noteList.push_back ({ { "start", note.timeBegin },
                              { "end", note.timeEnd },
                              { "midiNote", note.midiNote },
                              { "velocity", static_cast<int> (noteVelocity (note.amplitude)) },
                              { "bends", writesBends (mode) ? note.bendBins : std::vector<std::int32_t>() } });
    }

    // Keys in reading order: the header first, the notes last.
    nlohmann::ordered_json document = {
        { "source", header.source },
        { "durationSeconds", header.durationSeconds },
        { "settings",
          { { "noteSensibility", settingValue (header.noteSensibility) },
            { "splitSensibility", settingValue (header.splitSensibility) },
            { "minNoteDurationMs", settingValue (header.minNoteDurationMs) },
            { "pitchBend", PITCH_BEND_MODE_NAMES[mode] } } },
    };
    // Without a rhythm the key is absent, not null.
    if (const auto& rhythm = header.rhythm)
    {
        // Stays [] when neither option was given.
        nlohmann::ordered_json given = nlohmann::ordered_json::array();
        if (rhythm->timeSignatureGiven)
            given.push_back ("timeSignature");
        if (rhythm->barOffsetGiven)
            given.push_back ("barOffset");
        // Rounded as the tool prints them: a tenth of a bpm, a millisecond, two decimals.
        const auto rounded = [] (double value, double step) { return std::round (value / step) * step; };
        // A confidence of 0.876, for example, becomes 88 steps of 0.01, or 0.88.
        document["rhythm"] = { { "found", rhythm->found },
                               { "confidence", rounded (rhythm->confidence, 0.01) },
                               { "tempo", rhythm->tempoBpm },
                               { "timeSignature",
                                 std::to_string (rhythm->numerator) + "/" + std::to_string (rhythm->denominator) },
                               { "barOffset", rounded (rhythm->barOffsetSeconds, 0.001) },
                               { "firstBarLine", rounded (rhythm->firstBarLineSeconds(), 0.001) },
                               { "given", std::move (given) } };
    }
    // ordered_json appends a new key at the end, so this has to follow the rhythm. The move spares
    // a copy of the whole list.
    document["notes"] = std::move (noteList);
    // Replacement keeps a source path that is not valid UTF-8 from aborting the write.
    return document.dump (2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string notesToCsv (const std::vector<NoteEvent>& notes, int pitchBendMode)
{
    // The name comes last, so that readers of the first five columns keep working.
    std::string text = "start,end,midiNote,velocity,bends,noteName\n";
    // Holds the four numeric fields only; the bends, whose number has no fixed bound, go straight
    // into the string.
    char line[96];
    for (const auto& note : notes)
    {
        // The trailing comma opens the bends field even when it stays empty, so the name is still
        // the sixth column: "0.500000,1.000000,60,100,," and then the name.
        std::snprintf (line, sizeof (line), "%.6f,%.6f,%d,%d,", note.timeBegin, note.timeEnd, static_cast<int> (note.midiNote),
                       static_cast<int> (noteVelocity (note.amplitude)));
        text += line;
        if (writesBends (pitchBendMode))
            for (std::size_t i = 0; i < note.bendBins.size(); ++i)
            {
                // Spaces keep the bends in one column: 1, 2 and -1 become "1 2 -1".
                if (i > 0)
                    text += ' ';
                text += std::to_string (note.bendBins[i]);
            }
        text += ',' + midiNoteName (note.midiNote) + '\n';
    }
    return text;
}

std::string notesToTable (const std::vector<NoteEvent>& notes)
{
    // The heading matches the row format below, with columns of 9, 9, 4 and 8 characters: change
    // both together.
    std::string text = "    start      end  note  velocity\n";
    char line[96];
    for (const auto& note : notes)
    {
        // Widths are minimums, so a longer value shifts the rest of its row.
        std::snprintf (line, sizeof (line), "%9.3f%9.3f  %-4s  %8d\n", note.timeBegin, note.timeEnd,
                       midiNoteName (note.midiNote).c_str(), static_cast<int> (noteVelocity (note.amplitude)));
        text += line;
    }
    return text;
}
std::string rhythmLine (const FoundRhythm& rhythm)
{
    char line[256];
    // The case of both flags is tested first, as either single test would also match it. Each
    // suffix brings its own leading space, so that the empty one leaves no gap.
    const char* given = rhythm.timeSignatureGiven && rhythm.barOffsetGiven ? " (time signature and bar offset given)"
                        : rhythm.timeSignatureGiven                        ? " (time signature given)"
                        : rhythm.barOffsetGiven                            ? " (bar offset given)"
                                                                           : "";
    // Without a clear beat the line omits the first bar line and the confidence, and a tempo of
    // 120 reads "120 bpm" instead of "120.0 bpm".
    if (rhythm.found)
        std::snprintf (line, sizeof (line),
                       "rhythm: %.1f bpm, %d/%d, first bar line at %.3f s (bar offset %.3f s), confidence %.2f%s\n",
                       rhythm.tempoBpm, rhythm.numerator, rhythm.denominator, rhythm.firstBarLineSeconds(),
                       rhythm.barOffsetSeconds, rhythm.confidence, given);
    else
        std::snprintf (line, sizeof (line), "rhythm: no clear beat found; %.0f bpm, %d/%d, bar offset %.3f s%s\n",
                       rhythm.tempoBpm, rhythm.numerator, rhythm.denominator, rhythm.barOffsetSeconds, given);
    return line;
}
} // namespace tonescribe::cli
