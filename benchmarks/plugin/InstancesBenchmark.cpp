// tonescribe_instances_benchmark FILE [--instances N] [--rate R]
//
// N processors in one process (as a host runs N instances of the plug-in) load FILE at once and
// transcribe it. Prints the threads of the process and how many of them were runnable while the
// transcriptions ran (sampled from /proc/self/task/*/stat every 20 ms), the resident memory per
// instance fresh, after the transcription, after the clear button (which keeps the take for undo)
// and after a reset to Empty, and the time until every instance was Transcribed. Linux only.
// Asserts nothing.

#include "plugin/TonescribeAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace juce
{
// Takes one process through fixed phases (baseline, created, transcribing, cleared, reset,
// deleted) and reads its threads and memory from /proc along the way. The main thread is also the
// message thread, and it steps the message loop by hand through the function declared here, so
// that queued work can finish before a reading. A sampler thread calls countThreads() during the
// transcriptions. That function appends to unlocked globals, so the main thread calls it only
// before the sampler starts and reads its results only after the join. Later figures are
// differences from the earlier readings, so the order of the phases matters.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using Clock = std::chrono::steady_clock;

/** The resident pages of mapped files (held audio among them: the system may take them back). */
double residentFileMegabytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    // The value is in kB and follows the 8 characters of "RssFile:"; atof skips the padding and
    // stops at the unit, so "RssFile:   20480 kB" gives 20.0. Without such a line the result is 0.
    while (std::getline (status, line))
        if (line.rfind ("RssFile:", 0) == 0)
            return std::atof (line.c_str() + 8) / 1024.0;
    return 0.0;
}

