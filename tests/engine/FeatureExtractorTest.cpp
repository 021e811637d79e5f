#include "engine/GoldenData.h"

#include "transcription/FeatureExtractor.h"
#include "transcription/OnnxRuntimeSupport.h"
#include "transcription/TranscriptionConstants.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tonescribe
{
namespace
{
std::vector<float> noise (int numSamples)
{
    std::vector<float> samples (static_cast<std::size_t> (numSamples));
    unsigned state = 12345u;
    for (auto& sample : samples)
    {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<float> (state >> 8) / static_cast<float> (1u << 24) - 0.5f;
    }
    return samples;
}

// Same library, same model, one thread: the features of the golden run, bit for bit.
TEST (FeatureExtractorTest, MatchesGoldenFeaturesExactly)
{
    const auto input = testing::readGoldenFloats ("input.f32");
    const auto expected = testing::readGoldenFloats ("features.f32");
    ASSERT_FALSE (input.empty());

    FeatureExtractor extractor;
    std::size_t numFrames = 0;
    const float* features = extractor.extract (input.data(), static_cast<int> (input.size()), numFrames);

    ASSERT_EQ (numFrames, input.size() / kHopSize + 1);
    ASSERT_EQ (numFrames * kFeatureFrameSize, expected.size());
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        mismatches += features[i] != expected[i] ? 1 : 0;
    EXPECT_EQ (mismatches, 0u);
}

TEST (FeatureExtractorTest, FrameCountIsSamplesOverHopPlusOne)
{
    struct Case
    {
        int numSamples;
        std::size_t numFrames;
    };
    const Case cases[] = { { 22050, 87 }, { 256 * 40, 41 }, { 256 * 40 + 255, 41 }, { 256 * 41, 42 } };

    FeatureExtractor extractor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.numSamples);
        const auto samples = noise (c.numSamples);
        std::size_t numFrames = 0;
        const float* features = extractor.extract (samples.data(), c.numSamples, numFrames);
        EXPECT_EQ (numFrames, c.numFrames);
        EXPECT_TRUE (std::isfinite (features[numFrames * kFeatureFrameSize - 1]));
    }
}

// Silence normalises to all zeros, so every harmonic position inside the 309 computed bins holds the
// learned offset and every position shifted in from outside holds exactly 0: this pins the frame layout.
TEST (FeatureExtractorTest, SilenceGivesTheOffsetInsideAndZeroOutsideTheSpectrum)
{
    constexpr int shifts[kHarmonics] = { -36, 0, 36, 57, 72, 84, 93, 101 };
    constexpr int computedBins = 309;
    const std::vector<float> silence (22050, 0.0f);

    FeatureExtractor extractor;
    std::size_t numFrames = 0;
    const float* features = extractor.extract (silence.data(), static_cast<int> (silence.size()), numFrames);
    ASSERT_EQ (numFrames, 87u);

    const float offset = features[0 * kHarmonics + 1];
    int wrong = 0;
    for (std::size_t t = 0; t < numFrames; ++t)
        for (int b = 0; b < kContourBins; ++b)
            for (int h = 0; h < kHarmonics; ++h)
            {
                const int source = b + shifts[h];
                const float expected = source >= 0 && source < computedBins ? offset : 0.0f;
                wrong += features[t * kFeatureFrameSize + static_cast<std::size_t> (b * kHarmonics + h)] != expected ? 1 : 0;
            }
    EXPECT_EQ (wrong, 0);
}

/** The model run once over all of the samples, then normalised and mapped as the graph defines it. */
std::vector<float> wholeRunSpectrum (const std::vector<float>& samples)
{
    auto options = makeSingleThreadSessionOptions();
    Ort::Session session (onnxRuntimeEnvironment(), BinaryData::features_model_ort,
                          static_cast<std::size_t> (BinaryData::features_model_ortSize), options);
    const auto memory = makeCpuMemoryInfo();
    const std::array<std::int64_t, 3> shape { 1, static_cast<std::int64_t> (samples.size()), 1 };
    auto input =
        Ort::Value::CreateTensor<float> (memory, const_cast<float*> (samples.data()), samples.size(), shape.data(), shape.size());
    const char* inputName = "input_1";
    const char* outputNames[] = { "level_db", "feature_affine" };
    auto outputs = session.Run (Ort::RunOptions {}, &inputName, &input, 1, outputNames, 2);
    const float* levels = outputs[0].GetTensorData<float>();
    std::vector<float> spectrum (levels, levels + outputs[0].GetTensorTypeAndShapeInfo().GetElementCount());
    const float scale = outputs[1].GetTensorData<float>()[0];
    const float offset = outputs[1].GetTensorData<float>()[1];

    const float minimum = *std::min_element (spectrum.begin(), spectrum.end());
    float peak = 0.0f;
    for (auto& value : spectrum)
        peak = std::max (peak, value -= minimum);
    for (auto& value : spectrum)
    {
        const float normalised = peak < 1e-3f ? 0.0f : value / std::max (peak, 1e-3f);
        const float scaled = normalised * scale;
        value = scaled + offset;
    }
    return spectrum;
}

