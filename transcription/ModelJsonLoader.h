#pragma once

#include "Activation.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tonescribe
{
/** What loading one JSON model did. Nothing of this is reported to the user; the embedded models match. */
struct ModelLoadReport
{
    bool inputMatched = false;    // "in_shape" gave the compiled input size
    int layersLoaded = 0;         // layers whose weights were taken
    int activationMismatches = 0; // loaded layers whose "activation" names another nonlinearity than the compiled one
};

/** Parses a model text: exceptions on, comments rejected. Malformed text throws nlohmann::json::parse_error. */
inline nlohmann::json parseModelJson (std::string_view text)
{
    return nlohmann::json::parse (text.begin(), text.end(), nullptr, true, false);
}

namespace detail
{
/** An integer entry. Anything else throws the JSON library's type_error: converting a number
    such as 3e86 to an integer type would be undefined. */
inline std::int64_t integerOf (const nlohmann::json& value)
{
    if (! value.is_number_integer())
        throw nlohmann::json::type_error::create (302, std::string ("an integer was expected, not ") + value.type_name(), &value);
    // 64 bits everywhere: long is 32 bits on Windows, where a larger number would be cut short.
    return value.get<std::int64_t>();
}

/** The product of the last two entries, or -1 when either is beyond any shape (no overflow). */
inline std::int64_t productOfLastTwo (const nlohmann::json& shape)
{
    const auto a = integerOf (shape.at (shape.size() - 2));
    const auto b = integerOf (shape.at (shape.size() - 1));
    constexpr std::int64_t kLimit = std::int64_t { 1 } << 20;
    if (a < -kLimit || a > kLimit || b < -kLimit || b > kLimit)
        return -1;
    return a * b;
}

// A layer whose type or geometry differs from the compiled one is skipped and keeps its weights.
template <typename Stage>
bool loadStage (Stage& stage, const nlohmann::json& layer, ModelLoadReport& report)
{
    using Shape = typename Stage::Shape;

    if (layer.at ("type").get<std::string>() != "conv2d")
        return false;
    const auto& shape = layer.at ("shape");
    if (shape.size() < 2 || productOfLastTwo (shape) != Shape::outSize)
        return false;
    if (integerOf (layer.at ("kernel_size_time")) != Shape::kernelTime ||
        integerOf (layer.at ("kernel_size_feature")) != Shape::kernelFeature ||
        integerOf (layer.at ("strides")) != Shape::stride || integerOf (layer.at ("dilation")) != 1)
        return false;

    // Read but not compared: the compiled layers are always "same"-padded.
    [[maybe_unused]] const auto padding = layer.value ("padding", std::string ("same"));

    const auto& weights = layer.at ("weights");
    const auto& kernel = weights.at (0);
    const auto& bias = weights.at (1);
    for (int t = 0; t < Shape::kernelTime; ++t)
        for (int f = 0; f < Shape::kernelFeature; ++f)
            for (int in = 0; in < Shape::channelsIn; ++in)
            {
                const auto& outs = kernel.at (t).at (f).at (in);
                for (int out = 0; out < Shape::channelsOut; ++out)
                    stage.layer.setKernel (t, f, in, out, outs.at (out).template get<float>());
            }
    for (int out = 0; out < Shape::channelsOut; ++out)
        stage.layer.setBias (out, bias.at (out).template get<float>());

    // The nonlinearity is compiled in; a differing name leaves the loaded weights in place.
    if (layer.value ("activation", std::string()) != activationName (Stage::activation))
        ++report.activationMismatches;
    return true;
}
} // namespace detail

/** Loads a parsed JSON model into a compiled model, layer by layer in order of evaluation.

    The input size comes from "in_shape" (the product of its last two entries when it has four, else its
    last entry); when it differs from the model's, no layer is loaded. Layer n of "layers" goes to stage n.
    Missing keys or values of the wrong type throw the JSON library's exceptions.
*/
template <typename Model>
ModelLoadReport loadModelJson (Model& model, const nlohmann::json& document)
{
    ModelLoadReport report;
    const auto& inShape = document.at ("in_shape");
    const long inSize =
        inShape.size() == 4 ? detail::productOfLastTwo (inShape) : detail::integerOf (inShape.at (inShape.size() - 1));
    if (inSize != Model::inSize)
        return report;
    report.inputMatched = true;

    const auto& layers = document.at ("layers");
    std::size_t next = 0;
    model.forEachStage (
        [&] (auto& stage)
        {
            if (next < layers.size() && detail::loadStage (stage, layers.at (next), report))
                ++report.layersLoaded;
            ++next;
        });
    return report;
}
} // namespace tonescribe