double residentMegabytes()
{
    // The first two fields of statm are the total and the resident size, counted in pages: 25600
    // resident pages of 4096 bytes are 100 MB.
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double> (resident) * static_cast<double> (sysconf (_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

/** Names of the runnable threads, counted over the samples with more of them than cores (with
    TONESCRIBE_RUNNABLE_NAMES set). */
std::map<std::string, int> runnableNames;

/** Runnable threads that compute for the transcriptions: the shared pool's and the jobs' own. */
std::vector<int> computeSamples;

/** Threads of this process, and how many of them are runnable (state R). */
std::pair<int, int> countThreads()
{
    // Read once, on the first call; changing the variable later in the run has no effect.
    static const bool namesWanted = std::getenv ("TONESCRIBE_RUNNABLE_NAMES") != nullptr;
    int threads = 0, runnable = 0;
    std::vector<std::string> names;
    int computing = 0;
    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task"))
    {
        std::ifstream stat (task.path() / "stat");
        std::string line;
        std::getline (stat, line);
        // A thread name may itself contain parentheses, so the last ')' ends it. In "123 (Pool) R
        // 1" it is at index 9 and the state letter at 11. A thread that ended after the directory
        // was listed leaves an empty line, which is skipped and not counted.
        const auto close = line.rfind (')');
        if (close == std::string::npos || close + 2 >= line.size())
            continue;
        ++threads;
        const bool running = line[close + 2] == 'R';
        runnable += running ? 1 : 0;
        const auto name = line.substr (line.find ('(') + 1, close - line.find ('(') - 1);
        // The names must match exactly. Linux keeps at most 15 characters of a thread name, and
        // "Tonescribe pool" just fits; a longer name would arrive here cut off.
        computing += running && (name == "Tonescribe pool" || name == "Pool") ? 1 : 0;
        if (running && namesWanted)
            names.push_back (line.substr (line.find ('(') + 1, close - line.find ('(') - 1));
    }
    computeSamples.push_back (computing);
    // Only the samples with more runnable threads than cores (the sampler itself apart) count.
    if (runnable - 1 > static_cast<int> (std::thread::hardware_concurrency()))
        for (const auto& name : names)
            ++runnableNames[name];
    return { threads, runnable };
}

// Runs on the message thread. The deadline is checked only between messages, so one slow message
// can overrun it, and the sleep after each step limits the rate to about one step a millisecond.
void pumpMessages (int milliseconds)
{
    const auto end = Clock::now() + std::chrono::milliseconds (milliseconds);
    while (Clock::now() < end)
    {
        juce::dispatchNextMessageOnSystemQueue (true);
        juce::Thread::sleep (1);
    }
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: tonescribe_instances_benchmark FILE [--instances N] [--rate R]\n");
        return 2;
    }
    const juce::String path = juce::String::fromUTF8 (argv[1]);
    int numInstances = 16;
    double rate = 48000.0;
    // The bound i + 1 < argc guarantees that an option has a value after it: a trailing
    // "--instances" is ignored and the default stays. Text that is not a number gives 0, which
    // becomes 1 instance, so the divisions by numInstances below are never by zero.
    for (int i = 2; i + 1 < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--instances")
            numInstances = std::max (1, std::atoi (argv[++i]));
        else if (arg == "--rate")
            rate = std::atof (argv[++i]);
    }

    // Declared before the processors, so it is destroyed after them.
    juce::ScopedJuceInitialiser_GUI juce;
    const auto [idleThreads, idleRunnable] = countThreads();
    // The baseline that perInstance() subtracts; it has to be read before the first processor
    // exists.
    const double before = residentMegabytes();
    std::vector<std::unique_ptr<tonescribe::TonescribeAudioProcessor>> processors;
    for (int i = 0; i < numInstances; ++i)
    {
        auto processor = std::make_unique<tonescribe::TonescribeAudioProcessor>();
        processor->setUserMessageHandler ([] (const juce::String& title, const juce::String& text)
                                          { std::fprintf (stderr, "%s %s\n", title.toRawUTF8(), text.toRawUTF8()); });
        if (std::getenv ("TONESCRIBE_NO_SAVED_AUDIO") != nullptr)
            processor->getProjectRecall().setMaxSavedAudioSeconds (0.0);
        processor->setRateAndBufferSizeDetails (rate, 512);
        processor->prepareToPlay (rate, 512);
        processors.push_back (std::move (processor));
    }
    pumpMessages (200);
    const double fresh = residentMegabytes();
    const auto [freshThreads, freshRunnable] = countThreads();

    // The threads are sampled on a thread of their own while the message thread hands the loads over.
    computeSamples.clear();
    // The clear above drops the two samples that the idle counts added, so that only samples from
    // the transcriptions remain. From here to the join, the sampler alone touches the sample
    // vectors.
    std::atomic<bool> sampling { true };
    std::vector<int> threadSamples, runnableSamples;
    std::thread sampler (
        [&]
        {
            while (sampling.load())
            {
                const auto [threads, runnable] = countThreads();
                threadSamples.push_back (threads);
                runnableSamples.push_back (runnable - 1); // not the sampler itself
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }
        });
    const auto start = Clock::now();
    for (auto& processor : processors)
        processor->getSourceAudio().loadAudioFile (path);
    // True while at least one instance is still Transcribing. An instance that failed ends the
    // wait too, which is why the Transcribed ones are counted separately afterwards.
    const auto busy = [&]
    {
        return std::any_of (processors.begin(), processors.end(),
                            [] (const auto& p) { return p->getState() == tonescribe::ProcessorState::Transcribing; });
    };
    while (busy())
    {
        juce::dispatchNextMessageOnSystemQueue (true);
        juce::Thread::sleep (1);
    }
    // Taken before the join, so the sampler's last sleep of up to 20 ms is not counted.
    const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
    sampling = false;
    sampler.join();
    pumpMessages (200);
    const double transcribed = residentMegabytes();
    int numTranscribed = 0;
    for (auto& processor : processors)
        numTranscribed += processor->getState() == tonescribe::ProcessorState::Transcribed ? 1 : 0;

    for (auto& processor : processors)
        processor->clearUndoably();
    pumpMessages (200);
    const double cleared = residentMegabytes();
    const double clearedFiles = residentFileMegabytes();
    // Returns freed heap pages to the system, so the drop from the reading before it is memory the
    // allocator was merely holding. The reading after the reset therefore starts from a heap that
    // was already trimmed.
    malloc_trim (0);
    const double clearedTrimmed = residentMegabytes();
    const auto resetStart = Clock::now();
    for (auto& processor : processors)
        processor->resetToEmpty();
    // Covers only the resetToEmpty() calls, not the message pumping that follows.
    const double resetSeconds = std::chrono::duration<double> (Clock::now() - resetStart).count();
    pumpMessages (200);
    const double reset = residentMegabytes();
    malloc_trim (0);
    const double trimmed = residentMegabytes();
    if (std::getenv ("TONESCRIBE_MALLOC_STATS") != nullptr)
        malloc_stats();
    if (const char* dump = std::getenv ("TONESCRIBE_SMAPS_COPY"))
        std::ofstream (dump) << std::ifstream ("/proc/self/smaps").rdbuf();

    auto sorted = runnableSamples;
    std::sort (sorted.begin(), sorted.end());
    // The index is rounded down: with 6 samples the median is sorted[2] and the 90th percentile
    // sorted[4]. Without samples the result is 0.
    const auto percentile = [&sorted] (double p)
    { return sorted.empty() ? 0 : sorted[static_cast<std::size_t> (p * static_cast<double> (sorted.size() - 1))]; };
    const int cores = static_cast<int> (std::thread::hardware_concurrency());

    std::printf ("%d instances, %s at %.0f Hz, %d cores (the machine may be shared: runnable threads count other work too only "
                 "if in this process)\n",
                 numInstances, path.toRawUTF8(), rate, cores);
    std::printf ("  threads: %d before the instances, %d with them idle, at most %d while transcribing\n", idleThreads,
                 freshThreads, threadSamples.empty() ? 0 : *std::max_element (threadSamples.begin(), threadSamples.end()));
    std::printf ("  runnable threads while transcribing (%zu samples): median %d, 90th percentile %d, max %d (idle: %d)\n",
                 sorted.size(), percentile (0.5), percentile (0.9), sorted.empty() ? 0 : sorted.back(), freshRunnable);
    // Sorting in place is possible because countThreads() is not called again. The median here
    // takes the upper middle of an even count: index 5 of 10 samples, where percentile() takes
    // index 4.
    std::sort (computeSamples.begin(), computeSamples.end());
    if (! computeSamples.empty())
        std::printf ("  of them computing (the shared pool's threads and the jobs' own): median %d, 90th percentile %d, max %d\n",
                     computeSamples[computeSamples.size() / 2], computeSamples[(computeSamples.size() - 1) * 9 / 10],
                     computeSamples.back());
    for (const auto& [name, count] : runnableNames)
        std::printf ("  runnable %-24s in %d samples\n", name.c_str(), count);
    std::printf ("  %d of %d Transcribed after %.2f s\n", numTranscribed, numInstances, seconds);
    // With 100 MB before and 900 MB now, 16 instances come to 50 MB each; memory the instances
    // share is spread over them as well. In the differences from a fresh instance the baseline
    // cancels out.
    const auto perInstance = [&] (double megabytes) { return (megabytes - before) / numInstances; };
    std::printf ("  resident MB per instance: fresh %.1f, transcribed %.1f, after clear (kept for undo) %.1f, after reset %.1f\n",
                 perInstance (fresh), perInstance (transcribed), perInstance (cleared), perInstance (reset));
    std::printf (
        "  above a fresh instance: transcribed %+.1f, after clear %+.1f, after reset %+.1f MB (process: %.0f MB before)\n",
        perInstance (transcribed) - perInstance (fresh), perInstance (cleared) - perInstance (fresh),
        perInstance (reset) - perInstance (fresh), before);
    std::printf ("  after clear and a malloc_trim: %+.1f MB per instance above a fresh one (of the process after clear, "
                 "%.0f MB are pages of mapped files)\n",
                 perInstance (clearedTrimmed) - perInstance (fresh), clearedFiles);
    std::printf ("  the resets held the message thread %.1f ms per instance\n", 1000.0 * resetSeconds / numInstances);
    std::printf ("  after reset and the benchmark's own malloc_trim: %+.1f MB per instance above a fresh one\n",
                 perInstance (trimmed) - perInstance (fresh));
    // The instances must be gone before the trim and the last reading, which is for the whole
    // process and not per instance.
    processors.clear();
    malloc_trim (0);
    std::printf ("  after deleting the instances (the shared threads end with the last): %+.1f MB above the process before\n",
                 residentMegabytes() - before);
    return 0;
}
