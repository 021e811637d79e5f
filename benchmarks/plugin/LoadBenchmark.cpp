// tonescribe_load_benchmark FILE [--rate R]
//
// Loads FILE into a processor prepared at R Hz (default 48000) as a dropped file is loaded, and
// waits for the transcription, once with the whole load on the message thread (as every file
// loaded before files longer than a few minutes were decoded in the background) and once as the
// processor loads it now, each in a child process of its own. Prints, side by side: the time
// loadAudioFile() held the message thread, the longest single step the message thread ran
// afterwards (the hand-over of the decoded buffers), the time until Transcribed, and the peak
// resident memory; and a third time as now but with the host-rate copy in memory, as it was
// before long sources were held in files. With --then-rate R2, the background load is followed by a prepareToPlay at R2
// with the transcription shown: the time that call held the (message) thread, the time until the
// copy at R2 was swapped in, and the peak memory then. Asserts nothing.

#include "plugin/TonescribeAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace juce
{
// The framework's own step of its message loop (its modal loops are not built here).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

double peakResidentMegabytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return static_cast<double> (usage.ru_maxrss) / 1024.0;
}

/** One load in this process; prints "held longestStep total peakMB state", and with thenRate > 0
    "rateHeld rateTotal peakMB rateAfter". */
int runLoad (const juce::String& path, double rate, bool inOneGo, bool inMemory, double thenRate)
{
    juce::ScopedJuceInitialiser_GUI juce;
    tonescribe::TonescribeAudioProcessor processor;
    processor.setUserMessageHandler ([] (const juce::String& title, const juce::String& text)
                                     { std::fprintf (stderr, "%s %s\n", title.toRawUTF8(), text.toRawUTF8()); });
    processor.setRateAndBufferSizeDetails (rate, 512);
    processor.prepareToPlay (rate, 512);
    if (inOneGo)
        processor.getSourceAudio().setBackgroundLoadSeconds (1.0e12);
    if (inOneGo || inMemory)
        processor.getSourceAudio().setHeldAudioSeconds (1.0e12);

    const auto start = Clock::now();
    processor.getSourceAudio().loadAudioFile (path);
    const double held = secondsSince (start);
    double longestStep = 0.0;
    while (processor.getState() == tonescribe::ProcessorState::Transcribing)
    {
        const auto step = Clock::now();
        juce::dispatchNextMessageOnSystemQueue (true);
        longestStep = std::max (longestStep, secondsSince (step));
        juce::Thread::sleep (1);
    }
    std::printf ("%.3f %.3f %.3f %.1f %d\n", held, longestStep, secondsSince (start), peakResidentMegabytes(),
                 static_cast<int> (processor.getState()));
    if (thenRate > 0.0)
    {
        const auto change = Clock::now();
        processor.setRateAndBufferSizeDetails (thenRate, 512);
        processor.prepareToPlay (thenRate, 512);
        const double rateHeld = secondsSince (change);
        while (processor.getSourceAudio().isFollowingHostRate())
            juce::Thread::sleep (1);
        std::printf ("%.4f %.3f %.1f %.0f\n", rateHeld, secondsSince (change), peakResidentMegabytes(),
                     processor.getSourceAudio().getSourceSampleRate());
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: tonescribe_load_benchmark FILE [--rate R]\n");
        return 2;
    }
    const std::string path = argv[1];
    double rate = 48000.0, thenRate = 0.0;
    bool child = false, inOneGo = false, inMemory = false;
    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--rate" && i + 1 < argc)
            rate = std::atof (argv[++i]);
        else if (arg == "--then-rate" && i + 1 < argc)
            thenRate = std::atof (argv[++i]);
        else if (arg == "--child-in-one-go" || arg == "--child" || arg == "--child-in-memory")
        {
            child = true;
            inOneGo = arg == "--child-in-one-go";
            inMemory = arg == "--child-in-memory";
        }
    }
    if (child)
        return runLoad (juce::String::fromUTF8 (path.c_str()), rate, inOneGo, inMemory, thenRate);

    std::printf ("Loading %s into the processor at %.0f Hz (each in its own process):\n", path.c_str(), rate);
    std::printf ("  %-26s  %16s  %14s  %17s  %8s\n", "", "message thread", "longest step", "until Transcribed", "peak MB");
    std::array<double, 3> held {};
    std::array<double, 3> peaks {};
    for (const int mode : { 0, 1, 2 })
    {
        const bool oneGo = mode == 0;
        static const char* const flags[] = { " --child-in-one-go", " --child-in-memory", " --child" };
        const std::string command = std::string ("'") + argv[0] + "' '" + path + "' --rate " + std::to_string (rate) +
                                    flags[mode] +
                                    (oneGo || thenRate <= 0.0 ? std::string() : " --then-rate " + std::to_string (thenRate));
        FILE* pipe = popen (command.c_str(), "r");
        std::array<char, 256> line {}, rateLine {};
        if (pipe == nullptr || std::fgets (line.data(), static_cast<int> (line.size()), pipe) == nullptr)
            return 1;
        const bool rateChanged = std::fgets (rateLine.data(), static_cast<int> (rateLine.size()), pipe) != nullptr;
        pclose (pipe);
        double h = 0.0, step = 0.0, total = 0.0, peak = 0.0;
        int state = 0;
        if (std::sscanf (line.data(), "%lf %lf %lf %lf %d", &h, &step, &total, &peak, &state) != 5)
            return 1;
        held[static_cast<size_t> (mode)] = h;
        peaks[static_cast<size_t> (mode)] = peak;
        static const char* const names[] = { "all on the message thread", "background, copy in memory", "as loaded now" };
        std::printf ("  %-26s  %13.1f ms  %11.1f ms  %15.1f s  %8.0f%s\n", names[mode],
                     1000.0 * h, 1000.0 * step, total, peak, state == 3 ? "" : "  (not Transcribed!)");
        double rateHeld = 0.0, rateTotal = 0.0, ratePeak = 0.0, rateAfter = 0.0;
        if (rateChanged && std::sscanf (rateLine.data(), "%lf %lf %lf %lf", &rateHeld, &rateTotal, &ratePeak, &rateAfter) == 4)
            std::printf ("  then prepareToPlay at %.0f Hz: held the thread %.2f ms, new copy in place after %.2f s (at %.0f Hz), "
                         "peak %.0f MB\n",
                         thenRate, 1000.0 * rateHeld, rateTotal, rateAfter, ratePeak);
    }
    std::printf ("  the message thread is held %.0f x less by the load call\n", held[0] / std::max (held[2], 1e-4));
    std::printf ("  peak memory as loaded now: %.2f x that with the host-rate copy in memory\n", peaks[2] / std::max (peaks[1], 1.0));
    return 0;
}
