#include "ModelJsonWriter.h"

#include "transcription/ModelJsonLoader.h"
#include "transcription/PosteriorModels.h"
#include "transcription/PosteriorNetwork.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tonescribe
{
namespace
{
using nlohmann::json;
using testing::contourSpec;
using testing::makeModelDocument;

// One table row: the edit is applied in place to a valid document, and the expected report reads
// input matched, layers loaded, activation mismatches.
struct MutationCase
{
    const char* name;
    std::function<void (json&)> mutate;
    ModelLoadReport expected;
};

// Mutations of a well-formed two-layer contour model and what the loader makes of them.
TEST (ModelJsonLoaderTest, ChecksInputAndEachLayerAgainstTheCompiledShapes)
{
    const MutationCase cases[] = {
        { "unchanged", [] (json&) {}, { true, 2, 0 } },
        { "in_shape of another size", [] (json& d) { d["in_shape"][3] = 7; }, { false, 0, 0 } },
        { "in_shape of two entries uses the last",
          [] (json& d) {
              d["in_shape"] = json::array ({ nullptr, 2112 });
          },
          { true, 2, 0 } },
        { "type", [] (json& d) { d["layers"][0]["type"] = "dense"; }, { true, 1, 0 } },
        { "output size", [] (json& d) { d["layers"][1]["shape"][3] = 2; }, { true, 1, 0 } },
        { "same output size, other split",
          [] (json& d) {
              d["layers"][1]["shape"] = json::array ({ 1, nullptr, 132, 2 });
          },
          { true, 2, 0 } },
        { "kernel_size_time", [] (json& d) { d["layers"][0]["kernel_size_time"] = 5; }, { true, 1, 0 } },
        { "kernel_size_feature", [] (json& d) { d["layers"][1]["kernel_size_feature"] = 3; }, { true, 1, 0 } },
        // Read in 64 bits on every platform: cut to 32 (a Windows long) this would match the layer's own size.
        { "kernel_size_time past 32 bits",
          [] (json& d)
          {
              auto& size = d["layers"][0]["kernel_size_time"];
              size = size.get<std::int64_t>() + (std::int64_t { 1 } << 32);
          },
          { true, 1, 0 } },
        { "strides", [] (json& d) { d["layers"][0]["strides"] = 3; }, { true, 1, 0 } },
        { "dilation", [] (json& d) { d["layers"][1]["dilation"] = 2; }, { true, 1, 0 } },
        { "padding is not compared", [] (json& d) { d["layers"][0]["padding"] = "valid"; }, { true, 2, 0 } },
        { "activation", [] (json& d) { d["layers"][0]["activation"] = "sigmoid"; }, { true, 2, 1 } },
        { "fewer layers", [] (json& d) { d["layers"].erase (1); }, { true, 1, 0 } },
    };

    for (const auto& c : cases)
    {
        json document = makeModelDocument (contourSpec(), 3);
        c.mutate (document);
        auto model = std::make_unique<ContourModel>();
        const ModelLoadReport report = loadModelJson (*model, document);
        EXPECT_EQ (report.inputMatched, c.expected.inputMatched) << c.name;
        EXPECT_EQ (report.layersLoaded, c.expected.layersLoaded) << c.name;
        EXPECT_EQ (report.activationMismatches, c.expected.activationMismatches) << c.name;
    }
}

// A skipped layer keeps its zero weights: with the second contour layer skipped every output is
// sigmoid (0) = 0.5 whatever the input.
TEST (ModelJsonLoaderTest, SkippedLayerKeepsZeroWeights)
{
    json document = makeModelDocument (contourSpec(), 5);
    // The compiled stride is 1, so this layer no longer fits and is skipped.
    document["layers"][1]["strides"] = 2;
    auto model = std::make_unique<ContourModel>();
    // The first layer must have loaded its random weights, otherwise the constant output below
    // would say nothing about the second one.
    ASSERT_EQ (loadModelJson (*model, document).layersLoaded, 1);

    std::vector<float> frame (ContourModel::inSize, 0.25f);
    for (int call = 0; call < 6; ++call)
    {
        const float* out = model->forward (frame.data());
        for (int i = 0; i < ContourModel::outSize; ++i)
            ASSERT_EQ (out[i], 0.5f) << "call " << call << ", bin " << i;
    }
}

TEST (ModelJsonLoaderTest, ShortWeightArraysThrowInsteadOfReadingPastThem)
{
    json document = makeModelDocument (contourSpec(), 5);
    // Removes the last input channel of the last feature at the last time step (indices 7, 38 and
    // 2 of a 3 x 39 x 8 kernel). The shape fields still match, so the loader starts copying
    // weights and meets the gap only at the very end of the kernel.
    document["layers"][0]["weights"][0][2][38].erase (7);
    auto model = std::make_unique<ContourModel>();
    EXPECT_THROW (loadModelJson (*model, document), json::out_of_range);
}

// Found by fuzzing: a size of 3e86 was converted to an integer type, which is undefined. Sizes
// that are not integers now throw the JSON library's type_error, like every other wrong type.
TEST (ModelJsonLoaderTest, SizesThatAreNotIntegersThrowTypeError)
{
    for (const auto& mutate :
         std::vector<std::function<void (json&)>> { [] (json& d) {
                                                       d["in_shape"] = json::array ({ nullptr, nullptr, 3.38889e86, 1.5e300 });
                                                   },
                                                    [] (json& d) {
                                                        // Cut down to 264 this would merely fail to match
                                                        // 2112; the fraction has to throw instead.
                                                        d["in_shape"] = json::array ({ nullptr, 264.5 });
                                                    },
                                                    [] (json& d) { d["layers"][0]["kernel_size_time"] = 1.0e30; },
                                                    [] (json& d) { d["layers"][0]["dilation"] = "1"; } })
    {
        json document = makeModelDocument (contourSpec(), 5);
        mutate (document);
        auto model = std::make_unique<ContourModel>();
        EXPECT_THROW (loadModelJson (*model, document), json::type_error) << document["in_shape"].dump();
    }
    // Integers far beyond any shape simply do not match.
    json document = makeModelDocument (contourSpec(), 5);
    // The product of the two sizes is 2^80, beyond 64 bits, and must still come out as a mismatch.
    document["in_shape"] = json::array ({ nullptr, nullptr, 1LL << 40, 1LL << 40 });
    auto model = std::make_unique<ContourModel>();
    EXPECT_FALSE (loadModelJson (*model, document).inputMatched);
}

// Texts the constructor must refuse with the parser's own exception.
TEST (ModelJsonLoaderTest, MalformedTextThrowsParseErrorFromTheConstructor)
{
    // Just the note text is replaced below, so the contour text ahead of it is valid.
    const auto good = testing::makeNetworkTexts (1);
    const std::string badTexts[] = {
        good.note.substr (0, good.note.size() / 2), // truncated
        "// comment\n" + good.note,                 // comments are not accepted
        good.note + "\n}",                          // trailing garbage
        "",                                         // empty
    };
    for (const auto& bad : badTexts)
        EXPECT_THROW (std::make_unique<PosteriorNetwork> (good.contour, bad, good.firstOnset, good.secondOnset),
                      json::parse_error);
}
} // namespace
} // namespace tonescribe
