/*
 * Spools audio into one raw float file per channel and hands it back as a read-only buffer over
 * memory mappings of those files. A write runs open(), then append() for each chunk, then
 * finish(), which closes the streams, maps the files and moves ownership into the returned shared
 * pointer. One failed flag, set by a failed step or by abandon(), stops further appends and makes
 * finish() return null until the next open(). The free functions wrap that cycle, falling back to
 * memory, and recognise a held buffer by the deleter of its shared pointer.
 */
#include "HeldAudio.h"

#if JUCE_LINUX || JUCE_MAC
    #include <sys/mman.h>
    #include <unistd.h>
#endif

#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

namespace tonescribe
{
namespace
{
constexpr int kStreamBufferBytes = 1 << 16;

/** Owns the mappings behind a held buffer; the buffer refers to their memory. */
struct MappedChannels
{
    std::vector<std::unique_ptr<juce::MemoryMappedFile>> maps;
    /** Files the system would not delete while mapped: deleted once the mappings are gone. */
    std::vector<juce::File> leftovers;
    juce::AudioBuffer<float> view;

    // The order matters: the view points into the mappings, so it is emptied first, and the
    // leftover files can only be deleted once nothing maps them.
    ~MappedChannels()
    {
        view = juce::AudioBuffer<float>();
        maps.clear();
        for (const auto& file : leftovers)
            file.deleteFile();
    }
};

/** The deleter of every held buffer's owner: what tells a held buffer from one in memory. */
struct MappedChannelsDeleter
{
    void operator() (MappedChannels* channels) const { delete channels; }
};
std::int64_t bytesOf (const juce::AudioBuffer<float>& audio)
{
    // Widened to 64 bits before multiplying: 2 channels of 600,000,000 frames take 4,800,000,000
    // bytes, more than an int holds.
    return static_cast<std::int64_t> (audio.getNumChannels()) * audio.getNumSamples() * static_cast<std::int64_t> (sizeof (float));
}
} // namespace

HeldAudioWriter::HeldAudioWriter (juce::File folderToUse, std::int64_t bytesToLeave)
    : folder (std::move (folderToUse)), bytesToLeaveFree (bytesToLeave)
{
}

HeldAudioWriter::~HeldAudioWriter()
{
    deleteFiles();
}

/** Files left by a process that ended while writing (a mapped file is gone at once where the
    system allows it): deleted once they are a day old, which a file still being written never is. */
static void deleteAbandonedFiles (const juce::File& folder)
{
    // Runs once per process, for the folder of the first open() that gets this far; the pattern
    // matches the names open() makes.
    static std::once_flag done;
    std::call_once (done,
                    [&folder]
                    {
                        const auto dayAgo = juce::Time::getCurrentTime() - juce::RelativeTime::days (1.0);
                        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "held-audio-*.f32"))
                            if (entry.getModificationTime() < dayAgo)
                                entry.getFile().deleteFile();
                    });
}

bool HeldAudioWriter::open (int numChannels, std::int64_t bytesExpected)
{
    // Lets a writer be opened again: whatever an earlier write left is dropped and the failed flag
    // is cleared.
    deleteFiles();
    numFrames = 0;
    failed = false;
    // The folder is made before its volume is asked for free space. With the default reserve,
    // 80,000,000 expected bytes need 616,870,912 free.
    if (numChannels <= 0 || ! folder.createDirectory() || folder.getBytesFreeOnVolume() < bytesExpected + bytesToLeaveFree)
    {
        failed = true;
        return false;
    }
    deleteAbandonedFiles (folder);
    const auto stem = "held-audio-" + juce::Uuid().toDashedString();
    for (int channel = 0; channel < numChannels; ++channel)
    {
        // Listed before its stream is opened, so that deleteFiles() also removes this file when
        // opening fails.
        files.push_back (folder.getChildFile (stem + "-" + juce::String (channel) + ".f32"));
        auto stream = std::make_unique<juce::FileOutputStream> (files.back(), kStreamBufferBytes);
        if (! stream->openedOk())
        {
            failed = true;
            deleteFiles();
            return false;
        }
        streams.push_back (std::move (stream));
    }
    return true;
}

bool HeldAudioWriter::append (const juce::AudioBuffer<float>& audio, int start, int count)
{
    if (failed || streams.empty())
        return false;
    jassert (audio.getNumChannels() >= getNumChannels() && start >= 0 && start + count <= audio.getNumSamples());
    const auto bytes = static_cast<size_t> (count) * sizeof (float);
    for (int channel = 0; channel < getNumChannels(); ++channel)
    {
        // A failure partway leaves earlier channels longer than later ones. numFrames is not
        // advanced, so readBack() ignores the uneven tail.
        if (! streams[static_cast<size_t> (channel)]->write (audio.getReadPointer (channel, start), bytes))
        {
            failed = true;
            return false;
        }
    }
    numFrames += count;
    return true;
}

bool HeldAudioWriter::readBack (juce::AudioBuffer<float>& destination, int extraFrames)
{
    // The extra frames are not cleared here; the caller has to fill them.
    destination.setSize (getNumChannels(), static_cast<int> (numFrames) + extraFrames, false, false, false);
    // The last samples may still sit in the stream buffers, and the files are read through
    // separate streams below. After finish() has closed the streams this loop does nothing.
    for (auto& stream : streams)
        stream->flush();
    const auto bytes = static_cast<size_t> (numFrames) * sizeof (float);
    for (int channel = 0; channel < getNumChannels(); ++channel)
    {
        juce::FileInputStream input (files[static_cast<size_t> (channel)]);
        if (! input.openedOk() ||
            input.read (destination.getWritePointer (channel), static_cast<int> (bytes)) != static_cast<int> (bytes))
            return false;
    }
    return true;
}