// A recording longer than one run is run in overlapping parts, on one thread or several, the
// longest parts on one thread and the shortest on many: every frame is that of one run over all
// of it, bit for bit, also beside the parts' seams.
TEST (FeatureExtractorTest, PartsGiveTheFramesOfOneRun)
{
    constexpr int numSamples = 2 * FeatureExtractor::kPartSamples + 3 * FeatureExtractor::kPartContextSamples + 1000;
    auto samples = noise (numSamples);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.05f * samples[i] + 0.3f * static_cast<float> (std::sin (0.0123 * static_cast<double> (i)));
    // Clicks on and next to the seams of the parts, where a part's own edge would show.
    for (const int seam : { FeatureExtractor::kPartSamples, 2 * FeatureExtractor::kPartSamples })
        for (const int offset : { -300, 0, 1 })
            samples[static_cast<std::size_t> (seam + offset)] = 0.9f;

    const auto expected = wholeRunSpectrum (samples);
    FeatureExtractor extractor;
    for (const int threads : { 1, 3, FeatureExtractor::kMaxPartThreads })
    {
        SCOPED_TRACE (threads);
        std::size_t numFrames = 0;
        const float* spectrum = extractor.extractSpectrum (samples.data(), numSamples, numFrames, threads);
        ASSERT_EQ (numFrames * kSpectrumBins, expected.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < expected.size(); ++i)
            differing += spectrum[i] != expected[i] ? 1 : 0;
        EXPECT_EQ (differing, 0u);

        // Streamed: blocks in order, each a group of parts after the overlap rows of the one before,
        // that together are the same rows.
        constexpr std::size_t overlap = 24;
        std::vector<float> streamed;
        std::size_t blocks = 0;
        extractor.streamSpectrum (
            samples.data(), numSamples, threads, overlap, 0,
            [&] (std::size_t firstFrame, std::size_t numRows, std::size_t totalFrames, const float* rows)
            {
                const auto repeated = blocks == 0 ? 0 : overlap;
                EXPECT_EQ ((firstFrame + repeated) * kSpectrumBins, streamed.size());
                EXPECT_EQ (totalFrames, numFrames);
                EXPECT_TRUE (std::equal (rows, rows + repeated * kSpectrumBins,
                                         streamed.end() - static_cast<std::ptrdiff_t> (repeated * kSpectrumBins)));
                streamed.insert (streamed.end(), rows + repeated * kSpectrumBins, rows + numRows * kSpectrumBins);
                ++blocks;
            });
        EXPECT_EQ (blocks, threads == 1 ? 3u : 1u);
        EXPECT_TRUE (streamed == expected);
    }

    // A recording of one run is one block, after that run.
    const std::vector<float> shortInput (samples.begin(), samples.begin() + 5 * 22050);
    std::size_t blocks = 0;
    extractor.streamSpectrum (shortInput.data(), static_cast<int> (shortInput.size()), 4, 24, 0,
                              [&] (std::size_t firstFrame, std::size_t numRows, std::size_t totalFrames, const float*)
                              {
                                  EXPECT_EQ (firstFrame, 0u);
                                  EXPECT_EQ (numRows, shortInput.size() / kHopSize + 1);
                                  EXPECT_EQ (totalFrames, numRows);
                                  ++blocks;
                              });
    EXPECT_EQ (blocks, 1u);
}

