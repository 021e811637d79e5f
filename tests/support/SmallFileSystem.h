#pragma once

// A tiny file system of its own (a tmpfs of a few KB) for tests of what happens when the disk
// fills up. Mounting needs root on Linux; elsewhere, or where it is refused, available() is false
// and the test skips.
#include "support/TestEnvironment.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace tonescribe::testing
{
class SmallFileSystem
{
public:
    /** Mounts a tmpfs of `kilobytes` KB on a new temporary folder. */
    explicit SmallFileSystem (int kilobytes)
    {
#if defined(__linux__)
        folder = makeUniqueTemporaryFolder ("tonescribe-small-fs");
        const auto command =
            "mount -t tmpfs -o size=" + juce::String (kilobytes) + "k tmpfs '" + folder.getFullPathName() + "' 2>/dev/null";
        mounted = std::system (command.toRawUTF8()) == 0;
#else
        juce::ignoreUnused (kilobytes);
#endif
    }

    ~SmallFileSystem()
    {
#if defined(__linux__)
        if (mounted)
            std::system (("umount '" + folder.getFullPathName() + "'").toRawUTF8());
        folder.deleteRecursively();
#endif
    }

    SmallFileSystem (const SmallFileSystem&) = delete;
    SmallFileSystem& operator= (const SmallFileSystem&) = delete;

    bool available() const
    {
        return mounted;
    }
    juce::File root() const
    {
        return folder;
    }

    /** Fills the file system up to `bytesFree` bytes (in whole 4 KB pages) with one filler file. */
    void leaveFree (juce::int64 bytesFree)
    {
        const auto filler = folder.getChildFile ("filler");
        filler.deleteFile();
        const auto free = folder.getBytesFreeOnVolume();
        const juce::int64 fill = free > bytesFree ? (free - bytesFree) / 4096 * 4096 : 0;
        juce::FileOutputStream out (filler);
        juce::MemoryBlock page (4096, true);
        for (juce::int64 written = 0; written < fill; written += 4096)
            out.write (page.getData(), page.getSize());
    }

private:
    juce::File folder;
    bool mounted = false;
};
} // namespace tonescribe::testing
