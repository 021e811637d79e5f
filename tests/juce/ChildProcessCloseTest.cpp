// JUCE's ChildProcess closes the pipe it reads from exactly once. A second close of the same
// number, after the stream over it was closed, would close whatever another thread had opened
// under that number in between. Every close() of this binary passes through the counter below.
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>

namespace
{
std::atomic<bool> counting { false };
std::mutex closesLock;
std::map<int, int> failedCloses; // descriptor -> closes of it that found it closed already

std::set<int> openDescriptors()
{
    std::set<int> result;
    for (const auto& entry : juce::File ("/proc/self/fd").findChildFiles (juce::File::findFiles, false, "*"))
        result.insert (entry.getFileName().getIntValue());
    return result;
}

/** The descriptors that `start` opened and left open (here: the read end of the child's pipe). */
std::set<int> descriptorsOpenedBy (const std::set<int>& before)
{
    std::set<int> result;
    for (const int fd : openDescriptors())
        if (before.count (fd) == 0)
            result.insert (fd);
    return result;
}
} // namespace

// Stands in for the C library's close() for every caller in this binary, JUCE's code included.
extern "C" int close (int fd)
{
    using CloseFunction = int (*) (int);
    static const auto next = reinterpret_cast<CloseFunction> (dlsym (RTLD_NEXT, "close"));
    const int result = next (fd);
    if (result != 0 && errno == EBADF && counting.load())
    {
        const int savedError = errno;
        {
            const std::lock_guard<std::mutex> lock (closesLock);
            ++failedCloses[fd];
        }
        errno = savedError;
    }
    return result;
}

TEST (ChildProcess, ClosesItsPipeOnceWhetherOrNotItWasRead)
{
    for (const bool readOutput : { true, false })
    {
        SCOPED_TRACE (readOutput ? "output read" : "output not read");
        {
            const std::lock_guard<std::mutex> lock (closesLock);
            failedCloses.clear();
        }
        std::set<int> pipe;
        counting = true;
        {
            const auto before = openDescriptors();
            juce::ChildProcess child;
            ASSERT_TRUE (child.start (juce::StringArray { "/bin/echo", "from the child" }));
            pipe = descriptorsOpenedBy (before);
            ASSERT_EQ (pipe.size(), 1u);
            if (readOutput)
            {
                EXPECT_EQ (child.readAllProcessOutput().trim(), "from the child");
            }
            EXPECT_TRUE (child.waitForProcessToFinish (10000));
        }
        counting = false;

        const std::lock_guard<std::mutex> lock (closesLock);
        EXPECT_TRUE (failedCloses.empty()) << "descriptor " << failedCloses.begin()->first << " was closed twice";
        // Once, not never: the pipe is gone with the ChildProcess.
        EXPECT_EQ (openDescriptors().count (*pipe.begin()), 0u) << "the pipe was left open";
    }
}
