#pragma once

#include <string>
#include <vector>

namespace tonescribe::cli
{
/** One FILE argument, expanded: the audio files to transcribe, or why there are none. */
struct ExpandedInput
{
    /** The argument as given, for messages. */
    std::string argument;
    /** The files, in the order they are transcribed; the argument itself when it is no folder. */
    std::vector<std::string> files;
    /** For each file, its folder relative to the folder argument ("" at its top or for a named file):
        where below --out its outputs go. */
    std::vector<std::string> subfolders;
    /** Set when a folder holds no audio file: a one-line reason. */
    std::string error;
};

/**
    A file stays as given. A folder gives the audio files it holds (.wav, .aif, .aiff, .flac, .ogg,
    .mp3 in any case), with `recursive` those of every folder below it too, sorted by their path
    so that every run takes them in the same order; names starting with '.' are skipped.
*/
std::vector<ExpandedInput> expandInputs (const std::vector<std::string>& arguments, bool recursive);

/**
    Empty when `folder` can be the output folder: a folder, or a path that does not exist yet below
    a folder. Otherwise a one-line reason: the path, or one of its parents, is not a folder.
*/
std::string outputFolderProblem (const std::string& folder);
} // namespace tonescribe::cli
