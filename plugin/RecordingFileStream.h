#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace tonescribe
{
/**
    The output stream of one recording file. It buffers like the framework's file stream, but
    checks every write to the disk, including the last ones at a flush, a seek and the close
    (the framework's stream drops the result of those), and reports the first failure once, on
    the thread that met it (a writer thread, or the thread that closes the file). A full disk
    thus ends a recording with what was written instead of cutting it short without a word.
*/
class RecordingFileStream final : public juce::OutputStream
{
public:
    /** Any thread: opens `file` for writing at its end; `onFailure` runs at the first failed write. */
    RecordingFileStream (const juce::File& file, size_t bufferBytes, std::function<void()> onFailure);
    ~RecordingFileStream() override;

    bool openedOk() const noexcept { return stream.openedOk(); }
    /** True once a write has failed. */
    bool failed() const noexcept { return hasFailed; }

    void flush() override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;
    bool write (const void* data, size_t numBytes) override;

private:
    bool writeBuffered();
    void fail();

    // Unbuffered: each write goes to the disk at once, and a short one shows in its result.
    juce::FileOutputStream stream;
    juce::HeapBlock<char> buffer;
    size_t capacity = 0, used = 0;
    std::function<void()> failureHandler;
    bool hasFailed = false;

    JUCE_DECLARE_NON_COPYABLE (RecordingFileStream)
};
} // namespace tonescribe
