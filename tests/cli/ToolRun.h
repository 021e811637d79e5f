#pragma once

// Running the built command-line tool as a user does, from a shell, for the tool's tests.
#include <juce_core/juce_core.h>

#if ! defined(_WIN32)
#include <sys/wait.h>
#endif

#include <cstdlib>

namespace tonescribe::testing
{
struct RunResult
{
    int exitCode = -1;
    juce::StringArray outLines;
    juce::StringArray errLines;
};

/** `text` as one word of a POSIX shell command. */
inline juce::String quoted (const juce::String& text)
{
    return "'" + text.replace ("'", "'\\''") + "'";
}

/** Runs the built tool in `folder` with the given arguments; its standard streams go to files
    there, not a terminal. `shellPrefix` runs before it in the same shell (a resource limit, say). */
inline RunResult runTool (const juce::File& folder, const juce::StringArray& arguments, const juce::String& shellPrefix = {})
{
    const auto out = folder.getChildFile ("stdout.txt");
    const auto err = folder.getChildFile ("stderr.txt");
    juce::String command = "cd " + quoted (folder.getFullPathName()) + " && " + shellPrefix + quoted (TONESCRIBE_CLI_PATH);
    for (const auto& argument : arguments)
        command << " " << quoted (argument);
    command << " >" << quoted (out.getFullPathName()) << " 2>" << quoted (err.getFullPathName()) << " </dev/null";

    const int status = std::system (command.toRawUTF8());
    RunResult result;
#if defined(_WIN32)
    result.exitCode = status;
#else
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
#endif
    result.outLines.addLines (out.loadFileAsString().trimEnd());
    result.errLines.addLines (err.loadFileAsString().trimEnd());
    result.outLines.removeEmptyStrings();
    result.errLines.removeEmptyStrings();
    return result;
}
/** What a shell script printed, whole, and its exit status. */
struct ShellResult
{
    int exitCode = -1;
    juce::MemoryBlock out;
    juce::String err;
};

/** Runs `script` with sh in `folder`, "$TONESCRIBE" naming the built tool, as a user types it:
    pipes, redirections, variables. Its own standard output and error are captured whole. */
inline ShellResult runShell (const juce::File& folder, const juce::String& script)
{
    const auto out = folder.getChildFile ("shell-stdout.bin");
    const auto err = folder.getChildFile ("shell-stderr.txt");
    const auto command = "cd " + quoted (folder.getFullPathName()) + " && TONESCRIBE=" + quoted (TONESCRIBE_CLI_PATH) +
                         " sh -c " + quoted (script) + " >" + quoted (out.getFullPathName()) + " 2>" +
                         quoted (err.getFullPathName()) + " </dev/null";
    const int status = std::system (command.toRawUTF8());
    ShellResult result;
#if defined(_WIN32)
    result.exitCode = status;
#else
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
#endif
    out.loadFileAsData (result.out);
    result.err = err.loadFileAsString();
    out.deleteFile();
    err.deleteFile();
    return result;
}
} // namespace tonescribe::testing
