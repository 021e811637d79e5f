#include "BeatTracker.h"

#include "notes/FrameTime.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numeric>

namespace tonescribe
{
namespace
{
constexpr double kFramesPerSecond = static_cast<double> (kModelSampleRate) / kHopSize;
/** Tempi searched, beats per minute. */
constexpr double kSlowestBpm = 30.0;
constexpr double kFastestBpm = 300.0;
/** The prior: a log-normal around 130 bpm with a spread of 0.9 octaves, which falls off faster outside 60 to 180 bpm. */
constexpr double kPriorCentreBpm = 130.0;
constexpr double kPriorSpreadOctaves = 0.9;
constexpr double kPriorSlowestBpm = 60.0;
constexpr double kPriorFastestBpm = 180.0;
constexpr double kPriorFallOctaves = 0.3;
/** A beat is doubled (see playsBetweenBeats) only when the double is at most this fast. */
constexpr double kDoubleAtMostBpm = 200.0;
/** Multiples of the lag the comb sums, weighted 1/m. */
constexpr int kCombTerms = 2;
/** How strongly the dynamic programme keeps beats one period apart (per squared log ratio). */
constexpr double kTightness = 100.0;
/** Keys below this index (MIDI 21 + 28 = 49, C#3) count as bass, weighted more the lower they are. */
constexpr int kBassKeys = 28;
/** Frames either side of a beat in which its onsets are counted (about 35 ms). */
constexpr int kBeatWindowFrames = 3;
/** The beats move off their phase only when the bass lines up this much better elsewhere. */
constexpr double kBassShiftGain = 1.5;
/** Fewer beats than this give no analysis. */
constexpr int kMinimumBeats = 6;
/** The meter of three is taken only when it groups the beats this much better than four. */
constexpr double kThreeOverFour = 1.2;

using Envelope = std::vector<double>;

/** Onset strength per frame: the onset activations of all keys plus the rise of the note activations. */
Envelope onsetEnvelope (const Posteriorgram& onsets, const Posteriorgram& notes)
{
    const std::size_t frames = onsets.size();
    Envelope envelope (frames, 0.0);
    for (std::size_t f = 0; f < frames; ++f)
    {
        float onsetSum = 0.0f, rise = 0.0f;
        for (const float value : onsets[f])
            onsetSum += value;
        if (f > 0 && f < notes.size() && notes[f].size() == notes[f - 1].size())
            for (std::size_t k = 0; k < notes[f].size(); ++k)
                rise += std::max (0.0f, notes[f][k] - notes[f - 1][k]);
        const double sum = onsetSum + 0.5 * rise;
        // Compressed, so that a loud chord on the downbeat does not outweigh the beats between.
        envelope[f] = std::log1p (sum);
    }
    return envelope;
}

/** The envelope less its mean. */
Envelope meanFree (const Envelope& envelope)
{
    const double mean =
        std::accumulate (envelope.begin(), envelope.end(), 0.0) / std::max<double> (1.0, static_cast<double> (envelope.size()));
    Envelope centred (envelope.size());
    for (std::size_t i = 0; i < envelope.size(); ++i)
        centred[i] = envelope[i] - mean;
    return centred;
}

/** Writes the autocorrelation of a mean-free envelope for lags from..to into `ac` (grown as needed), each divided by its number
 * of products. */
void fillAutocorrelation (const Envelope& centred, int from, int to, std::vector<double>& ac)
{
    const int n = static_cast<int> (centred.size());
    if (static_cast<int> (ac.size()) <= to)
        ac.resize (static_cast<std::size_t> (to + 1), 0.0);
    for (int lag = std::max (0, from); lag <= to && lag < n; ++lag)
    {
        double sum = 0.0;
        for (int i = lag; i < n; ++i)
            sum += centred[static_cast<std::size_t> (i)] * centred[static_cast<std::size_t> (i - lag)];
        ac[static_cast<std::size_t> (lag)] = sum / (n - lag);
    }
}

double tempoPrior (double bpm)
{
    const double octaves = std::log2 (bpm / kPriorCentreBpm) / kPriorSpreadOctaves;
    const double outside =
        std::max ({ 0.0, std::log2 (kPriorSlowestBpm / bpm), std::log2 (bpm / kPriorFastestBpm) }) / kPriorFallOctaves;
    return std::exp (-0.5 * (octaves * octaves + outside * outside));
}

/** Linear interpolation of the autocorrelation at a fractional lag (0 beyond its end). */
double acAt (const std::vector<double>& ac, double lag)
{
    const auto i = static_cast<std::size_t> (lag);
    if (i + 1 >= ac.size())
        return 0.0;
    const double t = lag - static_cast<double> (i);
    return ac[i] * (1.0 - t) + ac[i + 1] * t;
}

/** The comb score of one lag: the autocorrelation at its first multiples, so that the period fits the whole series. */
double combScore (const std::vector<double>& ac, double lag)
{
    double score = 0.0;
    for (int m = 1; m <= kCombTerms; ++m)
        score += acAt (ac, lag * m) / m;
    return score;
}

/** The best prior-weighted comb score over lags from..to in steps of `step`, at a frame rate of `framesPerSecond`. */
double bestLag (const std::vector<double>& ac, double from, double to, double step, double framesPerSecond)
{
    double best = from;
    double bestScore = -1.0e300;
    for (double lag = from; lag <= to; lag += step)
    {
        const double score = combScore (ac, lag) * tempoPrior (framesPerSecond * 60.0 / lag);
        if (score > bestScore)
        {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

/**
    The beat period in frames: the best prior-weighted comb score over the searched tempi, first
    on the envelope at half the frame rate, then at the full rate near the lag found there,
    refined to a tenth of a frame (at 180 bpm, 29 frames, that is 0.35 %).
*/
double beatPeriod (const Envelope& envelope)
{
    const double shortest = kFramesPerSecond * 60.0 / kFastestBpm;
    const double longest = kFramesPerSecond * 60.0 / kSlowestBpm;

    Envelope halfRate (envelope.size() / 2);
    for (std::size_t i = 0; i < halfRate.size(); ++i)
        halfRate[i] = envelope[2 * i] + envelope[2 * i + 1];
    std::vector<double> coarse;
    fillAutocorrelation (meanFree (halfRate), static_cast<int> (shortest / 2.0),
                         static_cast<int> (std::ceil (longest / 2.0 * kCombTerms)) + 2, coarse);
    const double guess = 2.0 * bestLag (coarse, shortest / 2.0, longest / 2.0, 0.05, kFramesPerSecond / 2.0);

    const auto centred = meanFree (envelope);
    std::vector<double> fine;
    constexpr double kReach = 2.0;
    for (int m = 1; m <= kCombTerms; ++m)
        fillAutocorrelation (centred, static_cast<int> (std::floor ((guess - kReach) * m)) - 1,
                             static_cast<int> (std::ceil ((guess + kReach) * m)) + 2, fine);
    return bestLag (fine, std::max (shortest, guess - kReach), std::min (longest, guess + kReach), 0.1, kFramesPerSecond);
}

/** Beat frames by dynamic programming over the normalised envelope with the given period. */
std::vector<int> trackBeats (const Envelope& envelope, double period)
{
    const int n = static_cast<int> (envelope.size());
    std::vector<double> score (envelope.size(), 0.0);
    std::vector<int> previous (envelope.size(), -1);
    const int nearest = std::max (1, static_cast<int> (std::round (period * 0.5)));
    const int farthest = std::max (nearest + 1, static_cast<int> (std::round (period * 2.0)));
    // The penalty of each distance between two beats, in frames.
    std::vector<double> penalty (static_cast<std::size_t> (farthest + 1), 0.0);
    for (int d = 1; d <= farthest; ++d)
    {
        const double ratio = std::log (d / period);
        penalty[static_cast<std::size_t> (d)] = kTightness * ratio * ratio;
    }
    for (int t = 0; t < n; ++t)
    {
        double best = 0.0;
        int from = -1;
        for (int tau = std::max (0, t - farthest); tau <= t - nearest; ++tau)
        {
            const double candidate = score[static_cast<std::size_t> (tau)] - penalty[static_cast<std::size_t> (t - tau)];
            if (from < 0 || candidate > best)
            {
                best = candidate;
                from = tau;
            }
        }
        score[static_cast<std::size_t> (t)] = envelope[static_cast<std::size_t> (t)] + (from >= 0 ? std::max (best, 0.0) : 0.0);
        previous[static_cast<std::size_t> (t)] = from >= 0 && best > 0.0 ? from : -1;
    }

    // The last beat: the best score in the final period.
    int last = n - 1;
    for (int t = std::max (0, n - static_cast<int> (std::round (period))); t < n; ++t)
        if (score[static_cast<std::size_t> (t)] > score[static_cast<std::size_t> (last)])
            last = t;
    std::vector<int> beats;
    for (int t = last; t >= 0; t = previous[static_cast<std::size_t> (t)])
        beats.push_back (t);
    std::reverse (beats.begin(), beats.end());
    return beats;
}

/** The largest value of a column sum over the frames around a beat. */
double windowMax (const Envelope& values, int centre)
{
    double best = 0.0;
    for (int f = centre - kBeatWindowFrames; f <= centre + kBeatWindowFrames; ++f)
        if (f >= 0 && f < static_cast<int> (values.size()))
            best = std::max (best, values[static_cast<std::size_t> (f)]);
    return best;
}

/**
    Whether the music moves in beats of half the period: nearly every point half-way between two
    beats carries an onset (half the lower quartile of the beats' or more), on the whole at least 0.6 times as strong as those on
   the beats. A slow beat that the comb took from the accents of a fast one (every other beat stressed) is told apart this way.
*/
bool playsBetweenBeats (const std::vector<int>& beats, const Envelope& envelope)
{
    if (beats.size() < 4)
        return false;
    std::vector<double> onBeat;
    for (const int beat : beats)
        onBeat.push_back (windowMax (envelope, beat));
    std::vector<double> sorted = onBeat;
    // The lower quartile: with every other beat stressed the median may be a stressed one.
    std::nth_element (sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t> (sorted.size() / 4), sorted.end());
    const double quartile = sorted[sorted.size() / 4];
    double beatSum = 0.0, betweenSum = 0.0;
    int present = 0;
    for (std::size_t b = 0; b + 1 < beats.size(); ++b)
    {
        const double between = windowMax (envelope, (beats[b] + beats[b + 1]) / 2);
        betweenSum += between;
        beatSum += onBeat[b];
        if (between >= 0.5 * quartile)
            ++present;
    }
    const auto gaps = static_cast<double> (beats.size() - 1);
    return present >= 0.8 * gaps && betweenSum >= 0.6 * beatSum;
}

/** Drops the beats before the first and after the last clear onset, where nothing is played. */
std::vector<int> trimToMusic (const std::vector<int>& beats, const Envelope& envelope, double period)
{
    const double peak = *std::max_element (envelope.begin(), envelope.end());
    const double threshold = 0.1 * peak;
    int first = -1, last = -1;
    for (int f = 0; f < static_cast<int> (envelope.size()); ++f)
        if (envelope[static_cast<std::size_t> (f)] >= threshold)
        {
            if (first < 0)
                first = f;
            last = f;
        }
    const double margin = 0.25 * period;
    std::vector<int> kept;
    for (const int beat : beats)
        if (beat >= first - margin && beat <= last + margin)
            kept.push_back (beat);
    return kept;
}

/** Standard scores of a series (all 0 when it does not vary). */
std::vector<double> standardised (std::vector<double> values)
{
    if (values.empty())
        return values;
    const double mean = std::accumulate (values.begin(), values.end(), 0.0) / static_cast<double> (values.size());
    double variance = 0.0;
    for (const double v : values)
        variance += (v - mean) * (v - mean);
    const double spread = std::sqrt (variance / static_cast<double> (values.size()));
    for (auto& v : values)
        v = spread > 1.0e-12 ? (v - mean) / spread : 0.0;
    return values;
}

/**
    How much each beat looks like the start of a bar: a change of harmony (the chroma of the note
    activations from this beat to the next against that of the beat before), a bass onset, and
    the strength of the onsets.
*/
struct OnsetStrengths
{
    /** All keys, and the bass keys weighted more the lower they are; per frame. */
    Envelope all, bass;
};

OnsetStrengths onsetStrengths (const Posteriorgram& onsets)
{
    const std::size_t frames = onsets.size();
    OnsetStrengths strengths { Envelope (frames, 0.0), Envelope (frames, 0.0) };
    std::array<float, kBassKeys> bassWeight {};
    for (std::size_t k = 0; k < bassWeight.size(); ++k)
        bassWeight[k] = 1.0f - static_cast<float> (k) / kBassKeys;
    for (std::size_t f = 0; f < frames; ++f)
    {
        const auto& row = onsets[f];
        float all = 0.0f, low = 0.0f;
        for (const float value : row)
            all += value;
        for (std::size_t k = 0; k < bassWeight.size() && k < row.size(); ++k)
            low += row[k] * bassWeight[k];
        strengths.all[f] = all;
        strengths.bass[f] = low;
    }
    return strengths;
}

/**
    The beats moved by a third, a half or two thirds of a period when the bass lines up with
    them much better there: with swung or even eighths played as strongly as the beats, the
    programme may follow the off-beats, which the bass seldom plays on.
*/
std::vector<int> alignWithBass (std::vector<int> beats, const Envelope& bass, double period)
{
    const auto bassAt = [&] (int shift)
    {
        double sum = 0.0;
        for (const int beat : beats)
            sum += windowMax (bass, beat + shift);
        return sum;
    };
    const double onBeats = bassAt (0);
    int bestShift = 0;
    double best = onBeats;
    for (const double share : { 1.0 / 3.0, 0.5, 2.0 / 3.0 })
    {
        const int shift = static_cast<int> (std::lround (share * period));
        if (const double there = bassAt (shift); there > best)
        {
            best = there;
            bestShift = shift;
        }
    }
    if (bestShift == 0 || best < kBassShiftGain * onBeats)
        return beats;
    const int last = static_cast<int> (bass.size()) - 1;
    std::vector<int> moved;
    for (const int beat : beats)
        if (beat + bestShift <= last)
            moved.push_back (beat + bestShift);
    return moved;
}

std::vector<double> downbeatLikeness (const std::vector<int>& beats, const OnsetStrengths& strengths, const Posteriorgram& notes)
{
    const Envelope& bass = strengths.bass;
    const Envelope& strength = strengths.all;
    const std::size_t frames = strengths.all.size();

    std::vector<std::array<double, 12>> chroma (beats.size());
    for (std::size_t b = 0; b < beats.size(); ++b)
    {
        auto& c = chroma[b];
        c.fill (0.0);
        const int from = beats[b];
        const int to = b + 1 < beats.size() ? beats[b + 1]
                                            : std::min (static_cast<int> (frames), from + (from - (b > 0 ? beats[b - 1] : from)));
        // Key 0 is MIDI 21, an A: pitch class 9.
        std::array<float, 12> sums {};
        for (int f = std::max (0, from); f < to && f < static_cast<int> (notes.size()); ++f)
        {
            const auto& row = notes[static_cast<std::size_t> (f)];
            std::size_t pitchClass = 9;
            for (const float value : row)
            {
                sums[pitchClass] += value;
                pitchClass = pitchClass == 11 ? 0 : pitchClass + 1;
            }
        }
        for (std::size_t i = 0; i < 12; ++i)
            c[i] = sums[i];
        const double norm = std::sqrt (std::inner_product (c.begin(), c.end(), c.begin(), 0.0));
        if (norm > 1.0e-9)
            for (auto& v : c)
                v /= norm;
    }

    std::vector<double> change (beats.size(), 0.0), bassAt (beats.size(), 0.0), strengthAt (beats.size(), 0.0);
    for (std::size_t b = 0; b < beats.size(); ++b)
    {
        change[b] = b == 0 ? 0.0 : 1.0 - std::inner_product (chroma[b].begin(), chroma[b].end(), chroma[b - 1].begin(), 0.0);
        bassAt[b] = windowMax (bass, beats[b]);
        strengthAt[b] = windowMax (strength, beats[b]);
    }
    if (beats.size() > 1)
        change[0] = change[1];

    const auto z1 = standardised (change), z2 = standardised (bassAt), z3 = standardised (strengthAt);
    std::vector<double> likeness (beats.size());
    for (std::size_t b = 0; b < beats.size(); ++b)
        likeness[b] = z1[b] + z2[b] + 0.5 * z3[b];
    return likeness;
}

struct Grouping
{
    double contrast = -1.0e300;
    int phase = 0;
};

/** The phase (grid index mod beatsPerBar) whose beats stand out most from the others. */
Grouping bestGrouping (const std::vector<double>& likeness, const std::vector<long>& gridIndex, int beatsPerBar)
{
    Grouping best;
    for (int phase = 0; phase < beatsPerBar; ++phase)
    {
        double inSum = 0.0, outSum = 0.0;
        int inCount = 0, outCount = 0;
        for (std::size_t b = 0; b < likeness.size(); ++b)
        {
            const long position = ((gridIndex[b] % beatsPerBar) + beatsPerBar) % beatsPerBar;
            if (position == phase)
            {
                inSum += likeness[b];
                ++inCount;
            }
            else
            {
                outSum += likeness[b];
                ++outCount;
            }
        }
        if (inCount == 0 || outCount == 0)
            continue;
        const double contrast = inSum / inCount - outSum / outCount;
        if (contrast > best.contrast)
            best = { contrast, phase };
    }
    return best;
}
} // namespace

double barOffsetForDownbeat (double downbeatSeconds, double barSeconds) noexcept
{
    if (! (barSeconds > 0.0))
        return 0.0;
    double offset = std::fmod (-downbeatSeconds, barSeconds);
    if (offset < 0.0)
        offset += barSeconds;
    // A bar line a rounding error before the start counts as at the start.
    if (offset >= barSeconds * (1.0 - 1.0e-9))
        offset = 0.0;
    return offset;
}

BeatAnalysis analyseBeats (const Posteriorgram& onsets, const Posteriorgram& notes)
{
    BeatAnalysis analysis;
    const auto envelope = onsetEnvelope (onsets, notes);
    if (envelope.size() < static_cast<std::size_t> (3.0 * kFramesPerSecond))
        return analysis;

    // Normalised so that the tightness of the dynamic programme means the same for every take.
    const double mean = std::accumulate (envelope.begin(), envelope.end(), 0.0) / static_cast<double> (envelope.size());
    double variance = 0.0;
    for (const double v : envelope)
        variance += (v - mean) * (v - mean);
    const double spread = std::sqrt (variance / static_cast<double> (envelope.size()));
    if (spread < 1.0e-6)
        return analysis;
    Envelope normalised (envelope.size());
    for (std::size_t f = 0; f < envelope.size(); ++f)
        normalised[f] = envelope[f] / spread;

    double period = beatPeriod (normalised);
    auto beats = trimToMusic (trackBeats (normalised, period), normalised, period);
    if (playsBetweenBeats (beats, normalised) && kFramesPerSecond * 60.0 / (period * 0.5) <= kDoubleAtMostBpm)
    {
        period *= 0.5;
        beats = trimToMusic (trackBeats (normalised, period), normalised, period);
    }
    const auto strengths = onsetStrengths (onsets);
    beats = alignWithBass (std::move (beats), strengths.bass, period);
    // Beats that carry an onset; a few lone notes give a chain of beats through silence.
    const double peak = *std::max_element (normalised.begin(), normalised.end());
    int beatsOnOnsets = 0;
    for (const int beat : beats)
        if (windowMax (normalised, beat) >= 0.1 * peak)
            ++beatsOnOnsets;
    if (beatsOnOnsets < kMinimumBeats)
        return analysis;

    // A steady grid through the beats: each beat numbered by the whole periods since the one
    // before, then a least-squares line of beat time over number. A skipped beat keeps its number.
    std::vector<long> gridIndex (beats.size());
    double sumN = 0.0, sumT = 0.0, sumNN = 0.0, sumNT = 0.0;
    for (std::size_t b = 0; b < beats.size(); ++b)
    {
        // Counted from the beat before, so that a slowly changing tempo does not shift the count.
        gridIndex[b] = b == 0 ? 0 : gridIndex[b - 1] + std::max (1L, std::lround ((beats[b] - beats[b - 1]) / period));
        const double n = static_cast<double> (gridIndex[b]);
        const double t = beats[b];
        sumN += n;
        sumT += t;
        sumNN += n * n;
        sumNT += n * t;
    }
    const double count = static_cast<double> (beats.size());
    const double denominator = count * sumNN - sumN * sumN;
    double fittedPeriod = denominator > 0.0 ? (count * sumNT - sumN * sumT) / denominator : period;
    if (std::abs (fittedPeriod - period) > 0.05 * period)
        fittedPeriod = period;
    const double intercept = (sumT - fittedPeriod * sumN) / count;

    const auto likeness = downbeatLikeness (beats, strengths, notes);
    const auto four = bestGrouping (likeness, gridIndex, 4);
    const auto three = bestGrouping (likeness, gridIndex, 3);
    const bool inThree = three.contrast > 0.0 && three.contrast > kThreeOverFour * std::max (0.0, four.contrast);
    const auto& meter = inThree ? three : four;
    const int beatsPerBar = inThree ? 3 : 4;

    analysis.found = true;
    analysis.tempoBpm = 60.0 * kFramesPerSecond / fittedPeriod;
    analysis.numerator = beatsPerBar;
    analysis.denominator = 4;
    const double secondsPerFrame = 1.0 / kFramesPerSecond;
    const double downbeat = (intercept + fittedPeriod * meter.phase) * secondsPerFrame;
    analysis.barOffsetSeconds = barOffsetForDownbeat (downbeat, analysis.barSeconds());
    for (std::size_t b = 0; b < beats.size(); ++b)
    {
        analysis.beatTimes.push_back (frameToSeconds (beats[b]));
        if (((gridIndex[b] % beatsPerBar) + beatsPerBar) % beatsPerBar == meter.phase)
            analysis.downbeatTimes.push_back (frameToSeconds (beats[b]));
    }

    // Confidence: how far the onsets at the beats stand above the average frame, the share of
    // beats on an onset, and how well the meter stands out; each in 0..1, multiplied.
    double atBeats = 0.0;
    for (const int beat : beats)
        atBeats += windowMax (normalised, beat);
    atBeats /= count;
    const double mean2 = mean / spread;
    const double salience = std::clamp ((atBeats / std::max (mean2, 1.0e-9) - 1.0) / 4.0, 0.0, 1.0);
    const double meterClarity = std::clamp (meter.contrast / 1.5, 0.0, 1.0);
    const double onOnsets = beatsOnOnsets / count;
    analysis.confidence = salience * onOnsets * (0.5 + 0.5 * meterClarity);
    return analysis;
}
} // namespace tonescribe
