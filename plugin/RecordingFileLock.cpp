#include "RecordingFileLock.h"

#include <mutex>
#include <set>

namespace tonescribe
{
namespace
{
/** Pairs held in this process. The inter-process lock cannot tell them apart: a POSIX file lock
    belongs to the whole process, and probing it here would even release it. */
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

/** One lock name per folder and pair: the folder's path is hashed, since lock names must be plain. */
juce::String lockNameFor (const juce::String& key)
{
    return "Tonescribe-" + juce::String::toHexString (key.hashCode64());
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
    : key (registryKey (sourceFile.getParentDirectory(), pairKeyOf (sourceFile)))
{
    {
        const std::lock_guard<std::mutex> guard (registryMutex());
        heldPairs().insert (key);
    }
    lock = std::make_unique<juce::InterProcessLock> (lockNameFor (key));
    lock->enter (0);
}

RecordingFileLock::~RecordingFileLock()
{
    lock.reset();
    const std::lock_guard<std::mutex> guard (registryMutex());
    heldPairs().erase (key);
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
    const std::lock_guard<std::mutex> guard (registryMutex());
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "recorded_audio*.wav", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        const auto pair = pairKeyOf (file);
        if (pair.isEmpty())
            continue;
        const auto pairKey = registryKey (folder, pair);
        if (heldPairs().count (pairKey) != 0 || isKept (file))
            continue;

        // Another process that holds the pair keeps its lock; one that has ended holds nothing.
        juce::InterProcessLock probe (lockNameFor (pairKey));
        if (probe.enter (0))
        {
            if (file.deleteFile())
                ++deleted;
            probe.exit();
        }
    }
    return deleted;
}
} // namespace tonescribe
