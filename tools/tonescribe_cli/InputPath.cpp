/*
 * Gives JUCE a name it can hold for an input whose path may be any bytes, and makes such bytes
 * printable for messages. The constructor uses a valid UTF-8 path directly; otherwise, outside
 * Windows, it makes a temporary folder with a symbolic link to the input and, if needed, one to
 * the input's folder. The destructor removes that folder, so the object must outlive every use of
 * the files reached through it.
 */
#include "InputPath.h"

#include "plugin/AudioFilePaths.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace tonescribe::cli
{
namespace
{
namespace fs = std::filesystem;

juce::File fileOfValidName (const std::string& utf8)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (
        juce::String::fromUTF8 (utf8.data(), static_cast<int> (utf8.size())));
}
} // namespace

std::string shownText (const std::string& bytes)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size();)
    {
        const auto byte = static_cast<unsigned char> (bytes[i]);
        if (byte >= 0x80)
        {
            // A well-formed sequence is kept; any other byte is shown by its octal value.
            std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
            // The first byte gives the length, and the bounds test keeps a sequence cut off by the
            // end of the text from passing as whole: a last byte 0xe9 asks for 3 bytes and comes
            // out as \351.
            if (length > 1 && i + length <= bytes.size() && isValidUtf8 (std::string_view (bytes).substr (i, length)))
            {
                text.append (bytes, i, length);
                i += length;
                continue;
            }
        }
        char escape[8] = "";
        if (byte == '\n')
            text += "\\n";
        else if (byte == '\t')
            text += "\\t";
        else if (byte == '\r')
            text += "\\r";
#if ! defined(_WIN32)
        else if (byte == '\\')
            text += "\\\\";
#endif
        else if (byte < 0x20 || byte == 0x7f || byte >= 0x80)
        {
            std::snprintf (escape, sizeof (escape), "\\%03o", static_cast<unsigned> (byte));
            text += escape;
        }
        else
            text += static_cast<char> (byte);
        ++i;
    }
    return text;
}

InputPath::InputPath (const std::string& argument)
{
    std::error_code error;
    const auto absolute = fs::absolute (fs::path (argument), error);
    const auto whole = error ? argument : absolute.string();
    const auto parent = error ? fs::path (argument).parent_path().string() : absolute.parent_path().string();
    folderName = parent;
    // The argument alone does not decide: "a.wav" is valid while the working folder above it may
    // not be, and the full path needs both.
    if (isValidUtf8 (argument) && isValidUtf8 (whole))
    {
        readable = fileOfValidName (argument);
        writableFolder = readable.getParentDirectory();
        folderName = writableFolder.getFullPathName().toStdString();
        return;
    }
#if defined(_WIN32)
    // Windows hands the tool its arguments in the ANSI code page, converted by the C library.
    readable = fileOfValidName (validUtf8 (argument));
    writableFolder = readable.getParentDirectory();
#else
    // A private folder of links with valid names, removed when the file is done.
    auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory);
    if (temporary.getFullPathName().isEmpty())
        temporary = juce::File ("/tmp");
    links =
        temporary.getChildFile ("tonescribe-input-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    fs::create_directory (fs::path (links.getFullPathName().toStdString()), error);
    const auto link = [&] (const std::string& target, const juce::String& name)
    {
        const auto file = links.getChildFile (name);
        fs::create_symlink (fs::path (target), fs::path (file.getFullPathName().toStdString()), error);
        return file;
    };
    // The link targets the absolute path, as a relative target would be resolved from the link's
    // own folder.
    readable = link (whole, "input" + extensionOfPath (juce::String::fromUTF8 (validUtf8 (whole).c_str())));
    writableFolder = isValidUtf8 (parent) ? fileOfValidName (parent) : link (parent, "folder");
#endif
}

InputPath::~InputPath()
{
    // An empty links means no temporary folder was made. Passing false keeps the deletion from
    // following links, so the user's folder behind "folder" keeps its files.
    if (links != juce::File())
        links.deleteRecursively (false);
}
} // namespace tonescribe::cli
