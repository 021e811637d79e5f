#include "CliArguments.h"
#include "FileTranscriber.h"
#include "HugePageRestart.h"
#include "InputFiles.h"
#include "InputPath.h"
#include "NoteFileWriter.h"
#include "ProgressLine.h"
#include "StandardInputCopy.h"

#include "transcription/OnnxRuntimeSupport.h"
#include "transcription/ProgramTelemetry.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace
{
/** A file name for the progress line: the last path component, as the user knows the file. */
std::string shortName (const std::string& path)
{
    const auto slash = path.find_last_of ("/\\");
    return tonescribe::cli::shownText (slash == std::string::npos ? path : path.substr (slash + 1));
}

/** The release of the ONNX Runtime library in use, as it reports itself. */
std::string onnxRuntimeVersion()
{
#if defined(_WIN32)
    // The DLL is loaded at run time and only its API table is taken: name the API level.
    return "API " + std::to_string (ORT_API_VERSION);
#else
    return OrtGetApiBase()->GetVersionString();
#endif
}
} // namespace

int main (int argc, char* argv[])
{
    using namespace tonescribe::cli;
    // No thread runs yet.
    tonescribe::switchRuntimeTelemetryOffAtProgramStart();

    const std::vector<std::string> arguments (argv + 1, argv + argc);
    const auto parsed = parseArguments (arguments);
    if (! parsed.request)
    {
        std::fprintf (stderr, "tonescribe: %s\n", shownText (parsed.error).c_str());
        return 2;
    }
    auto request = *parsed.request;
    if (request.showHelp)
    {
        std::fputs (usageText().c_str(), stdout);
        return 0;
    }
    if (request.showVersion)
    {
        std::printf ("%s\n", versionText (onnxRuntimeVersion()).c_str());
        return 0;
    }
    restartWithHugePagesWhenUseful (argv);
    if (const auto problem = request.outputDirectory.empty() ? std::string() : outputFolderProblem (request.outputDirectory);
        ! problem.empty())
    {
        std::fprintf (stderr, "tonescribe: %s\n", shownText (problem).c_str());
        return 2;
    }

    // "-" stands for standard input, copied whole into a file first: the readers seek.
    std::optional<StandardInputCopy> standardInput;
    if (std::find (request.files.begin(), request.files.end(), "-") != request.files.end())
    {
#if defined(_WIN32)
        const bool fromTerminal = _isatty (_fileno (stdin)) != 0;
#else
        const bool fromTerminal = isatty (STDIN_FILENO) != 0;
#endif
        if (fromTerminal)
        {
            std::fprintf (stderr, "tonescribe: -: standard input is a terminal, not audio (pipe a file into it)\n");
            return 2;
        }
        standardInput.emplace();
        if (standardInput->path().empty())
        {
            std::fprintf (stderr, "tonescribe: -: %s\n", shownText (standardInput->error()).c_str());
            return 1;
        }
        request.standardInputCopy = standardInput->path();
    }

    int numFailed = 0;
    // Folders stand for the audio files they hold; one that holds none fails as a file would.
    std::vector<std::string> files, subfolders, shownNames;
    for (const auto& input : expandInputs (request.files, request.recursive))
    {
        if (! input.error.empty())
        {
            ++numFailed;
            std::fprintf (stderr, "tonescribe: %s: %s\n", shownText (input.argument).c_str(), input.error.c_str());
        }
        for (std::size_t f = 0; f < input.files.size(); ++f)
        {
            const bool isStandardInput = input.argument == "-" && standardInput;
            files.push_back (isStandardInput ? standardInput->path() : input.files[f]);
            subfolders.push_back (input.subfolders[f]);
            shownNames.push_back (isStandardInput ? std::string ("-") : input.files[f]);
        }
    }
    const auto numFiles = files.size();
    if (! request.outputFile.empty() && numFiles > 1)
    {
        std::fprintf (stderr, "tonescribe: -o names the MIDI file of one input, not of %zu (--out DIR takes several)\n",
                      numFiles);
        return 2;
    }
    // The lines per file go where they do not mix with the data on standard output.
    FILE* const lines = request.writesDataToStandardOutput() ? stderr : stdout;
#if defined(_WIN32)
    if (request.writesDataToStandardOutput())
        _setmode (_fileno (stdout), _O_BINARY);
#endif
    const auto cores = static_cast<std::size_t> (tonescribe::availableCores());
    const auto numJobs = std::min<std::size_t> (numFiles, request.jobs > 0 ? static_cast<std::size_t> (request.jobs) : cores);
    // The cores are shared among the files at work; a single file gets them all for its network.
    auto perFile = request;
    if (perFile.networkThreads == 0 && numJobs > 1)
        perFile.networkThreads = static_cast<int> (std::max<std::size_t> (1, cores / numJobs));

    // The first transcriber is built here (it also writes every output); the others by their own
    // threads, at once. A thread whose models cannot be loaded leaves its files to the others.
    std::vector<std::unique_ptr<FileTranscriber>> transcribers (std::max<std::size_t> (1, numJobs));
    try
    {
        transcribers.front() = std::make_unique<FileTranscriber> (perFile);
    }
    catch (const std::exception& error)
    {
        std::fprintf (stderr, "tonescribe: cannot load the transcription models: %s\n",
                      tonescribe::userTextForEngineError (error).c_str());
        return 1;
    }

    // Files are read and transcribed by up to numJobs threads, each with its own transcriber; the
    // outputs are written and reported here, in the order given, by the first transcriber.
    std::mutex mutex;
    std::condition_variable fileDone;
    std::vector<std::optional<PreparedFile>> prepared (numFiles);
    std::vector<std::string> stages (numFiles);
    // With --verbose, every stage a worker passed, for the lines printed when the file's turn comes.
    std::vector<std::vector<std::string>> stagesPassed (numFiles);
    std::atomic<std::size_t> nextFile { 0 };
    std::vector<std::thread> workers;
    if (numJobs > 1)
        for (std::size_t job = 0; job < numJobs; ++job)
            workers.emplace_back (
                [&, job]
                {
                    if (! transcribers[job])
                    {
                        try
                        {
                            transcribers[job] = std::make_unique<FileTranscriber> (perFile);
                        }
                        catch (const std::exception&)
                        {
                            return;
                        }
                    }
                    auto* worker = transcribers[job].get();
                    for (std::size_t i; (i = nextFile++) < numFiles;)
                    {
                        auto result = worker->prepareFile (
                            files[i],
                            [&, i] (const std::string& stage)
                            {
                                const std::scoped_lock lock (mutex);
                                stages[i] = stage;
                                if (request.verbose && (stagesPassed[i].empty() || stagesPassed[i].back() != stage))
                                    stagesPassed[i].push_back (stage);
                            },
                            false, subfolders[i]);
                        const std::scoped_lock lock (mutex);
                        prepared[i] = std::move (result);
                        fileDone.notify_all();
                    }
                });

    for (std::size_t i = 0; i < numFiles; ++i)
    {
        const auto& path = files[i];
        // File names are printed escaped: a newline in one must not split its line.
        const auto shownPath = shownText (shownNames[i]);
        ProgressLine progress (! request.verbose);
        // Built piecewise: GCC 12 warns falsely (-Wrestrict) on "[" + std::to_string (...).
        std::string prefix = "[";
        prefix += std::to_string (i + 1) + "/" + std::to_string (numFiles) + "] " + shortName (shownNames[i]) + ": ";
        std::string lastStage;
        const auto showStage = [&] (const std::string& stage)
        {
            progress.show (prefix + stage);
            // With --verbose each stage gets a line of its own; the percentages do not.
            if (request.verbose && stage != lastStage && (stage.empty() || stage.back() != '%'))
            {
                std::fprintf (stderr, "%s%s\n", prefix.c_str(), stage.c_str());
                lastStage = stage;
            }
        };

        FileOutcome outcome;
        if (numJobs > 1)
        {
            std::unique_lock lock (mutex);
            std::size_t numShown = 0;
            const auto showPassed = [&]
            {
                for (; numShown < stagesPassed[i].size(); ++numShown)
                    showStage (stagesPassed[i][numShown]);
            };
            while (! prepared[i])
            {
                showPassed();
                if (! stages[i].empty())
                    showStage (stages[i]);
                fileDone.wait_for (lock, std::chrono::milliseconds (100));
            }
            showPassed();
            auto ready = std::move (*prepared[i]);
            prepared[i].reset();
            lock.unlock();
            outcome = transcribers.front()->writeFile (std::move (ready), showStage);
        }
        else
        {
            outcome = transcribers.front()->transcribeFile (path, showStage, subfolders[i]);
        }
        progress.clear();

        if (outcome.succeeded)
        {
            std::string written;
            for (const auto& file : outcome.writtenFiles)
                written += (written.empty() ? "" : ", ") + shownText (file);
            const auto numNotes = outcome.notes.size();
            char tempo[64] = "";
            if (request.tempoAuto)
                std::snprintf (tempo, sizeof (tempo), outcome.tempoFound ? " at %.1f bpm" : " at %.0f bpm (no clear beat found)",
                               outcome.tempoBpm);
            if (! outcome.standardOutput.empty())
            {
                std::fwrite (outcome.standardOutput.data(), 1, outcome.standardOutput.size(), stdout);
                std::fflush (stdout);
            }
            if (! request.quiet)
                std::fprintf (lines, "%s: %zu %s%s -> %s\n", shownPath.c_str(), numNotes, numNotes == 1 ? "note" : "notes", tempo,
                              written.c_str());
            for (const auto& warning : outcome.warnings)
                std::fprintf (stderr, "tonescribe: %s: %s\n", shownPath.c_str(), shownText (warning).c_str());
            if (outcome.incomplete)
                ++numFailed;
            if (request.listNotes && outcome.rhythm)
                std::fputs (rhythmLine (*outcome.rhythm).c_str(), lines);
            if (request.listNotes)
                std::fputs (notesToTable (outcome.notes).c_str(), lines);
            std::fflush (lines);
        }
        else
        {
            ++numFailed;
            std::fprintf (stderr, "tonescribe: %s: %s\n", shownPath.c_str(), shownText (outcome.error).c_str());
        }
    }
    for (auto& worker : workers)
        worker.join();
    // Every output is written and closed. Only the temporary copy of standard input needs its
    // destructor; the posteriorgrams, the models and the inference library's state go with the
    // process, without freeing them piece by piece first.
    standardInput.reset();
    std::fflush (nullptr);
    std::_Exit (numFailed == 0 ? 0 : 1);
}
