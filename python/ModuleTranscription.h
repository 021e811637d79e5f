#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace tonescribe::python
{
/**
    The transcription of one file (`source` a path) or of samples (a float32 array, one row per
    frame and one column per channel, or 1-D for mono, at `sampleRate` Hz), with the tool's
    arguments `arguments` (its long options, validated by its own parser). A dict: "notes" (the
    note columns), "duration", "tempo", "time_signature" and "bar_offset" (None without a grid),
    "rhythm" (with --tempo auto), "warnings", "incomplete", "error" (the tool's message; empty on
    success) and, with keepPosteriorgrams, "contour", "note" and "onset" as float32 arrays of one
    row per frame. The models run with the GIL released. Any Python thread.
*/
pybind11::dict transcribeSource (const pybind11::object& source, double sampleRate, const std::vector<std::string>& arguments,
                                 int networkThreads, bool keepPosteriorgrams);

/**
    The tool's whole path for one file: read, transcribe and write its outputs below `outputFolder`
    (in `subfolder`, relative) with the tool's names, each into a new file renamed once whole. A
    dict: "succeeded", "error", "warnings", "incomplete", "written" (the files), "notes" (how many).
    GIL released while it works. Any Python thread.
*/
pybind11::dict transcribeToFolder (const std::string& path, const std::string& outputFolder, const std::string& subfolder,
                                   const std::vector<std::string>& arguments, int networkThreads);

/** The bytes of the tool's MIDI file for note columns as transcribeSource() gives them. */
pybind11::bytes midiFileBytes (const pybind11::dict& columns, const std::vector<std::string>& arguments);

/** The tool's default settings, under the Python option names. */
pybind11::dict toolDefaults();

/** Raises ValueError with the tool's message when `arguments` are not usable. */
void checkArguments (const std::vector<std::string>& arguments);
} // namespace tonescribe::python