// Parts: the longest on up to four threads, shorter on more, never below the shortest, never more
// samples at once than four longest parts (beyond the shortest), always on the alignment.
TEST (FeatureExtractorTest, PartLengthFollowsTheThreads)
{
    constexpr int longest = FeatureExtractor::kPartSamples, shortest = FeatureExtractor::kMinPartSamples;
    constexpr int tenMinutes = 600 * 22050, threeMinutes = 180 * 22050;
    const struct
    {
        int samples, threads, expected;
    } cases[] = {
        { tenMinutes, 1, longest },
        { tenMinutes, 4, longest },
        { tenMinutes, 8, longest / 2 },
        { tenMinutes, 15, 34 * FeatureExtractor::kPartAlignment },
        { tenMinutes, 99, shortest },
        // Half and a quarter of three minutes, rounded up to the alignment.
        { threeMinutes, 2, 122 * FeatureExtractor::kPartAlignment },
        { threeMinutes, 4, 61 * FeatureExtractor::kPartAlignment },
        { threeMinutes, 15, shortest },
        { 1000, 16, shortest },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.samples) + " samples, " + std::to_string (c.threads) + " threads");
        const int length = FeatureExtractor::partSamplesFor (c.samples, c.threads);
        EXPECT_EQ (length, c.expected);
        EXPECT_EQ (length % FeatureExtractor::kPartAlignment, 0);
        EXPECT_LE (static_cast<long> (length) * std::min (c.threads, FeatureExtractor::kMaxPartThreads),
                   std::max<long> (FeatureExtractor::kSamplesInFlight,
                                   static_cast<long> (shortest) * FeatureExtractor::kMaxPartThreads));
    }
}

// The engine stacks one spectrum row at a time: a row of distinct values shows every position.
TEST (FeatureExtractorTest, StackedFrameHoldsBinPlusShiftAndZeroOutside)
{
    std::vector<float> row (kSpectrumBins);
    for (int bin = 0; bin < kSpectrumBins; ++bin)
        row[static_cast<std::size_t> (bin)] = 1.0f + static_cast<float> (bin);
    std::vector<float> frame (kFeatureFrameSize, -1.0f);
    FeatureExtractor::stackFrame (row.data(), frame.data());

    struct Case
    {
        int bin, harmonic;
        float expected;
    };
    for (const auto& c : { Case { 0, 0, 0.0f }, Case { 35, 0, 0.0f }, Case { 36, 0, 1.0f }, Case { 0, 1, 1.0f },
                           Case { 263, 1, 264.0f }, Case { 263, 2, 300.0f }, Case { 251, 3, 309.0f }, Case { 252, 3, 0.0f },
                           Case { 207, 7, 309.0f }, Case { 208, 7, 0.0f } })
        EXPECT_EQ (frame[static_cast<std::size_t> (c.bin * kHarmonics + c.harmonic)], c.expected) << c.bin << " " << c.harmonic;
    EXPECT_EQ (std::count (frame.begin(), frame.end(), -1.0f), 0);
}

// Extractors of one process share the session of their model, and a terminated one stops no other.
TEST (FeatureExtractorTest, ExtractorsShareTheSessionOfTheSameModelBytesOnly)
{
    const auto* model = BinaryData::features_model_ort;
    const auto size = static_cast<std::size_t> (BinaryData::features_model_ortSize);
    const auto first = sharedSingleThreadSession (model, size);
    EXPECT_EQ (first, sharedSingleThreadSession (model, size));
    // The same model at another address, and other bytes at the same address, have sessions of their own.
    std::vector<char> copy (model, model + size);
    const auto ofCopy = sharedSingleThreadSession (copy.data(), size);
    EXPECT_NE (first, ofCopy);
    copy.back() = static_cast<char> (copy.back() ^ 0x5a);
    std::shared_ptr<Ort::Session> ofChanged;
    try
    {
        ofChanged = sharedSingleThreadSession (copy.data(), size);
    }
    catch (const Ort::Exception&)
    {
    }
    EXPECT_NE (ofChanged, ofCopy);

    const auto samples = noise (3 * kHopSize * 100);
    std::size_t numFrames = 0;
    FeatureExtractor alone;
    const float* frames = alone.extract (samples.data(), static_cast<int> (samples.size()), numFrames);
    const std::vector<float> expected (frames, frames + numFrames * kFeatureFrameSize);

    FeatureExtractor stopped, running;
    stopped.terminate();
    EXPECT_THROW (stopped.extract (samples.data(), static_cast<int> (samples.size()), numFrames), Ort::Exception);
    frames = running.extract (samples.data(), static_cast<int> (samples.size()), numFrames);
    ASSERT_EQ (numFrames * kFeatureFrameSize, expected.size());
    EXPECT_TRUE (std::equal (expected.begin(), expected.end(), frames));
}

TEST (FeatureExtractorTest, LibraryFailuresThrowOrtException)
{
    const char notAModel[] = "not a model";
    EXPECT_THROW (FeatureExtractor (notAModel, sizeof (notAModel)), Ort::Exception);

    FeatureExtractor extractor;
    const float sample = 0.0f;
    std::size_t numFrames = 0;
    EXPECT_THROW (extractor.extract (&sample, 0, numFrames), Ort::Exception);
}
} // namespace
} // namespace tonescribe
