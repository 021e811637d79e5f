/*
 * Gathers small writes in memory and passes them to an unbuffered file stream. Flush, seek and
 * destruction empty the buffer through writeBuffered(), whose failures, like those of large direct
 * writes, end in fail().
 */
#include "RecordingFileStream.h"

#include <cstring>

namespace tonescribe
{
RecordingFileStream::RecordingFileStream (const juce::File& file, size_t bufferBytes, std::function<void()> onFailure)
    : stream (file, 0), buffer (juce::jmax<size_t> (bufferBytes, 16)), capacity (juce::jmax<size_t> (bufferBytes, 16)),
      failureHandler (std::move (onFailure))
{
}

RecordingFileStream::~RecordingFileStream()
{
    // Runs while the stream member still exists; a failure here calls the handler during
    // destruction.
    writeBuffered();
}

void RecordingFileStream::fail()
{
    if (hasFailed)
        return;
    hasFailed = true;
    if (failureHandler)
        failureHandler();
}

bool RecordingFileStream::writeBuffered()
{
    if (used == 0)
        return ! hasFailed;
    const bool ok = stream.write (buffer.get(), used);
    used = 0;
    if (! ok)
        fail();
    return ok;
}

void RecordingFileStream::flush()
{
    writeBuffered();
}

juce::int64 RecordingFileStream::getPosition()
{
    return stream.getPosition() + static_cast<juce::int64> (used);
}

bool RecordingFileStream::setPosition (juce::int64 newPosition)
{
    // Buffered bytes belong at the old position, so they go out before the seek.
    writeBuffered();
    return stream.setPosition (newPosition);
}

bool RecordingFileStream::write (const void* data, size_t numBytes)
{
    if (! stream.openedOk())
        return false;
    if (used + numBytes <= capacity)
    {
        std::memcpy (buffer.get() + used, data, numBytes);
        used += numBytes;
        return true;
    }
    // With capacity 16 and 10 bytes used, 8 more push out the 10 and then start the buffer anew;
    // 20 would bypass it.
    if (! writeBuffered())
        return false;
    if (numBytes <= capacity)
    {
        std::memcpy (buffer.get(), data, numBytes);
        used = numBytes;
        return true;
    }
    if (stream.write (data, numBytes))
        return true;
    fail();
    return false;
}
} // namespace tonescribe
