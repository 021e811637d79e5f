#include "RecordingFileLock.h"

#include <mutex>
#include <set>

#if JUCE_WINDOWS
#include <memory>
#else
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tonescribe
{
namespace
{
/** Pairs held in this process: a named mutex can be entered again by the process that holds it,
    so another process's lock alone cannot tell two instances here apart. */
std::mutex& registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::set<juce::String>& heldPairs()
{
    static std::set<juce::String> pairs;
    return pairs;
}

/** Folder plus pair key, so that pairs of different folders never meet. */
juce::String registryKey (const juce::File& folder, const juce::String& pair)
{
    return folder.getFullPathName() + "/" + pair;
}

bool isDecimal (const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly ("0123456789");
}
} // namespace

#if JUCE_WINDOWS
/** A named mutex: the framework's Windows lock reports a mutex it could not create as not taken. */
struct RecordingFileLock::SystemLock
{
    SystemLock (const juce::File&, const juce::String& registry, RecordingFileLock::Outcome& outcome)
        : lock ("Tonescribe-" + juce::String::toHexString (registry.hashCode64()))
    {
        held = lock.enter (0);
        outcome = held ? RecordingFileLock::Outcome::held : RecordingFileLock::Outcome::inUse;
    }
    ~SystemLock()
    {
        if (held)
            lock.exit();
    }
    juce::InterProcessLock lock;
    bool held = false;
};
#else
/**
    flock() on a lock file beside the pair: held by the open file, released when it closes or the
    process ends. The holder deletes the file before it lets go; whoever locked a file that was
    deleted meanwhile finds another file (or none) at the path and tries again, so two openers
    never hold different files of one name.
*/
struct RecordingFileLock::SystemLock
{
    SystemLock (const juce::File& file, const juce::String&, RecordingFileLock::Outcome& outcome)
        : path (file.getFullPathName().toStdString())
    {
        outcome = RecordingFileLock::Outcome::unavailable;
        for (int attempt = 0; attempt < 8; ++attempt)
        {
            descriptor = ::open (path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (descriptor < 0)
                return;
            if (::flock (descriptor, LOCK_EX | LOCK_NB) != 0)
            {
                if (errno == EWOULDBLOCK)
                    outcome = RecordingFileLock::Outcome::inUse;
                closeFile();
                return;
            }
            struct stat opened
            {
            }, named {};
            if (::fstat (descriptor, &opened) == 0 && ::stat (path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
                opened.st_ino == named.st_ino)
            {
                outcome = RecordingFileLock::Outcome::held;
                return;
            }
            closeFile(); // the holder deleted it as we locked it: try the file at the path now
        }
    }
    ~SystemLock()
    {
        if (descriptor >= 0)
        {
            ::unlink (path.c_str());
            closeFile(); // releases the lock
        }
    }
    void closeFile()
    {
        ::close (descriptor);
        descriptor = -1;
    }
    std::string path;
    int descriptor = -1;
};
#endif

juce::String RecordingFileLock::pairKeyOf (const juce::File& file)
{
    if (file.getFileExtension() != ".wav")
        return {};
    auto name = file.getFileNameWithoutExtension();
    if (! name.startsWith ("recorded_audio"))
        return {};
    name = name.fromFirstOccurrenceOf ("recorded_audio", false, false);
    if (name.startsWith ("_downsampled"))
        name = name.fromFirstOccurrenceOf ("_downsampled", false, false);
    if (name.isEmpty())
        return "recorded_audio";
    if (name.startsWithChar ('_') && isDecimal (name.substring (1)))
        return "recorded_audio" + name;
    return {};
}

RecordingFileLock::RecordingFileLock (const juce::File& sourceFile)
{
    const auto folder = sourceFile.getParentDirectory();
    const auto pair = pairKeyOf (sourceFile);
    key = registryKey (folder, pair);
    {
        const std::lock_guard<std::mutex> guard (registryMutex());
        if (pair.isEmpty() || ! heldPairs().insert (key).second)
        {
            outcome = pair.isEmpty() ? Outcome::unavailable : Outcome::inUse;
            return;
        }
        registered = true;
    }
    systemLock = std::make_unique<SystemLock> (folder.getChildFile ("." + pair + ".lock"), key, outcome);
    if (outcome != Outcome::held)
    {
        systemLock.reset();
        const std::lock_guard<std::mutex> guard (registryMutex());
        heldPairs().erase (key);
        registered = false;
    }
}

RecordingFileLock::~RecordingFileLock()
{
    systemLock.reset();
    if (registered)
    {
        const std::lock_guard<std::mutex> guard (registryMutex());
        heldPairs().erase (key);
    }
}

void RecordingFileLock::markKept (const juce::File& sourceFile)
{
    const auto pair = pairKeyOf (sourceFile);
    if (pair.isNotEmpty())
        sourceFile.getParentDirectory().getChildFile (pair + ".kept").create();
}

bool RecordingFileLock::isKept (const juce::File& file)
{
    const auto pair = pairKeyOf (file);
    return pair.isNotEmpty() && file.getParentDirectory().getChildFile (pair + ".kept").existsAsFile();
}

int RecordingFileLock::deleteStaleRecordings (const juce::File& folder)
{
    if (! folder.isDirectory())
        return 0;

    int deleted = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "recorded_audio*.wav", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        if (pairKeyOf (file).isEmpty())
            continue;
        // Kept for a saved project, held here or elsewhere, or not lockable at all: the file stays.
        if (isKept (file))
            continue;
        const RecordingFileLock probe (file);
        if (probe.isHeld() && file.deleteFile())
            ++deleted;
    }
    return deleted;
}
} // namespace tonescribe
