// tonescribe_engine_benchmark [--steps | --scaling | --memory MINUTES [--keep-contour] | --memory-table]
//
// --steps (the default): one minute of audio through the engine step by step on one thread: the
//     feature model, the stacking of its rows, the T + 20 network calls, note building, and the
//     engine's own transcribe() as the total, each the best of a few runs, with the real-time factor.
// --scaling: ten minutes of audio through transcribe() with 1, 2, 4, 8 and 15 network threads; the
//     speed-up is against the one-thread run of the same process, so the figures hold on a busy machine.
// --memory MINUTES [--keep-contour]: one transcribe() of that many minutes, as the plug-in and the
//     tool run it (bend offsets kept in place of the contour rows, or with --keep-contour the contour
//     rows too); prints the process's peak resident memory.
// --memory-table: runs --memory 1, 10 and 60 in child processes, both ways, and prints the peaks side
//     by side, with the part that grows per minute of audio.

#include "notes/NoteEventBuilder.h"
#include "transcription/FeatureExtractor.h"
#include "transcription/PosteriorNetwork.h"
#include "transcription/TranscriptionConstants.h"
#include "transcription/TranscriptionEngine.h"

#include <BinaryData.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tonescribe::benchmark
{
namespace
{
// Default repeat count for bestOf(), also printed in the heading of the step table; the scaling
// mode asks for 2 runs instead.
constexpr int kRuns = 3;

using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

/** A changing chord over faint noise, so that notes start and stop throughout. */
std::vector<float> music (int seconds)
{
    // The cast comes first so that the product is formed in size_t. At 22050 Hz one minute gives
    // 1,323,000 samples.
    const auto numSamples = static_cast<std::size_t> (seconds) * kModelSampleRate;
    std::vector<float> samples (numSamples);
    // The fixed start value gives every run and every child process the same signal, so their
    // figures can be compared.
    unsigned state = 99u;
    for (std::size_t i = 0; i < numSamples; ++i)
    {
        const double t = static_cast<double> (i) / kModelSampleRate;
        // The chord moves on every half second and repeats after four: t = 1.3 gives int (2.6) % 4
        // = 2.
        const int chord = static_cast<int> (t * 2.0) % 4;
        double value = 0.0;
        // Semitone steps of a major triad above a root that rises two semitones per chord. Chord 2
        // with step 7 is 11 semitones above 220 Hz, about 415 Hz. Three sines of 0.2 keep the sum
        // within 0.6 either way.
        for (const int step : { 0, 4, 7 })
            value += 0.2 * std::sin (2.0 * M_PI * 220.0 * std::pow (2.0, (chord * 2 + step) / 12.0) * t);
        // A linear congruential generator that relies on unsigned wrap-around at 32 bits, which
        // the language defines.
        state = state * 1664525u + 1013904223u;
        // The shift drops the low bits, the least random ones of such a generator, and leaves 24.
        // Dividing by 2^24 gives 0 up to just under 1, so the noise stays within 0.0025 of zero.
        samples[i] = static_cast<float> (value + 0.005 * (static_cast<double> (state >> 8) / (1u << 24) - 0.5));
    }
    return samples;
}

// The view owns nothing and takes its length from the size passed in, so the data must outlive it
// and needs no terminator.
std::string_view text (const char* data, int size)
{
    return { data, static_cast<std::size_t> (size) };
}

// Takes the minimum because other work on the machine can only lengthen a run. The step is really
// executed each time, so whatever it writes to captured variables is left as the last run made it,
// and later steps read that.
template <typename Step>
double bestOf (Step&& step, int runs = kRuns)
{
    double best = 1e30;
    for (int run = 0; run < runs; ++run)
    {
        const auto start = Clock::now();
        step();
        best = std::min (best, secondsSince (start));
    }
    return best;
}

// Starts from default options on each call, so anything set on the engine earlier is replaced
// along with the thread count.
void useThreads (TranscriptionEngine& engine, int threads)
{
    TranscriptionOptions options;
    options.networkThreads = threads;
    engine.setOptions (options);
}

// Each step works on the output of the one before: spectrum rows, stacked frames, three
// posteriorgrams, then notes. Buffers and the network are created outside the timed lambdas, so
// their setup does not count.
int runSteps()
{
    constexpr int kSeconds = 60;
    const auto samples = music (kSeconds);
    const int numSamples = static_cast<int> (samples.size());

    FeatureExtractor extractor;
    std::size_t numFrames = 0;
    const float* spectrum = nullptr;
    const double featureSeconds = bestOf ([&] { spectrum = extractor.extractSpectrum (samples.data(), numSamples, numFrames); });
    // extractSpectrum() keeps its output until the next call: copy the rows the other steps read.
    const std::vector<float> rows (spectrum, spectrum + numFrames * kSpectrumBins);

    std::vector<float> frames (numFrames * kFeatureFrameSize);
    const double stackSeconds = bestOf (
        [&]
        {
            for (std::size_t t = 0; t < numFrames; ++t)
                FeatureExtractor::stackFrame (rows.data() + t * kSpectrumBins, frames.data() + t * kFeatureFrameSize);
        });

    auto network =
        std::make_unique<PosteriorNetwork> (text (BinaryData::cnn_contour_model_json, BinaryData::cnn_contour_model_jsonSize),
                                            text (BinaryData::cnn_note_model_json, BinaryData::cnn_note_model_jsonSize),
                                            text (BinaryData::cnn_onset_1_model_json, BinaryData::cnn_onset_1_model_jsonSize),
                                            text (BinaryData::cnn_onset_2_model_json, BinaryData::cnn_onset_2_model_jsonSize));
    Posteriorgram contour (numFrames, std::vector<float> (kContourBins));
    Posteriorgram notes (numFrames, std::vector<float> (kNoteBins));
    Posteriorgram onsets (numFrames, std::vector<float> (kNoteBins));
    const std::vector<float> zeroFrame (kFeatureFrameSize, 0.0f);
    // One delay's worth of padding before the audio and one after it: with T = 5168 and 20 extra
    // calls this makes 5188.
    const auto calls = numFrames + 2 * kNetworkDelayFrames;
    const double networkSeconds = bestOf (
        [&]
        {
            // The network carries history from call to call; without the reset a second run would
            // start from the end of the first.
            network->reset();
            for (std::size_t call = 0; call < calls; ++call)
            {
                // With a delay of 10 and T = 5168, calls 0 to 9 get the zero frame, calls 10 to
                // 5177 get frames 0 to 5167, and calls 5178 to 5187 get the zero frame again to
                // push the last results out.
                const bool isFrame = call >= kNetworkDelayFrames && call < numFrames + kNetworkDelayFrames;
                const float* input =
                    isFrame ? frames.data() + (call - kNetworkDelayFrames) * kFeatureFrameSize : zeroFrame.data();
                // Output trails the call index by twice the delay, so call 20 belongs to row 0 and
                // call 5187 to row 5167. The first 20 calls have no row of their own and use row 0
                // as scratch space, before its real turn comes.
                const std::size_t row = call >= 2 * kNetworkDelayFrames ? call - 2 * kNetworkDelayFrames : 0;
                network->processFrame (input, contour[row], notes[row], onsets[row]);
            }
        });

    const auto params = noteBuilderParamsFor (TranscriptionOptions {});
    std::size_t numNotes = 0;
    const double noteSeconds = bestOf ([&] { numNotes = buildNoteEvents (notes, onsets, contour, params).size(); });

    TranscriptionEngine engine;
    useThreads (engine, 1);
    const double totalSeconds = bestOf ([&] { engine.transcribe (samples.data(), numSamples); });
    // The thread count is left to the engine here, so the number it settled on is read back for
    // the printout.
    useThreads (engine, 0);
    const int threads = engine.networkThreadCount();
    const double parallelSeconds = bestOf ([&] { engine.transcribe (samples.data(), numSamples); });

    // The percentages are shares of this sum and not of the transcribe() total, which is timed
    // separately.
    const double sum = featureSeconds + stackSeconds + networkSeconds + noteSeconds;
    // Counts the padding calls too, since the network time includes them.
    const double multiplyAdds = static_cast<double> (PosteriorNetwork::kMultiplyAddsPerFrame) * static_cast<double> (calls);
    std::printf ("Engine, %d s of audio (%d samples, T = %zu frames, %zu network calls), one thread, best of %d:\n", kSeconds,
                 numSamples, numFrames, calls, kRuns);
    std::printf ("  features        %8.3f s  %5.1f %% of the steps  (%.3f of the network's time)\n", featureSeconds,
                 100.0 * featureSeconds / sum, featureSeconds / networkSeconds);
    std::printf ("  stacking        %8.3f s  %5.1f %% of the steps\n", stackSeconds, 100.0 * stackSeconds / sum);
    // If 5188 calls took 0.5188 s, this would print 100.0 us per call.
    std::printf ("  network         %8.3f s  %5.1f %% of the steps  (%.2f G multiply-adds/s, %.1f us per call)\n", networkSeconds,
                 100.0 * networkSeconds / sum, multiplyAdds / networkSeconds * 1e-9,
                 networkSeconds / static_cast<double> (calls) * 1e6);
    std::printf ("  note building   %8.3f s  %5.1f %% of the steps  (%zu notes with the default settings)\n", noteSeconds,
                 100.0 * noteSeconds / sum, numNotes);
    std::printf ("  total           %8.3f s  (transcribe() on one thread; the steps alone add up to %.3f s)\n", totalSeconds,
                 sum);
    // A total of 1.5 s for the 60 s of audio prints as factor 0.0250 and 40 x.
    std::printf ("  real-time factor %.4f  (%.0f x faster than real time)\n", totalSeconds / kSeconds, kSeconds / totalSeconds);
    std::printf ("  with %2d threads %8.3f s  (%.2f x the one-thread total)\n", threads, parallelSeconds,
                 totalSeconds / parallelSeconds);
    return 0;
}

int runScaling()
{
    constexpr int kSeconds = 600;
    const auto samples = music (kSeconds);
    const int numSamples = static_cast<int> (samples.size());
    TranscriptionEngine engine;

    std::printf ("transcribe() of %d s of audio by threads (best of 2; speed-up against 1 thread; the parts:\n"
                 "features until the network starts, note building timed alone, the network the rest):\n",
                 kSeconds);
    double oneThread = 0.0;
    std::vector<NoteEvent> firstNotes;
    // One thread has to come first: that pass sets the reference time and the reference notes that
    // the later rows are compared with.
    for (const int threads : { 1, 2, 4, 8, 15 })
    {
        useThreads (engine, threads);
        double seconds = 1e30, features = 0.0;
        for (int run = 0; run < 2; ++run)
        {
            const auto start = Clock::now();
            double featuresDone = 0.0;
            engine.transcribe (samples.data(), numSamples,
                               [&] (double done)
                               {
                                   // A progress value of exactly 0.0 is taken as the moment the
                                   // network starts. If none is reported, featuresDone stays 0 and
                                   // the feature time is counted under the network.
                                   if (done == 0.0)
                                       featuresDone = secondsSince (start);
                               });
            const double total = secondsSince (start);
            // The feature time is taken from the same run as the best total, so that the parts in
            // a row belong together.
            if (total < seconds)
            {
                seconds = total;
                features = featuresDone;
            }
        }
        // Runs on what the last transcribe() left in the engine, so it must follow the loop above.
        const double notes = bestOf ([&] { engine.rebuildNotes(); }, 2);
        if (threads == 1)
        {
            oneThread = seconds;
            firstNotes = engine.noteEvents();
        }
        // The comparison is by number of notes.
        const bool same = engine.noteEvents().size() == firstNotes.size();
        // The network column is what remains: 10 s in total with 2 s of features and 0.5 s of
        // notes shows 7.5 s.
        std::printf ("  %2d threads  %7.3f s  %5.2f x   features %6.3f s  network %6.3f s  notes %6.3f s  %s\n", threads, seconds,
                     oneThread / seconds, features, seconds - features - notes, notes,
                     same ? "" : "(notes differ from one thread!)");
    }
    return 0;
}

// The kernel reports a high-water mark that never falls during the life of the process, so a later
// reading is at least as large as an earlier one.
double peakResidentMegabytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return static_cast<double> (usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

// The order of the readings matters: one before anything is allocated, one with samples and engine
// in place, one after transcribing. The single line printed is parsed by runMemoryTable(), so its
// four fields must stay in step with the sscanf() there.
int runMemory (int minutes, bool keepContour)
{
    const double before = peakResidentMegabytes();
    // The input itself is a large share: 60 minutes at 22050 Hz are 79,380,000 floats, about 303
    // MB.
    const auto samples = music (minutes * 60);
    TranscriptionEngine engine;
    const double withInput = peakResidentMegabytes();
    TranscriptionOptions options;
    options.keepContour = keepContour;
    engine.setOptions (options);
    engine.transcribe (samples.data(), static_cast<int> (samples.size()));
    std::printf ("%d %.1f %.1f %.1f\n", minutes, before, withInput, peakResidentMegabytes());
    return 0;
}

// Starts this same program once per row, because a peak never falls: in one process a short run
// after a long one would show the long one's figure.
int runMemoryTable (const char* self)
{
    std::printf ("Peak resident memory of one transcribe() (each in its own process; MB):\n");
    std::printf ("  minutes  samples+models  peak   peak - samples+models  per minute\n");
    // The sign carries the second setting: a negative entry means the same number of minutes with
    // --keep-contour.
    for (const int run : { 1, 10, 60, -1, -10, -60 })
    {
        const int minutes = std::abs (run);
        if (run == -1)
            std::printf ("  the same keeping the contour rows too:\n");
        // popen() hands the command to a shell, so the quotes keep a program path with spaces in
        // one piece.
        const std::string command =
            std::string ("'") + self + "' --memory " + std::to_string (minutes) + (run < 0 ? " --keep-contour" : "");
        FILE* pipe = popen (command.c_str(), "r");
        std::array<char, 256> line {};
        if (pipe == nullptr || std::fgets (line.data(), static_cast<int> (line.size()), pipe) == nullptr)
            return 1;
        // Waits for the child to end, so the runs do not overlap.
        pclose (pipe);
        int m = 0;
        double before = 0.0, withInput = 0.0, peak = 0.0;
        if (std::sscanf (line.data(), "%d %lf %lf %lf", &m, &before, &withInput, &peak) != 4)
            return 1;
        // Samples and models are subtracted before dividing: a peak of 700 MB over 400 MB at 60
        // minutes gives 300 and 5.0 per minute.
        std::printf ("  %7d  %14.0f  %5.0f  %21.0f  %10.1f\n", minutes, withInput, peak, peak - withInput,
                     (peak - withInput) / minutes);
    }
    return 0;
}
} // namespace
} // namespace tonescribe::benchmark

// Without arguments the step table runs. An unknown mode, or --memory with no number, falls
// through to the usage text and exit code 2.
int main (int argc, char** argv)
{
    using namespace tonescribe::benchmark;
    const std::string mode = argc > 1 ? argv[1] : "--steps";
    if (mode == "--steps")
        return runSteps();
    if (mode == "--scaling")
        return runScaling();
    // atoi() yields 0 for text that is not a number, which the lower bound turns into one minute.
    if (mode == "--memory" && argc > 2)
        return runMemory (std::max (1, std::atoi (argv[2])), argc > 3 && std::string (argv[3]) == "--keep-contour");
    if (mode == "--memory-table")
        return runMemoryTable (argv[0]);
    std::fprintf (
        stderr,
        "usage: tonescribe_engine_benchmark [--steps | --scaling | --memory MINUTES [--keep-contour] | --memory-table]\n");
    return 2;
}
