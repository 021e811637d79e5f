/*
 * Renders a finished note list as JSON, CSV or a plain table and returns the text; writing it to
 * disk is left to the caller. All three take the velocity from the same conversion of the
 * amplitude, so they agree with each other. Pitch bends appear in JSON and CSV only, and only when
 * the bend mode asks for them.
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
    // Rounding is done in double, since a float result would bring the stray digits back: 0.7f
    // becomes 699.99999, then 700, then 0.7.
    return std::round (static_cast<double> (value) * 1000.0) / 1000.0;
}

bool writesBends (int pitchBendMode)
{
    return pitchBendMode == 1;
}
} // namespace

std::string notesToJson (const std::vector<NoteEvent>& notes, const NoteFileHeader& header)
{
    // Clamped because it is used as an index into PITCH_BEND_MODE_NAMES below.
    const int mode = std::clamp (header.pitchBendMode, 0, 1);
    // Created explicitly as an array, so a file without notes gets "[]" and not null.
    nlohmann::ordered_json noteList = nlohmann::ordered_json::array();
    for (const auto& note : notes)
    {
        // Each inner list is a pair starting with a string, which the library turns into an
        // object. "bends" is present even when bends are off, as an empty array, so readers find
        // the same keys in every note.
        noteList.push_back ({ { "start", note.timeBegin },
                              { "end", note.timeEnd },
                              { "midiNote", note.midiNote },
                              { "velocity", static_cast<int> (noteVelocity (note.amplitude)) },
                              { "bends", writesBends (mode) ? note.bendBins : std::vector<std::int32_t>() } });
    }

    // Keys in reading order: the header first, the notes last.
    const nlohmann::ordered_json document = {
        { "source", header.source },
        { "durationSeconds", header.durationSeconds },
        { "settings",
          { { "noteSensibility", settingValue (header.noteSensibility) },
            { "splitSensibility", settingValue (header.splitSensibility) },
            { "minNoteDurationMs", settingValue (header.minNoteDurationMs) },
            { "pitchBend", PITCH_BEND_MODE_NAMES[mode] } } },
        { "notes", std::move (noteList) },
    };
    // Replacement keeps a source path that is not valid UTF-8 from aborting the write.
    return document.dump (2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string notesToCsv (const std::vector<NoteEvent>& notes, int pitchBendMode)
{
    std::string text = "start,end,midiNote,velocity,bends\n";
    // Holds the fixed columns only; snprintf cuts anything longer than 95 characters. The bends
    // are appended to the string directly because their number has no limit.
    char line[96];
    for (const auto& note : notes)
    {
        // The trailing comma opens the bends column, so a row without bends still has five fields:
        // "0.500000,1.250000,60,80,".
        std::snprintf (line, sizeof (line), "%.6f,%.6f,%d,%d,", note.timeBegin, note.timeEnd, static_cast<int> (note.midiNote),
                       static_cast<int> (noteVelocity (note.amplitude)));
        text += line;
        if (writesBends (pitchBendMode))
            for (std::size_t i = 0; i < note.bendBins.size(); ++i)
            {
                // Spaces keep all bends of a note inside one CSV field, as in "0 1 2".
                if (i > 0)
                    text += ' ';
                text += std::to_string (note.bendBins[i]);
            }
        text += '\n';
    }
    return text;
}

std::string notesToTable (const std::vector<NoteEvent>& notes)
{
    std::string text = "    start      end  note  velocity\n";
    char line[96];
    for (const auto& note : notes)
    {
        // The widths match the heading: 9 and 9 for the times, 4 for the note name, 8 for the
        // velocity, with two spaces between the last three columns. Change both together.
        std::snprintf (line, sizeof (line), "%9.3f%9.3f  %-4s  %8d\n", note.timeBegin, note.timeEnd,
                       midiNoteName (note.midiNote).c_str(), static_cast<int> (noteVelocity (note.amplitude)));
        text += line;
    }
    return text;
}
} // namespace tonescribe::cli
