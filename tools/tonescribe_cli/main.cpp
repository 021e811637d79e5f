#include "CliArguments.h"
#include "FileTranscriber.h"
#include "NoteFileWriter.h"
#include "ProgressLine.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace
{
/** A file name for the progress line: the last path component, as the user knows the file. */
std::string shortName (const std::string& path)
{
    const auto slash = path.find_last_of ("/\\");
    return slash == std::string::npos ? path : path.substr (slash + 1);
}
} // namespace

int main (int argc, char* argv[])
{
    using namespace tonescribe::cli;

    const std::vector<std::string> arguments (argv + 1, argv + argc);
    const auto parsed = parseArguments (arguments);
    if (! parsed.request)
    {
        std::fprintf (stderr, "tonescribe: %s\n", parsed.error.c_str());
        return 2;
    }
    const auto& request = *parsed.request;
    if (request.showHelp)
    {
        std::fputs (usageText().c_str(), stdout);
        return 0;
    }

    std::unique_ptr<FileTranscriber> transcriber;
    try
    {
        transcriber = std::make_unique<FileTranscriber> (request);
    }
    catch (const std::exception& error)
    {
        std::fprintf (stderr, "tonescribe: cannot load the transcription models: %s\n",
                      tonescribe::userTextForEngineError (error).c_str());
        return 1;
    }

    int numFailed = 0;
    const auto numFiles = request.files.size();
    for (std::size_t i = 0; i < numFiles; ++i)
    {
        const auto& path = request.files[i];
        ProgressLine progress;
        // Built piecewise: GCC 12 warns falsely (-Wrestrict) on "[" + std::to_string (...).
        std::string prefix = "[";
        prefix += std::to_string (i + 1) + "/" + std::to_string (numFiles) + "] " + shortName (path) + ": ";
        const auto outcome =
            transcriber->transcribeFile (path, [&] (const std::string& stage) { progress.show (prefix + stage); });
        progress.clear();

        if (outcome.succeeded)
        {
            std::string written;
            for (const auto& file : outcome.writtenFiles)
                written += (written.empty() ? "" : ", ") + file;
            std::printf ("%s: %zu notes -> %s\n", path.c_str(), outcome.notes.size(), written.c_str());
            for (const auto& warning : outcome.warnings)
                std::fprintf (stderr, "tonescribe: %s: %s\n", path.c_str(), warning.c_str());
            if (outcome.incomplete)
                ++numFailed;
            if (request.listNotes)
                std::fputs (notesToTable (outcome.notes).c_str(), stdout);
            std::fflush (stdout);
        }
        else
        {
            ++numFailed;
            std::fprintf (stderr, "tonescribe: %s: %s\n", path.c_str(), outcome.error.c_str());
        }
    }
    return numFailed == 0 ? 0 : 1;
}
