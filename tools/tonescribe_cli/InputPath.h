#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace tonescribe::cli
{
/**
    `bytes` for one line of the tool's output: a newline, tab or other control byte, a backslash
    (outside Windows) and a byte that is not part of valid UTF-8 are written as C escapes ("\n",
    "\\", "\363"), so that a file name never splits or garbles its line.
*/
std::string shownText (const std::string& bytes);

/**
    An input file named by any bytes, as JUCE can open it, and its folder, as outputs are written
    into it. JUCE's String mishandles names that are not valid UTF-8 (it can read past their end):
    such a file is reached through a link of a valid name in a private temporary folder, and so is
    a folder whose name is not valid UTF-8. Relative names are taken from the working folder. The
    links are removed with this object. Main or worker thread, one object per thread.
*/
class InputPath
{
public:
    explicit InputPath (const std::string& argument);
    ~InputPath();

    InputPath (const InputPath&) = delete;
    InputPath& operator= (const InputPath&) = delete;

    /** The file to read. */
    const juce::File& file() const noexcept { return readable; }
    /** The folder that holds it, to write into. */
    const juce::File& folder() const noexcept { return writableFolder; }
    /** That folder's name as the user knows it, for messages (not valid UTF-8 where the name is not). */
    const std::string& folderBytes() const noexcept { return folderName; }

private:
    juce::File readable, writableFolder, links;
    std::string folderName;
};
} // namespace tonescribe::cli