void HeldAudioWriter::abandon()
{
    failed = true;
    deleteFiles();
}

std::shared_ptr<const juce::AudioBuffer<float>> HeldAudioWriter::finish()
{
    for (auto& stream : streams)
    {
        // Flushed explicitly because a full disk may only show when the buffer is written out, and
        // a destroyed stream can no longer report it.
        stream->flush();
        if (stream->getStatus().failed())
            failed = true;
    }
    streams.clear();
    const int numChannels = static_cast<int> (files.size());
    if (failed || files.empty())
    {
        deleteFiles();
        return nullptr;
    }

    auto owner = std::unique_ptr<MappedChannels> (new MappedChannels());
    std::vector<float*> channels;
    const auto bytes = numFrames * static_cast<std::int64_t> (sizeof (float));
    for (const auto& file : files)
    {
        // An empty file cannot be mapped, so a write of no frames skips mapping and gets an empty
        // view below.
        if (numFrames == 0)
            break;
        auto map = std::make_unique<juce::MemoryMappedFile> (file, juce::MemoryMappedFile::readOnly, false);
        // A file may be longer than needed, after keepFirst() for example, but never shorter, or
        // the view would reach past the mapping.
        if (map->getData() == nullptr || static_cast<std::int64_t> (map->getSize()) < bytes)
        {
            // Channels already mapped are unmapped first, so that the files can be deleted after
            // the read back.
            owner.reset();
            auto inMemory = std::make_shared<juce::AudioBuffer<float>>();
            const bool read = readBack (*inMemory, 0);
            deleteFiles();
            if (! read)
                return nullptr;
            return inMemory;
        }
        channels.push_back (static_cast<float*> (map->getData()));
        owner->maps.push_back (std::move (map));
    }
    // Mapped: the names can go now, the data stays until the mappings close.
    for (const auto& file : files)
        if (! file.deleteFile())
            owner->leftovers.push_back (file);
    // From here the returned buffer's owner answers for any remaining files, and the writer's
    // destructor has nothing to delete.
    files.clear();

    if (numFrames == 0)
        owner->view = juce::AudioBuffer<float> (numChannels, 0);
    else
        owner->view = juce::AudioBuffer<float> (channels.data(), static_cast<int> (channels.size()), static_cast<int> (numFrames));
    auto* view = &owner->view;
    // The returned pointer addresses the view but shares this owner's control block, so the
    // mappings live as long as any copy of it, and isHeldInFiles() can find the deleter.
    std::shared_ptr<MappedChannels> shared (owner.release(), MappedChannelsDeleter {});
    return std::shared_ptr<const juce::AudioBuffer<float>> (shared, view);
}

void HeldAudioWriter::deleteFiles()
{
    streams.clear();
    for (const auto& file : files)
        file.deleteFile();
    files.clear();
}

std::shared_ptr<const juce::AudioBuffer<float>> holdAudio (juce::AudioBuffer<float>&& audio, const juce::File& folder)
{
    // holdCopy() only reads the audio, so after a failure it is still whole and can be moved into
    // memory.
    if (audio.getNumSamples() > 0)
        if (auto held = holdCopy (audio, folder))
            return held;
    return std::make_shared<const juce::AudioBuffer<float>> (std::move (audio));
}

std::shared_ptr<const juce::AudioBuffer<float>> heldOrInMemory (HeldAudioWriter* writer, juce::AudioBuffer<float>&& inMemory)
{
    if (writer != nullptr && writer->isWriting())
        return writer->finish();
    return std::make_shared<const juce::AudioBuffer<float>> (std::move (inMemory));
}

std::shared_ptr<const juce::AudioBuffer<float>> holdCopy (const juce::AudioBuffer<float>& audio, const juce::File& folder)
{
    HeldAudioWriter writer (folder);
    if (audio.getNumChannels() == 0 || ! writer.open (audio.getNumChannels(), bytesOf (audio)) || ! writer.append (audio, 0, audio.getNumSamples()))
        return nullptr;
    auto held = writer.finish();
    // finish() may have read the files back into memory; that would merely duplicate the caller's
    // audio, so it counts as a failure.
    return isHeldInFiles (held) ? held : nullptr;
}

void releaseReadFrames (const std::shared_ptr<const juce::AudioBuffer<float>>& audio, int start, int count)
{
#if JUCE_LINUX || JUCE_MAC
    // The check is essential: on Linux this advice discards the contents of ordinary heap pages,
    // while pages of a file mapping are read again from the file.
    if (! isHeldInFiles (audio) || count <= 0)
        return;
    // Only whole pages inside the range: its partial pages at both ends may still be read.
    const auto page = static_cast<std::uintptr_t> (sysconf (_SC_PAGESIZE));
    for (int channel = 0; channel < audio->getNumChannels(); ++channel)
    {
        const auto first = reinterpret_cast<std::uintptr_t> (audio->getReadPointer (channel, start));
        const auto end = first + static_cast<std::uintptr_t> (count) * sizeof (float);
        // Start rounds up, end rounds down. With 4096-byte pages, bytes 1000 to 10000 give 4096 to
        // 8192, one page; a range inside a single page gives an end below the start and is
        // skipped.
        const auto alignedFirst = (first + page - 1) / page * page;
        const auto alignedEnd = end / page * page;
        if (alignedEnd > alignedFirst)
            madvise (reinterpret_cast<void*> (alignedFirst), alignedEnd - alignedFirst, MADV_DONTNEED);
    }
#else
    juce::ignoreUnused (audio, start, count);
#endif
}

bool isHeldInFiles (const std::shared_ptr<const juce::AudioBuffer<float>>& audio)
{
    return audio != nullptr && std::get_deleter<MappedChannelsDeleter> (audio) != nullptr;
}
} // namespace tonescribe
