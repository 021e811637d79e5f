#include "engine/GoldenData.h"

#include <BinaryData.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

namespace tonescribe
{
namespace
{
struct ModelResource
{
    const char* data;
    int size;
    const char* fileName;
    long inputSize;
    std::vector<long> layerOutputSizes;
};

long productOfLastTwo (const nlohmann::json& shape)
{
    return shape.at (shape.size() - 2).get<long>() * shape.at (shape.size() - 1).get<long>();
}

const std::vector<ModelResource>& jsonModels()
{
    static const std::vector<ModelResource> models {
        { BinaryData::cnn_contour_model_json,
          BinaryData::cnn_contour_model_jsonSize,
          "cnn_contour_model.json",
          2112,
          { 2112, 264 } },
        { BinaryData::cnn_note_model_json, BinaryData::cnn_note_model_jsonSize, "cnn_note_model.json", 264, { 2816, 88 } },
        { BinaryData::cnn_onset_1_model_json, BinaryData::cnn_onset_1_model_jsonSize, "cnn_onset_1_model.json", 2112, { 2816 } },
        { BinaryData::cnn_onset_2_model_json, BinaryData::cnn_onset_2_model_jsonSize, "cnn_onset_2_model.json", 2904, { 88 } },
    };
    return models;
}

// Each resource holds exactly its file's bytes, and one uncounted zero follows, so text can be read as a C string.
TEST (EmbeddedResourcesTest, HoldTheFileBytesFollowedByAZero)
{
    auto resources = jsonModels();
    resources.push_back ({ BinaryData::features_model_ort, BinaryData::features_model_ortSize, "features_model.ort", 0, {} });

    for (const auto& resource : resources)
    {
        SCOPED_TRACE (resource.fileName);
        const std::string onDisk = testing::readFileBytes (std::filesystem::path (TONESCRIBE_RESOURCES_DIR) / resource.fileName);
        ASSERT_FALSE (onDisk.empty());
        EXPECT_EQ (std::string_view (resource.data, static_cast<std::size_t> (resource.size)), onDisk);
        EXPECT_EQ (resource.data[resource.size], '\0');
    }
    EXPECT_EQ (std::string_view (BinaryData::features_model_ort + 4, 4), "ORTM");
}

TEST (EmbeddedResourcesTest, JsonModelsHaveTheCompiledInputAndLayerSizes)
{
    for (const auto& model : jsonModels())
    {
        SCOPED_TRACE (model.fileName);
        const auto json = nlohmann::json::parse (std::string_view (model.data, static_cast<std::size_t> (model.size)));
        EXPECT_EQ (productOfLastTwo (json.at ("in_shape")), model.inputSize);

        std::vector<long> layerSizes;
        for (const auto& layer : json.at ("layers"))
            layerSizes.push_back (productOfLastTwo (layer.at ("shape")));
        EXPECT_EQ (layerSizes, model.layerOutputSizes);
    }
}
} // namespace
} // namespace tonescribe
