#include "PosteriorgramFixtures.h"

#include "notes/NoteEventBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tonescribe
{
namespace
{
constexpr int kFrames = 4000;
constexpr int kSections = 7;
constexpr int kGap = 11;

/** Every key below the frame threshold on frames [first, first + count), yet not silent. */
void quieten (Posteriorgram& notes, int first, int count)
{
    for (int f = first; f < first + count; ++f)
        for (auto& cell : notes[static_cast<std::size_t> (f)])
            cell = 0.2f + 0.25f * cell;
}

struct Scene
{
    Posteriorgram notes = test::zeros (kFrames);
    Posteriorgram onsets = test::zeros (kFrames);
    Posteriorgram contour = test::zeros (kFrames, test::kBins);
    /** Frames where the sections after the first have to begin. */
    std::vector<int> cuts;
};

/**
    Random chords, with and without attacks, over weak activity; and where each section would
    start by length alone, a note held across ten quiet frames (one too few to cut there: the
    note goes on through them), then an eleven-frame quiet stretch with an attack inside it, with
    a note that ends where it begins and one whose attack comes where it ends. The cut lies there.
*/
Scene makeScene (unsigned seed)
{
    Scene scene;
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    for (int f = 0; f < kFrames; ++f)
    {
        for (int n = 0; n < test::kKeys; ++n)
        {
            test::set (scene.notes, f, n, 0.35f * unit (random));
            test::set (scene.onsets, f, n, 0.25f * unit (random));
        }
        for (int b = 0; b < test::kBins; ++b)
            test::set (scene.contour, f, b, unit (random));
    }
    for (int chord = 0; chord < 160; ++chord)
    {
        const int start = static_cast<int> (random() % (kFrames - 100));
        const int length = 8 + static_cast<int> (random() % 80);
        const int root = static_cast<int> (random() % 80);
        const bool attack = random() % 3 != 0;
        for (int voice = 0; voice < 1 + static_cast<int> (random() % 3); ++voice)
        {
            const int key = std::min (test::kKeys - 1, root + 4 * voice);
            for (int f = start; f < start + length; ++f)
                test::set (scene.notes, f, key, 0.55f + 0.4f * unit (random));
            if (attack)
                test::set (scene.onsets, start, key, 0.6f + 0.3f * unit (random));
        }
    }
    for (int s = 1; s < kSections; ++s)
    {
        const int target = kFrames * s / kSections;
        quieten (scene.notes, target, kGap - 1);
        test::fill (scene.notes, 40, target - 30, target - 1, 0.9f);
        test::set (scene.onsets, target - 30, 40, 0.9f);
        test::fill (scene.notes, 40, target + kGap - 1, target + 39, 0.8f);
        test::fill (scene.notes, 60, target + 20, target + 39, 0.7f);
        quieten (scene.notes, target + 40, kGap);
        test::set (scene.onsets, target + 45, 30, 0.95f);
        test::fill (scene.notes, 50, target + 40 + kGap, target + 80, 0.85f);
        test::set (scene.onsets, target + 40 + kGap, 50, 0.9f);
        scene.cuts.push_back (target + 40);
    }
    return scene;
}

void expectSameEvents (const std::vector<NoteEvent>& actual, const std::vector<NoteEvent>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (actual[i].frameBegin, expected[i].frameBegin);
        EXPECT_EQ (actual[i].frameEnd, expected[i].frameEnd);
        EXPECT_EQ (actual[i].midiNote, expected[i].midiNote);
        EXPECT_EQ (actual[i].amplitude, expected[i].amplitude);
        EXPECT_EQ (actual[i].timeBegin, expected[i].timeBegin);
        EXPECT_EQ (actual[i].timeEnd, expected[i].timeEnd);
        EXPECT_EQ (actual[i].bendBins, expected[i].bendBins);
    }
}

/** Runs the works on threads of their own, all at once. */
void onThreads (std::size_t count, const std::function<void (std::size_t)>& work)
{
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i)
        threads.emplace_back (work, i);
    for (auto& thread : threads)
        thread.join();
}

