#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace tonescribe::cli
{
/**
    Standard input's bytes in a file of a private temporary folder, so that the audio readers can
    seek in them: "stdin.mp3" when the bytes begin as MP3 does (an ID3 tag or a frame header),
    otherwise "stdin", whose format the readers find in its header. The folder is removed with
    this object. Main thread, before any other reads standard input.
*/
class StandardInputCopy
{
public:
    StandardInputCopy();
    ~StandardInputCopy();

    StandardInputCopy (const StandardInputCopy&) = delete;
    StandardInputCopy& operator= (const StandardInputCopy&) = delete;

    /** The copy; empty when it could not be made (error() says why). */
    const std::string& path() const noexcept { return copyPath; }
    const std::string& error() const noexcept { return problem; }

private:
    juce::File folder;
    std::string copyPath, problem;
};

/** True when `header` (the first bytes of a file) begins as an MP3 file does. */
bool looksLikeMp3 (const char* header, std::size_t size);
} // namespace tonescribe::cli
