#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tonescribe
{
/**
    The two calls through which the bytes of a new file go, so that a test can make a write come
    back short or a close fail. `write` returns the bytes it took (fewer than asked is allowed, 0 or
    less is a failure with errno set); `close` returns 0, or -1 with errno set.
*/
struct FileWriteCalls
{
    std::function<std::int64_t (int handle, const void* data, std::int64_t size)> write;
    std::function<int (int handle)> close;

    /** The operating system's own calls. */
    static FileWriteCalls system();
};

/** One file of a group, and the bytes it is to hold. */
struct FileToWrite
{
    juce::File target;
    juce::MemoryBlock contents;
};

/**
    Replaces `target` with `size` bytes without ever leaving it half-written: the bytes go into a
    new file beside it, every write and the close are checked and the new file's length compared
    with `size`, and only then is the new file renamed over the target. On failure the target is
    left as it was, the new file is deleted, and the result says why ("No space left on device").
    Any thread; blocking file work.
*/
juce::Result replaceFileSafely (const juce::File& target, const void* data, std::size_t size,
                                const FileWriteCalls& calls = FileWriteCalls::system());

/** replaceFileSafely() with the bytes of a UTF-8 text, as they are. */
juce::Result replaceFileSafely (const juce::File& target, const std::string& text);

/**
    Replaces every file of `files` as replaceFileSafely() does, as one group: all new files are
    written first, and when one fails none of the targets changes. The renames then run while the
    targets' folders are locked against other processes doing the same, so that two runs writing
    the same names at once leave the whole group of one of them, never a mix. Any thread.
*/
juce::Result replaceFilesTogether (const std::vector<FileToWrite>& files, const FileWriteCalls& calls = FileWriteCalls::system());
} // namespace tonescribe
