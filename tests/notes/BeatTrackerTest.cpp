#include "PosteriorgramFixtures.h"

#include "notes/BeatTracker.h"
#include "notes/FrameTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace tonescribe
{
namespace
{
constexpr double kFps = 22050.0 / 256.0;

struct Piece
{
    double bpm;
    int beatsPerBar;
    /** Seconds of silence before the first downbeat. */
    double leadIn;
    double seconds;
    /** Delay of every second eighth note as a share of the eighth (0 straight, 1/3 triplet swing). */
    double swing = 0.0;
    /** Random timing spread of each onset, seconds. */
    double jitter = 0.0;
    /** Play the first beat of the piece as an upbeat (a pickup) before the first downbeat. */
    bool pickup = false;
    /** An off-beat eighth note in the melody on every beat. */
    bool eighths = true;
};

/**
    Posteriorgrams of a piece as the engine would give them: a bass note and a new chord on every
    downbeat, a chord tone on the other beats, an off-beat eighth in the melody; onsets peak on the
    onset frame and notes sustain until the next onset of the key.
*/
struct Rendered
{
    Posteriorgram onsets, notes;
};

void strike (Rendered& r, double seconds, int key, float strength, double length)
{
    const int frame = static_cast<int> (std::lround (seconds * kFps));
    const int frames = static_cast<int> (r.onsets.size());
    if (frame < 0 || frame >= frames)
        return;
    test::set (r.onsets, frame, key, strength);
    if (frame + 1 < frames)
        test::set (r.onsets, frame + 1, key, strength * 0.4f);
    const int end = std::min (frames - 1, frame + static_cast<int> (length * kFps));
    test::fill (r.notes, key, frame, end, 0.8f);
}

Rendered render (const Piece& piece, unsigned seed = 1)
{
    std::mt19937 random (seed);
    std::normal_distribution<double> spread (0.0, piece.jitter > 0.0 ? piece.jitter : 1.0);
    const auto jitter = [&] { return piece.jitter > 0.0 ? spread (random) : 0.0; };

    const int frames = static_cast<int> (piece.seconds * kFps);
    Rendered r { test::zeros (frames), test::zeros (frames) };
    const double beat = 60.0 / piece.bpm;
    // Roots of a progression, as key indices (key 0 is MIDI 21): C, A, F, G.
    const int roots[] = { 27, 24, 20, 22 };
    int bar = 0;
    if (piece.pickup)
        strike (r, piece.leadIn - beat, 50, 0.7f, beat);
    for (double t = piece.leadIn; t < piece.seconds; t += beat * piece.beatsPerBar, ++bar)
    {
        const int root = roots[bar % 4];
        for (int b = 0; b < piece.beatsPerBar; ++b)
        {
            const double at = t + b * beat;
            if (b == 0)
            {
                strike (r, at + jitter(), root, 0.9f, beat * piece.beatsPerBar);
                for (const int interval : { 12, 16, 19 })
                    strike (r, at + jitter(), root + interval, 0.8f, beat * piece.beatsPerBar);
            }
            else
                strike (r, at + jitter(), root + 24 + (b % 2 == 0 ? 4 : 7), 0.6f, beat * 0.9);
            if (piece.eighths)
                strike (r, at + beat * (0.5 + 0.5 * piece.swing) + jitter(), root + 36 + b, 0.25f, beat * 0.4);
        }
    }
    return r;
}

/** The distance between two phases of a bar, in seconds, either way round the bar. */
double phaseDistance (double a, double b, double bar)
{
    const double d = std::fmod (std::abs (a - b), bar);
    return std::min (d, bar - d);
}

struct TrackerCase
{
    std::string name;
    Piece piece;
};

class BeatTrackerPieces : public ::testing::TestWithParam<TrackerCase>
{
};

TEST_P (BeatTrackerPieces, FindsTempoMeterAndBarLines)
{
    const auto& piece = GetParam().piece;
    const auto r = render (piece);
    const auto analysis = analyseBeats (r.onsets, r.notes);

    ASSERT_TRUE (analysis.found);
    EXPECT_NEAR (analysis.tempoBpm, piece.bpm, piece.bpm * 0.01);
    EXPECT_EQ (analysis.numerator, piece.beatsPerBar);
    EXPECT_EQ (analysis.denominator, 4);
    const double bar = piece.beatsPerBar * 60.0 / piece.bpm;
    EXPECT_NEAR (analysis.barSeconds(), bar, bar * 0.01);
    // The first downbeat at leadIn: the last bar line before 0 lies one offset before it.
    const double expectedOffset = barOffsetForDownbeat (piece.leadIn, bar);
    EXPECT_LT (phaseDistance (analysis.barOffsetSeconds, expectedOffset, bar), 0.03)
        << "offset " << analysis.barOffsetSeconds << " expected " << expectedOffset;
    EXPECT_GE (analysis.barOffsetSeconds, 0.0);
    EXPECT_LT (analysis.barOffsetSeconds, analysis.barSeconds());

    // Every tracked beat lies on a beat of the piece, and the beats cover the piece.
    const double beat = 60.0 / piece.bpm;
    int onBeat = 0;
    for (const double t : analysis.beatTimes)
        if (phaseDistance (t, piece.leadIn, beat) < 0.05)
            ++onBeat;
    EXPECT_GE (onBeat, static_cast<int> (analysis.beatTimes.size() * 0.9));
    EXPECT_GE (static_cast<double> (analysis.beatTimes.size()), (piece.seconds - piece.leadIn) / beat * 0.85);
    EXPECT_GT (analysis.confidence, 0.3);
}

INSTANTIATE_TEST_SUITE_P (Table, BeatTrackerPieces,
                          ::testing::Values (TrackerCase { "FourFourAt100", { 100.0, 4, 0.2, 30.0 } },
                                             TrackerCase { "FourFourAt66", { 66.0, 4, 1.1, 40.0, 0.0, 0.0, false, false } },
                                             TrackerCase { "FourFourAt138", { 138.0, 4, 0.55, 25.0, 0.0, 0.0, false, false } },
                                             TrackerCase { "ThreeFourAt90", { 90.0, 3, 0.4, 30.0 } },
                                             TrackerCase { "ThreeFourAt144", { 144.0, 3, 0.05, 25.0, 0.0, 0.0, false, false } },
                                             TrackerCase { "SwungWithSpread", { 120.0, 4, 0.7, 30.0, 1.0 / 3.0, 0.01 } },
                                             TrackerCase { "WithAPickup", { 110.0, 4, 0.9, 30.0, 0.0, 0.0, true } }),
                          [] (const auto& testCase) { return testCase.param.name; });

TEST (BeatTracker, TooLittleToGoOnGivesNoBeat)
{
    // Silence, a take shorter than three seconds, and three lone notes.
    const auto silence = test::zeros (static_cast<int> (20 * kFps));
    EXPECT_FALSE (analyseBeats (silence, silence).found);

    const auto shortTake = render ({ 120.0, 4, 0.1, 2.5 });
    EXPECT_FALSE (analyseBeats (shortTake.onsets, shortTake.notes).found);

    Rendered sparse { test::zeros (static_cast<int> (20 * kFps)), test::zeros (static_cast<int> (20 * kFps)) };
    strike (sparse, 1.0, 40, 0.9f, 1.0);
    strike (sparse, 7.3, 44, 0.9f, 1.0);
    strike (sparse, 15.1, 47, 0.9f, 1.0);
    EXPECT_FALSE (analyseBeats (sparse.onsets, sparse.notes).found);

    // The defaults stand in when nothing is found.
    const auto none = analyseBeats (silence, silence);
    EXPECT_EQ (none.tempoBpm, 120.0);
    EXPECT_EQ (none.numerator, 4);
    EXPECT_EQ (none.barOffsetSeconds, 0.0);
    EXPECT_TRUE (none.beatTimes.empty());
}

TEST (BeatTracker, SameInputSameAnswer)
{
    const auto r = render ({ 133.0, 4, 0.3, 30.0, 0.0, 0.015 }, 7);
    const auto first = analyseBeats (r.onsets, r.notes);
    const auto second = analyseBeats (r.onsets, r.notes);
    EXPECT_EQ (first.tempoBpm, second.tempoBpm);
    EXPECT_EQ (first.barOffsetSeconds, second.barOffsetSeconds);
    EXPECT_EQ (first.beatTimes, second.beatTimes);
}

TEST (BeatTracker, BarOffsetOfADownbeat)
{
    struct Case
    {
        double downbeat, bar, offset;
    };
    // A bar line after the start lies (bar - downbeat) after the one before it; one at the
    // start, or a whole bar away, gives 0; one before the start gives its distance.
    for (const auto& c : { Case { 0.5, 2.0, 1.5 }, Case { 0.0, 2.0, 0.0 }, Case { 2.0, 2.0, 0.0 }, Case { -0.25, 2.0, 0.25 },
                           Case { 4.75, 2.0, 1.25 }, Case { 1.0, 0.0, 0.0 } })
        EXPECT_NEAR (barOffsetForDownbeat (c.downbeat, c.bar), c.offset, 1.0e-12) << c.downbeat << " in " << c.bar;
}
} // namespace
} // namespace tonescribe
