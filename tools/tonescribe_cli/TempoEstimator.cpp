#include "TempoEstimator.h"

#if TONESCRIBE_HAVE_AUBIO
#include <aubio/aubio.h>
#include <juce_core/juce_core.h>
#endif

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>
#include <vector>

namespace tonescribe::cli
{
#if TONESCRIBE_HAVE_AUBIO
namespace
{
/** Analysis window and hop in samples at 44.1 kHz, aubio's defaults; scaled with the rate. */
constexpr double kWindowAt44k = 1024.0;
constexpr double kHopAt44k = 512.0;
constexpr int kMinimumBeats = 4;
/** Intervals within this fraction of the median count as one beat. */
constexpr double kNearMedian = 0.1;

/**
    The functions of aubio that the estimate calls, looked up in the shared library (its versioned
    name, which the build takes from the library it was configured with). Loaded once, on first
    use, and kept until the process ends; every pointer is set, or the problem says why not.
*/
struct Aubio
{
    juce::DynamicLibrary library;
    std::string problem;
    decltype (&new_aubio_tempo) newTempo = nullptr;
    decltype (&del_aubio_tempo) deleteTempo = nullptr;
    decltype (&aubio_tempo_do) tempoDo = nullptr;
    decltype (&aubio_tempo_get_last_s) lastBeatSeconds = nullptr;
    decltype (&new_fvec) newVector = nullptr;
    decltype (&del_fvec) deleteVector = nullptr;

    Aubio()
    {
        if (! library.open (TONESCRIBE_AUBIO_LIBRARY))
        {
            problem = "--tempo auto needs aubio (" TONESCRIBE_AUBIO_LIBRARY "), which is not installed: give --tempo BPM";
            return;
        }
        const auto find = [this] (auto& function, const char* name)
        {
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (library.getFunction (name));
            if (function == nullptr && problem.empty())
                problem = std::string ("--tempo auto needs aubio, but " TONESCRIBE_AUBIO_LIBRARY " lacks ") + name +
                          ": give --tempo BPM";
        };
        find (newTempo, "new_aubio_tempo");
        find (deleteTempo, "del_aubio_tempo");
        find (tempoDo, "aubio_tempo_do");
        find (lastBeatSeconds, "aubio_tempo_get_last_s");
        find (newVector, "new_fvec");
        find (deleteVector, "del_fvec");
    }
};

const Aubio& aubio()
{
    static const Aubio loaded;
    return loaded;
}
} // namespace

std::string tempoEstimationProblem()
{
    return aubio().problem;
}

std::optional<double> estimateTempo (const float* samples, int numSamples, double sampleRate)
{
    const auto& api = aubio();
    if (! api.problem.empty())
        return std::nullopt;

    // A power of two near aubio's default duration of a window and a hop.
    const auto powerOfTwo = [&] (double atDefaultRate)
    { return static_cast<uint_t> (std::exp2 (std::round (std::log2 (atDefaultRate * sampleRate / 44100.0)))); };
    const uint_t window = powerOfTwo (kWindowAt44k);
    const uint_t hop = powerOfTwo (kHopAt44k);

    const auto deleteTempo = [&api] (aubio_tempo_t* tempo) { api.deleteTempo (tempo); };
    const auto deleteVector = [&api] (fvec_t* vector) { api.deleteVector (vector); };
    // aubio_tempo_t is opaque; an fvec_t is a length and a pointer to its samples, read directly.
    const std::unique_ptr<aubio_tempo_t, decltype (deleteTempo)> tracker (
        api.newTempo ("default", window, hop, static_cast<uint_t> (std::lround (sampleRate))), deleteTempo);
    const std::unique_ptr<fvec_t, decltype (deleteVector)> input (api.newVector (hop), deleteVector);
    const std::unique_ptr<fvec_t, decltype (deleteVector)> beat (api.newVector (1), deleteVector);
    if (tracker == nullptr || input == nullptr || beat == nullptr)
        return std::nullopt;

    std::vector<double> beatSeconds;
    for (int start = 0; start < numSamples; start += static_cast<int> (hop))
    {
        const int count = std::min (static_cast<int> (hop), numSamples - start);
        for (uint_t i = 0; i < hop; ++i)
            input->data[i] = static_cast<int> (i) < count ? samples[start + static_cast<int> (i)] : 0.0f;
        api.tempoDo (tracker.get(), input.get(), beat.get());
        if (beat->data[0] != 0.0f)
            beatSeconds.push_back (api.lastBeatSeconds (tracker.get()));
    }
    if (static_cast<int> (beatSeconds.size()) < kMinimumBeats)
        return std::nullopt;

    // The median interval between beats, robust to a missed or an extra beat; then the mean of
    // the intervals near it, which is finer than aubio's hop that each beat time is rounded to.
    std::vector<double> intervals;
    for (std::size_t i = 1; i < beatSeconds.size(); ++i)
        if (const double interval = beatSeconds[i] - beatSeconds[i - 1]; interval > 0.0)
            intervals.push_back (interval);
    if (intervals.empty())
        return std::nullopt;
    std::vector<double> sorted = intervals;
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t> (sorted.size() / 2);
    std::nth_element (sorted.begin(), middle, sorted.end());
    const double median = *middle;
    double sum = 0.0;
    int count = 0;
    for (const double interval : intervals)
        if (std::abs (interval - median) <= kNearMedian * median)
        {
            sum += interval;
            ++count;
        }
    return std::round (60.0 / (sum / count) * 10.0) / 10.0;
}
#else
std::string tempoEstimationProblem()
{
    return "--tempo auto needs aubio, which this build lacks: give --tempo BPM";
}

std::optional<double> estimateTempo (const float*, int, double)
{
    return std::nullopt;
}
#endif
} // namespace tonescribe::cli
