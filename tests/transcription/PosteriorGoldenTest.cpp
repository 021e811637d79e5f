/*
 * Checks the model files in the resources directory from end to end: they must fit the compiled
 * model types, float streaming must reproduce stored reference rows, and the 8-bit engine must
 * stay near the float one. The model texts go into one network, streamFrames drives it over the
 * stored feature frames, and the rows it returns are compared value by value. fixturePresent has
 * to come before the reading, because a missing file gives an empty text rather than an error.
 * SIMD path and engine are switched between whole runs, and the reset at the start of streamFrames
 * keeps the runs independent.
 */
#include "PosteriorStreaming.h"

#include "transcription/ModelJsonLoader.h"
#include "transcription/PosteriorNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tonescribe
{
namespace
{
namespace fs = std::filesystem;

const fs::path kGoldenDir = fs::path (TONESCRIBE_FIXTURES_DIR) / "golden";
const fs::path kResourcesDir = TONESCRIBE_RESOURCES_DIR;

// Binary mode keeps the bytes unchanged on Windows, which the float files need. A path that cannot
// be opened gives an empty string and no error.
std::string readText (const fs::path& path)
{
    std::ifstream file (path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Raw little-endian float32, no header.
std::vector<float> readFloats (const fs::path& path)
{
    const std::string bytes = readText (path);
    // Integer division drops an incomplete last value: 10 bytes give 2 floats, and the copy below
    // takes 8 bytes. The bytes are taken in the machine's own order, so the host must be
    // little-endian too.
    std::vector<float> values (bytes.size() / sizeof (float));
    std::memcpy (values.data(), bytes.data(), values.size() * sizeof (float));
    return values;
}

struct ModelTexts
{
    // Keep this order: readModels fills the fields by position, and swapped strings would still
    // compile.
    std::string contour, note, firstOnset, secondOnset;
};

// fixturePresent does not look for the calibration file. Without it the text is empty, and on an
// AVX2 machine the 8-bit test fails at int8Available instead of being skipped.
std::unique_ptr<PosteriorNetwork> committedNetwork (const ModelTexts& texts)
{
    return std::make_unique<PosteriorNetwork> (texts.contour, texts.note, texts.firstOnset, texts.secondOnset,
                                               readText (kResourcesDir / "network_int8_calibration.json"));
}

ModelTexts readModels()
{
    return { readText (kResourcesDir / "cnn_contour_model.json"), readText (kResourcesDir / "cnn_note_model.json"),
             readText (kResourcesDir / "cnn_onset_1_model.json"), readText (kResourcesDir / "cnn_onset_2_model.json") };
}

// All eight files must exist, four golden ones and four models, so a single missing file skips
// each test here.
bool fixturePresent()
{
    for (const char* name : { "features.f32", "contour.f32", "note.f32", "onset.f32" })
        if (! fs::exists (kGoldenDir / name))
            return false;
    for (const char* name :
         { "cnn_contour_model.json", "cnn_note_model.json", "cnn_onset_1_model.json", "cnn_onset_2_model.json" })
        if (! fs::exists (kResourcesDir / name))
            return false;
    return true;
}

// The committed model files fit the compiled shapes in every layer and activation.
TEST (PosteriorGoldenTest, CommittedModelsLoadEveryLayer)
{
    if (! fixturePresent())
        GTEST_SKIP() << "no model files in " << kResourcesDir;
    const auto texts = readModels();

    struct Case
    {
        const char* name;
        ModelLoadReport report;
        int layers;
    };
    auto contour = std::make_unique<ContourModel>();
    auto note = std::make_unique<NoteModel>();
    auto firstOnset = std::make_unique<FirstOnsetModel>();
    auto secondOnset = std::make_unique<SecondOnsetModel>();
    // loadModelJson runs while the array is built, so the reports are complete before the checks.
    // The last number is how many layers the model must take from its file.
    const Case cases[] = {
        { "contour", loadModelJson (*contour, parseModelJson (texts.contour)), 2 },
        { "note", loadModelJson (*note, parseModelJson (texts.note)), 2 },
        { "first onset", loadModelJson (*firstOnset, parseModelJson (texts.firstOnset)), 1 },
        { "second onset", loadModelJson (*secondOnset, parseModelJson (texts.secondOnset)), 1 },
    };
    for (const auto& c : cases)
    {
        // EXPECT instead of ASSERT lets the loop go on, so one run names each model that does not
        // fit.
        EXPECT_TRUE (c.report.inputMatched) << c.name;
        EXPECT_EQ (c.report.layersLoaded, c.layers) << c.name;
        EXPECT_EQ (c.report.activationMismatches, 0) << c.name;
    }
}

// The fixture's feature frames streamed as the engine streams them (ten zero frames each side) give
// the reference network's posteriorgrams, every row, every bin, on every loop copy.
TEST (PosteriorGoldenTest, StreamedFeaturesMatchReferencePosteriorgrams)
{
    if (! fixturePresent())
        GTEST_SKIP() << "golden fixture not found in " << kGoldenDir;

    const auto features = readFloats (kGoldenDir / "features.f32");
    ASSERT_EQ (features.size() % kFeatureFrameSize, 0u);
    const std::size_t frameCount = features.size() / kFeatureFrameSize;
    // streamFrames writes its last rows at count - kNetworkDelayFrames + i in unsigned arithmetic;
    // with fewer frames than the delay, that index would wrap to a huge value.
    ASSERT_GE (frameCount, std::size_t (kNetworkDelayFrames));

    struct Stream
    {
        const char* name;
        std::vector<float> expected;
        int width;
        // A pointer to member picks the stream out of whichever result a run returns, so the table
        // can be built before either path has run.
        const testing::Rows testing::Posteriorgrams::*rows;
    };
    const Stream streams[] = {
        { "contour", readFloats (kGoldenDir / "contour.f32"), kContourBins, &testing::Posteriorgrams::contour },
        { "note", readFloats (kGoldenDir / "note.f32"), kNoteBins, &testing::Posteriorgrams::note },
        { "onset", readFloats (kGoldenDir / "onset.f32"), kNoteBins, &testing::Posteriorgrams::onset },
    };

    const auto texts = readModels();
    auto network = std::make_unique<PosteriorNetwork> (texts.contour, texts.note, texts.firstOnset, texts.secondOnset);
    for (const SimdPath path : { SimdPath::baseline, SimdPath::avx2 })
    {
        network->setSimdPath (path);
        const auto rows = testing::streamFrames (*network, features);
        for (const auto& stream : streams)
        {
            // Guards the flat index below. The file holds its rows one after another, width values
            // each, so row 2, bin 5 is at 2 * width + 5.
            ASSERT_EQ (stream.expected.size(), frameCount * std::size_t (stream.width)) << stream.name;
            const auto& got = rows.*(stream.rows);
            float worst = 0.0f;
            for (std::size_t t = 0; t < frameCount; ++t)
                for (int b = 0; b < stream.width; ++b)
                {
                    const float expected = stream.expected[t * std::size_t (stream.width) + std::size_t (b)];
                    // The first value outside the tolerance ends the whole test, so an error is
                    // recorded below only for a stream that passed completely.
                    ASSERT_NEAR (got[t][std::size_t (b)], expected, 1e-5f)
                        << stream.name << " row " << t << " bin " << b << " path " << int (path);
                    worst = std::max (worst, std::abs (got[t][std::size_t (b)] - expected));
                }
            // The path is part of the key, as in contour_avx2_max_error, because a second value
            // under the same key would replace the first.
            RecordProperty (std::string (stream.name) + (path == SimdPath::avx2 ? "_avx2" : "_baseline") + "_max_error",
                            std::to_string (worst));
        }
    }
}
// The committed calibration was made for the committed models (an export without a new calibration
// fails here), and on the fixture's real features the 8-bit engine stays close to the floats: every
// value within 0.025, the mean difference of each stream within 0.002. Today's models give 0.0125 and
// 0.00015 at most; a zero point of 0, which clamps the features' negative part, gives 0.066, and a
// range twice as wide as the features' 0.034.
TEST (PosteriorGoldenTest, Int8EngineStaysCloseToTheFloatsOnRealFeatures)
{
    if (! fixturePresent())
        GTEST_SKIP() << "golden fixture not found in " << kGoldenDir;
    if (bestSimdPath() != SimdPath::avx2)
        GTEST_SKIP() << "the 8-bit engine needs AVX2";

    const auto features = readFloats (kGoldenDir / "features.f32");
    auto network = committedNetwork (readModels());
    ASSERT_TRUE (network->int8Available()) << "network_int8_calibration.json does not belong to the committed models: run "
                                              "training/calibrate_int8.py";
    const auto floats = testing::streamFrames (*network, features);
    network->setEngine (NetworkEngine::int8);
    // If the floats were still running, the second stream would repeat the first and meet both
    // bounds trivially.
    ASSERT_EQ (network->engine(), NetworkEngine::int8);
    const auto integers = testing::streamFrames (*network, features);

    struct Stream
    {
        const char* name;
        const testing::Rows testing::Posteriorgrams::*rows;
    };
    for (const Stream stream :
         { Stream { "contour", &testing::Posteriorgrams::contour }, Stream { "note", &testing::Posteriorgrams::note },
           Stream { "onset", &testing::Posteriorgrams::onset } })
    {
        const auto& a = floats.*(stream.rows);
        const auto& b = integers.*(stream.rows);
        // Summed in double, since a float total would lose small differences as it grows. count
        // rises once per bin, so all values weigh alike: a total of 0.3 over 2000 values is a mean
        // of 0.00015.
        double worst = 0.0, total = 0.0;
        std::size_t count = 0;
        for (std::size_t t = 0; t < a.size(); ++t)
            for (std::size_t k = 0; k < a[t].size(); ++k, ++count)
            {
                const double difference = std::abs (double (a[t][k]) - double (b[t][k]));
                worst = std::max (worst, difference);
                total += difference;
            }
        const double mean = total / double (count);
        std::printf ("int8 against fp32, %s: largest difference %.5f, mean %.6f\n", stream.name, worst, mean);
        EXPECT_LE (worst, 0.025) << stream.name;
        EXPECT_LE (mean, 0.002) << stream.name;
        EXPECT_GT (worst, 0.0) << stream.name << ": the engine did not change";
    }
}
} // namespace
} // namespace tonescribe
