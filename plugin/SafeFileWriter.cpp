#include "SafeFileWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace tonescribe
{
namespace
{
/** What one call may write: the Windows C library takes an unsigned int count. */
constexpr std::int64_t kMaxBytesPerWrite = std::int64_t { 1 } << 30;

juce::String systemError (int error)
{
    return juce::String (std::strerror (error));
}

std::filesystem::path nativePath (const juce::File& file)
{
#if defined(_WIN32)
    return std::filesystem::path (file.getFullPathName().toWideCharPointer());
#else
    return std::filesystem::path (std::string (file.getFullPathName().toRawUTF8()));
#endif
}

/** Creates a new file of a name no other file has, for writing only; -1 with errno set on failure. */
int createNewFile (const juce::File& file)
{
#if defined(_WIN32)
    return _wopen (file.getFullPathName().toWideCharPointer(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
#else
    return ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
}

/** A new, empty file beside `target` that nothing else uses: ".tonescribe-<random>.part". */
int createPartFile (const juce::File& target, juce::File& part)
{
    juce::Random random;
    for (int attempt = 0;; ++attempt)
    {
        part = target.getSiblingFile (".tonescribe-" + juce::String::toHexString (random.nextInt64()) + ".part");
        const int handle = createNewFile (part);
        if (handle >= 0 || errno != EEXIST || attempt >= 100)
            return handle;
    }
}

/** The new file of one target, written and closed, or the reason it could not be. */
struct WrittenPart
{
    juce::File part;
    juce::String failure;
};

WrittenPart writePart (const juce::File& target, const void* data, std::size_t size, const FileWriteCalls& calls)
{
    WrittenPart written;
    const auto fail = [&] (const juce::String& why)
    {
        written.failure = why;
        if (written.part != juce::File())
            written.part.deleteFile();
        return written;
    };
    if (target.isDirectory())
        return fail ("a folder of that name is in the way");

    errno = 0;
    const int handle = createPartFile (target, written.part);
    if (handle < 0)
    {
        const int error = errno;
        written.part = juce::File();
        return fail (systemError (error));
    }

    const auto* bytes = static_cast<const char*> (data);
    auto left = static_cast<std::int64_t> (size);
    while (left > 0)
    {
        errno = 0;
        const auto taken = calls.write (handle, bytes, std::min (left, kMaxBytesPerWrite));
        if (taken < 0 && errno == EINTR)
            continue;
        if (taken <= 0 || taken > left)
        {
            const int error = errno;
            calls.close (handle);
            return fail (error != 0 ? systemError (error) : juce::String ("the file system took no more bytes"));
        }
        bytes += taken;
        left -= taken;
    }

    errno = 0;
    if (calls.close (handle) != 0)
    {
        const int error = errno;
        return fail (error != 0 ? systemError (error) : juce::String ("closing the file failed"));
    }
    // What reached the file, as the file system reports it, must be what was produced.
    if (const auto length = written.part.getSize(); length != static_cast<juce::int64> (size))
        return fail ("only " + juce::String (length) + " of " + juce::String (static_cast<juce::int64> (size)) +
                     " bytes were written");
    return written;
}

juce::Result renamePart (const WrittenPart& written, const juce::File& target)
{
    std::error_code error;
    std::filesystem::rename (nativePath (written.part), nativePath (target), error);
    if (! error)
        return juce::Result::ok();
    written.part.deleteFile();
    return juce::Result::fail (juce::String (error.message()));
}

/**
    Held while a group of files is renamed into a folder: other processes that write into the
    same folder through replaceFilesTogether() wait for it. Where the folder cannot be locked the
    group is renamed all the same, only without that guarantee.
*/
class FolderLock
{
public:
    explicit FolderLock (const juce::File& folder)
    {
#if defined(_WIN32)
        lock = std::make_unique<juce::InterProcessLock> (
            "tonescribe-folder-" + juce::String::toHexString (folder.getFullPathName().toLowerCase().hashCode64()));
        lock->enter (-1);
#else
        handle = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (handle >= 0)
            while (::flock (handle, LOCK_EX) != 0 && errno == EINTR)
            {
            }
#endif
    }

    ~FolderLock()
    {
#if defined(_WIN32)
        lock->exit();
#else
        if (handle >= 0)
            ::close (handle); // releases the lock
#endif
    }

    FolderLock (const FolderLock&) = delete;
    FolderLock& operator= (const FolderLock&) = delete;

private:
#if defined(_WIN32)
    std::unique_ptr<juce::InterProcessLock> lock;
#else
    int handle = -1;
#endif
};
} // namespace

FileWriteCalls FileWriteCalls::system()
{
    FileWriteCalls calls;
#if defined(_WIN32)
    calls.write = [] (int handle, const void* data, std::int64_t size) -> std::int64_t
    { return _write (handle, data, static_cast<unsigned int> (size)); };
    calls.close = [] (int handle)
    {
        // The bytes are on the disk before the file takes the target's place.
        const bool committed = _commit (handle) == 0;
        const int error = errno;
        const int closed = _close (handle);
        if (! committed)
            errno = error;
        return committed ? closed : -1;
    };
#else
    calls.write = [] (int handle, const void* data, std::int64_t size) -> std::int64_t
    { return ::write (handle, data, static_cast<std::size_t> (size)); };
    calls.close = [] (int handle)
    {
        // The bytes are on the disk before the file takes the target's place.
        const bool synced = ::fsync (handle) == 0 || errno == EINVAL || errno == EROFS;
        const int error = errno;
        const int closed = ::close (handle);
        if (! synced)
            errno = error;
        return synced ? closed : -1;
    };
#endif
    return calls;
}

juce::Result replaceFileSafely (const juce::File& target, const void* data, std::size_t size, const FileWriteCalls& calls)
{
    const auto written = writePart (target, data, size, calls);
    if (written.failure.isNotEmpty())
        return juce::Result::fail (written.failure);
    return renamePart (written, target);
}

juce::Result replaceFileSafely (const juce::File& target, const std::string& text)
{
    return replaceFileSafely (target, text.data(), text.size());
}

juce::Result replaceFilesTogether (const std::vector<FileToWrite>& files, const FileWriteCalls& calls)
{
    std::vector<WrittenPart> parts;
    const auto dropParts = [&parts]
    {
        for (const auto& written : parts)
            written.part.deleteFile();
    };
    for (const auto& file : files)
    {
        auto written = writePart (file.target, file.contents.getData(), file.contents.getSize(), calls);
        if (written.failure.isNotEmpty())
        {
            dropParts();
            return juce::Result::fail (file.target.getFullPathName() + ": " + written.failure);
        }
        parts.push_back (std::move (written));
    }

    // Folders are locked in the order of their names, so that two groups never wait for each other.
    juce::StringArray folders;
    for (const auto& file : files)
        folders.addIfNotAlreadyThere (file.target.getParentDirectory().getFullPathName());
    folders.sort (false);
    std::vector<std::unique_ptr<FolderLock>> locks;
    for (const auto& folder : folders)
        locks.push_back (std::make_unique<FolderLock> (juce::File (folder)));

    for (std::size_t i = 0; i < files.size(); ++i)
        if (const auto renamed = renamePart (parts[i], files[i].target); renamed.failed())
        {
            for (std::size_t j = i + 1; j < parts.size(); ++j)
                parts[j].part.deleteFile();
            return juce::Result::fail (files[i].target.getFullPathName() + ": " + renamed.getErrorMessage());
        }
    return juce::Result::ok();
}
} // namespace tonescribe