/** Runs the works one after the other, the last first. */
void lastFirst (std::size_t count, const std::function<void (std::size_t)>& work)
{
    for (auto i = count; i-- > 0;)
        work (i);
}

struct BuildCase
{
    std::string name;
    bool deriveOnsets;
    bool secondPass;
    std::int32_t bendMode;
};

// The recording is cut only where every key has been quiet for as long as a gap ends a note, so
// the notes of the sections, found apart and at once, are those of one pass, in its order.
TEST (NoteSections, GiveTheEventsOfOnePassForAnyNumberOfSections)
{
    const std::vector<BuildCase> cases {
        { "derived onsets, both passes", true, true, 0 },
        { "onsets as given, both passes", false, true, 0 },
        { "first pass alone", true, false, 0 },
        { "with bends", true, true, 2 },
    };
    for (const unsigned seed : { 1u, 2u })
    {
        const auto scene = makeScene (seed);
        for (const auto& each : cases)
        {
            SCOPED_TRACE (each.name + ", seed " + std::to_string (seed));
            NoteBuilderParams params;
            params.deriveOnsets = each.deriveOnsets;
            params.secondPass = each.secondPass;
            params.bendMode = each.bendMode;
            params.gapToleranceFrames = kGap;

            std::vector<int> starts { 0 };
            starts.insert (starts.end(), scene.cuts.begin(), scene.cuts.end());
            EXPECT_EQ (noteSectionStarts (scene.notes, params, kSections), starts);

            const auto onePass = buildNoteEvents (scene.notes, scene.onsets, scene.contour, params);
            ASSERT_GT (onePass.size(), 100u);
            for (const std::size_t sections :
                 { std::size_t { 2 }, std::size_t { 3 }, std::size_t { kSections }, std::size_t { 15 } })
            {
                SCOPED_TRACE (sections);
                expectSameEvents (buildNoteEvents (scene.notes, scene.onsets, scene.contour, params, sections, onThreads),
                                  onePass);
                expectSameEvents (buildNoteEvents (scene.notes, scene.onsets, scene.contour, params, sections, lastFirst),
                                  onePass);
            }
        }
    }
}

// Where the keys never fall quiet for long enough, or the recording is short, it stays one section.
TEST (NoteSections, NoCutWithoutALongEnoughQuietStretch)
{
    NoteBuilderParams params;
    params.gapToleranceFrames = kGap;
    auto busy = test::zeros (kFrames);
    for (int f = 0; f < kFrames; ++f)
        test::set (busy, f, f / 300, 0.9f);
    EXPECT_EQ (noteSectionStarts (busy, params, kSections), std::vector<int> { 0 });

    // A quiet stretch at one key outside the searched range does not count against a cut.
    auto outside = test::zeros (kFrames);
    test::fill (outside, 87, 0, kFrames - 1, 0.9f);
    EXPECT_EQ (noteSectionStarts (outside, params, 2), std::vector<int> { 0 });
    params.maxFrequencyHz = 3000.0f;
    EXPECT_EQ (noteSectionStarts (outside, params, 2), (std::vector<int> { 0, kFrames / 2 }));

    EXPECT_EQ (noteSectionStarts (test::zeros (600), params, kSections), std::vector<int> { 0 });
    EXPECT_TRUE (noteSectionStarts ({}, params, kSections).empty());
}

// The onset map's slices keep their maxima apart and combine them: the same map for any number.
TEST (NoteSections, OnsetMapIsTheSameInSlices)
{
    const auto scene = makeScene (3);
    const auto whole = deriveOnsetMap (scene.onsets, scene.notes);
    for (const std::size_t slices : { std::size_t { 2 }, std::size_t { 15 } })
        EXPECT_TRUE (deriveOnsetMap (scene.onsets, scene.notes, slices, onThreads) == whole) << slices;
}
} // namespace
} // namespace tonescribe
