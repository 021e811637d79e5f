/*
 * Turns command line inputs into lists of files to transcribe and checks an output folder's name
 * against what is on disk. expandInputs() passes an argument that is no folder through untouched
 * and hands folders to audioFilesIn(), which walks them, filters by name and sorts. The files and
 * subfolders of a result are parallel lists, so one index must address both. File system failures
 * arrive as error codes rather than exceptions, and nothing is created on disk here.
 */
#include "InputFiles.h"

#include "plugin/AudioFilePaths.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace tonescribe::cli
{
namespace
{
namespace fs = std::filesystem;

/** The extensions the file readers take, in any case, as for a file named on the command line. */
bool isAudioFileName (const fs::path& path)
{
    std::string lower = path.extension().string();
    // tolower() is defined only for values an unsigned char can hold, so a byte above 0x7f must
    // not reach it as a negative char.
    std::transform (lower.begin(), lower.end(), lower.begin(),
                    [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });
    constexpr std::array<const char*, 6> kExtensions { ".wav", ".aif", ".aiff", ".flac", ".ogg", ".mp3" };
    return std::find (kExtensions.begin(), kExtensions.end(), lower) != kExtensions.end();
}

bool isHidden (const fs::path& path)
{
    const auto name = path.filename().string();
    return ! name.empty() && name.front() == '.';
}

std::vector<std::string> audioFilesIn (const fs::path& folder, bool recursive)
{
    std::vector<std::string> files;
    std::error_code error;
    if (recursive)
    {
        // Symbolic links to folders are not followed: no cycles.
        for (fs::recursive_directory_iterator it (folder, fs::directory_options::skip_permission_denied, error), end;
             ! error && it != end; it.increment (error))
        {
            if (isHidden (it->path()))
            {
                // Skipping the hidden folder's own entry is not enough: the next increment would
                // still step into it and list ".cache/a.wav" by its visible file name.
                if (it->is_directory (error))
                    it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file (error) && isAudioFileName (it->path()))
                files.push_back (it->path().string());
        }
    }
    else
    {
        for (fs::directory_iterator it (folder, fs::directory_options::skip_permission_denied, error), end; ! error && it != end;
             it.increment (error))
            if (! isHidden (it->path()) && it->is_regular_file (error) && isAudioFileName (it->path()))
                files.push_back (it->path().string());
    }
    // The iterators give entries in no specified order. Strings compare by byte value, so "B.wav"
    // comes before "a.wav".
    std::sort (files.begin(), files.end());
    return files;
}
} // namespace

std::vector<ExpandedInput> expandInputs (const std::vector<std::string>& arguments, bool recursive)
{
    std::vector<ExpandedInput> inputs;
    for (const auto& argument : arguments)
    {
        ExpandedInput input;
        input.argument = argument;
        std::error_code error;
        // A path that does not exist is no folder either, so it stays in the list as given and its
        // failure is left to the reading step.
        if (! fs::is_directory (fs::path (argument), error))
        {
            input.files.push_back (argument);
            input.subfolders.emplace_back();
        }
        else
        {
            input.files = audioFilesIn (fs::path (argument), recursive);
            for (const auto& file : input.files)
            {
                // Works on the text of the paths alone: for the argument "music",
                // "music/live/a.wav" becomes "live/a.wav" and then "live", while "music/a.wav"
                // ends as "".
                input.subfolders.push_back (fs::path (file).lexically_relative (fs::path (argument)).parent_path().string());
            }
            if (input.files.empty())
                input.error = recursive ? "the folder holds no audio files"
                                        : "the folder holds no audio files (--recursive also looks in its sub-folders)";
        }
        inputs.push_back (std::move (input));
    }
    return inputs;
}

std::string outputFolderProblem (const std::string& folder)
{
    // Output files are named through JUCE, whose strings hold UTF-8 only.
    if (! isValidUtf8 (folder))
        return "--out '" + folder + "' is not a valid UTF-8 name: give the folder another name";
    std::error_code error;
    // Absolute, so that the walk up has parents to test: a relative "out" would run out of path
    // before reaching the current folder.
    fs::path path = fs::absolute (fs::path (folder), error);
    if (error)
        return "--out '" + folder + "' is not a usable folder";
    // The nearest part of the path that exists must be a folder; the rest is created when writing.
    for (fs::path existing = path; ! existing.empty(); existing = existing.parent_path())
    {
        if (fs::exists (existing, error))
        {
            if (fs::is_directory (existing, error))
                return {};
            return existing == path ? "--out '" + folder + "' is a file, not a folder"
                                    : "--out '" + folder + "' lies below '" + existing.string() + "', which is a file";
        }
        // A root is its own parent, so without this the loop would not end when even the root does
        // not exist.
        if (existing == existing.parent_path())
            break;
    }
    return {};
}
} // namespace tonescribe::cli
