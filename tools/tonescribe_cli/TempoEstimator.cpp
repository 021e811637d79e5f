#include "TempoEstimator.h"

#if TONESCRIBE_HAVE_AUBIO
#include <aubio/aubio.h>
#endif

#include <algorithm>
#include <cmath>
#include <memory>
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

struct TempoDeleter
{
    void operator() (aubio_tempo_t* tempo) const { del_aubio_tempo (tempo); }
};
struct VectorDeleter
{
    void operator() (fvec_t* vector) const { del_fvec (vector); }
};
} // namespace

bool canEstimateTempo() noexcept
{
    return true;
}

std::optional<double> estimateTempo (const float* samples, int numSamples, double sampleRate)
{
    // A power of two near aubio's default duration of a window and a hop.
    const auto powerOfTwo = [&] (double atDefaultRate)
    { return static_cast<uint_t> (std::exp2 (std::round (std::log2 (atDefaultRate * sampleRate / 44100.0)))); };
    const uint_t window = powerOfTwo (kWindowAt44k);
    const uint_t hop = powerOfTwo (kHopAt44k);

    const std::unique_ptr<aubio_tempo_t, TempoDeleter> tracker (
        new_aubio_tempo ("default", window, hop, static_cast<uint_t> (std::lround (sampleRate))));
    const std::unique_ptr<fvec_t, VectorDeleter> input (new_fvec (hop));
    const std::unique_ptr<fvec_t, VectorDeleter> beat (new_fvec (1));
    if (tracker == nullptr || input == nullptr || beat == nullptr)
        return std::nullopt;

    std::vector<double> beatSeconds;
    for (int start = 0; start < numSamples; start += static_cast<int> (hop))
    {
        const int count = std::min (static_cast<int> (hop), numSamples - start);
        for (uint_t i = 0; i < hop; ++i)
            fvec_set_sample (input.get(), static_cast<int> (i) < count ? samples[start + static_cast<int> (i)] : 0.0f, i);
        aubio_tempo_do (tracker.get(), input.get(), beat.get());
        if (fvec_get_sample (beat.get(), 0) != 0.0f)
            beatSeconds.push_back (aubio_tempo_get_last_s (tracker.get()));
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
bool canEstimateTempo() noexcept
{
    return false;
}

std::optional<double> estimateTempo (const float*, int, double)
{
    return std::nullopt;
}
#endif
} // namespace tonescribe::cli
