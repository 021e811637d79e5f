/*
 * Copies standard input to a temporary file in the constructor and removes its folder in the
 * destructor. The first block read picks the file's name through looksLikeMp3 and begins the copy;
 * further blocks follow until input ends or a write fails. Either the path or the error text is
 * set, not both.
 */
#include "StandardInputCopy.h"

#include <cstdio>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace tonescribe::cli
{
// FF FB passes (FB & 06 is 02); FF F1 does not, its layer bits being 00.
bool looksLikeMp3 (const char* header, std::size_t size)
{
    // Where char is signed, an uncast 0xFF would be -1 and never match.
    const auto byte = [header] (std::size_t i) { return static_cast<unsigned char> (header[i]); };
    if (size >= 3 && header[0] == 'I' && header[1] == 'D' && header[2] == '3')
        return true;
    // A frame header: eleven set sync bits, then a layer other than the reserved 00.
    return size >= 2 && byte (0) == 0xFF && (byte (1) & 0xE0) == 0xE0 && (byte (1) & 0x06) != 0;
}

StandardInputCopy::StandardInputCopy()
{
#if defined(_WIN32)
    // Text mode would alter line endings and stop at a 0x1A byte.
    _setmode (_fileno (stdin), _O_BINARY);
#endif
    auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory);
    if (temporary.getFullPathName().isEmpty())
        temporary = juce::File ("/tmp");
    folder =
        temporary.getChildFile ("tonescribe-stdin-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    if (! folder.createDirectory())
    {
        problem = "cannot make a temporary folder for standard input in " + temporary.getFullPathName().toStdString();
        // Leaves the destructor nothing to delete.
        folder = juce::File();
        return;
    }
    std::vector<char> buffer (1 << 16);
    const auto first = std::fread (buffer.data(), 1, buffer.size(), stdin);
    const auto file = folder.getChildFile (looksLikeMp3 (buffer.data(), first) ? "stdin.mp3" : "stdin");
    juce::FileOutputStream out (file);
    bool written = out.openedOk() && out.write (buffer.data(), first);
    for (std::size_t got; written && (got = std::fread (buffer.data(), 1, buffer.size(), stdin)) > 0;)
        written = out.write (buffer.data(), got);
    // Writes are buffered, so a full disk may show only after this.
    out.flush();
    // fread also returns 0 on an error, so the loop's end alone does not prove the input complete.
    if (std::ferror (stdin))
        problem = "cannot read standard input";
    else if (! written || out.getStatus().failed())
        problem = "cannot copy standard input to " + file.getFullPathName().toStdString() + " (is the disk full?)";
    else
        copyPath = file.getFullPathName().toStdString();
}

StandardInputCopy::~StandardInputCopy()
{
    if (folder != juce::File())
        folder.deleteRecursively (false);
}
} // namespace tonescribe::cli
