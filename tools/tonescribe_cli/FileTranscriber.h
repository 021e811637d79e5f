#pragma once

#include "CliArguments.h"

#include "transcription/TranscriptionEngine.h"
#include "transcription/TranscriptionOptions.h"

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tonescribe::cli
{
/** The outcome of one file: either the files written, or a one-line reason. */
struct FileOutcome
{
    bool succeeded = false;
    std::string error;
    std::vector<std::string> writtenFiles;
    std::size_t numNotes = 0;
};

/**
    Transcribes audio files one after the other with one engine, as the plug-in does: the file's
    own reader, resampling to 22050 Hz, channel 0, the same engine and settings, then the note
    post-processing that needs no editor settings (bends cleared on overlapping notes, same-pitch
    overlaps fused). Main thread.
*/
class FileTranscriber
{
public:
    /** Loads the models; throws what the engine's construction throws. */
    explicit FileTranscriber (const CliRequest& request);

    /** `stage` receives a short text for the progress line: loading, a percentage, writing. */
    FileOutcome transcribeFile (const std::string& path, const std::function<void (const std::string&)>& stage);

private:
    CliRequest request;
    TranscriptionOptions options;
    TranscriptionEngine engine;
    /** Output file of this run -> the input it was written for, so one input never overwrites another's notes. */
    std::map<std::string, std::string> outputsWritten;
};
} // namespace tonescribe::cli
