/*
 * Builds model documents in memory from shape tables and seeded random weights, so tests need no
 * trained files. A spec becomes a JSON document, which is used directly by loader tests or printed
 * to text for the PosteriorNetwork constructor. The shapes must agree with the compiled models,
 * because the loader skips whatever does not fit.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace tonescribe::testing
{
/** One convolution layer of a JSON model file. */
struct LayerSpec
{
    const char* activation;
    // The output feature count is written by hand, not derived: it must be featuresIn / stride
    // rounded up, such as 264 / 3 = 88.
    int featuresIn, channelsIn, featuresOut, channelsOut, kernelTime, kernelFeature, stride;
};

/** A JSON model file: input features × channels and its layers. */
struct ModelSpec
{
    // Must equal the input of the first layer; these two values go into "in_shape".
    int featuresIn, channelsIn;
    std::vector<LayerSpec> layers;
};

inline ModelSpec contourSpec()
{
    return { 264, 8, { { "relu", 264, 8, 264, 8, 3, 39, 1 }, { "sigmoid", 264, 8, 264, 1, 5, 5, 1 } } };
}

// Reads the 264 contour outputs as one channel; stride 3 reduces them to 88 note bins.
inline ModelSpec noteSpec()
{
    return { 264, 1, { { "relu", 264, 1, 88, 32, 7, 7, 3 }, { "sigmoid", 88, 32, 88, 1, 7, 3, 1 } } };
}

inline ModelSpec firstOnsetSpec()
{
    return { 264, 8, { { "relu", 264, 8, 88, 32, 5, 5, 3 } } };
}

// The 33 channels are one note activity value followed by the 32 first onset channels of the same
// bin.
inline ModelSpec secondOnsetSpec()
{
    return { 88, 33, { { "sigmoid", 88, 33, 88, 1, 3, 3, 1 } } };
}

/** A model document in the embedded layout with seeded uniform weights scaled by the fan-in, so
    activations stay away from saturation. Kernel nested [time][feature][in][out], then the bias. */
inline nlohmann::json makeModelDocument (const ModelSpec& spec, unsigned seed)
{
    using nlohmann::json;
    // One generator serves all layers, so changing the loop order or a layer's size changes the
    // weights drawn after it.
    std::mt19937 random (seed);
    json document;
    document["in_shape"] = json::array ({ 1, nullptr, spec.featuresIn, spec.channelsIn });
    document["layers"] = json::array();
    for (const auto& layer : spec.layers)
    {
        // For the first contour layer the fan-in is 3 * 39 * 8 = 936, giving weights within about
        // ±0.049.
        const float scale = 1.5f / std::sqrt (float (layer.kernelTime * layer.kernelFeature * layer.channelsIn));
        std::uniform_real_distribution<float> weight (-scale, scale);
        json kernel = json::array();
        for (int t = 0; t < layer.kernelTime; ++t)
        {
            json features = json::array();
            for (int f = 0; f < layer.kernelFeature; ++f)
            {
                json ins = json::array();
                for (int in = 0; in < layer.channelsIn; ++in)
                {
                    json outs = json::array();
                    for (int out = 0; out < layer.channelsOut; ++out)
                        outs.push_back (weight (random));
                    ins.push_back (std::move (outs));
                }
                features.push_back (std::move (ins));
            }
            kernel.push_back (std::move (features));
        }
        json bias = json::array();
        for (int out = 0; out < layer.channelsOut; ++out)
            bias.push_back (weight (random));

        json entry = json::object();
        entry["type"] = "conv2d";
        entry["activation"] = layer.activation;
        entry["shape"] = json::array ({ 1, nullptr, layer.featuresOut, layer.channelsOut });
        entry["kernel_size_time"] = layer.kernelTime;
        entry["kernel_size_feature"] = layer.kernelFeature;
        entry["dilation"] = 1;
        entry["strides"] = layer.stride;
        entry["num_filters_in"] = layer.channelsIn;
        entry["num_features_in"] = layer.featuresIn;
        entry["num_filters_out"] = layer.channelsOut;
        entry["padding"] = "same";
        // Index 0 is the kernel and index 1 the bias; tests that damage weights rely on this
        // order.
        entry["weights"] = json::array ({ std::move (kernel), std::move (bias) });
        document["layers"].push_back (std::move (entry));
    }
    return document;
}

// The library prints floating-point numbers with enough digits to read the same value back, so
// weights survive the trip through text.
inline std::string makeModelJson (const ModelSpec& spec, unsigned seed)
{
    return makeModelDocument (spec, seed).dump (2);
}

/** The four model texts of one seeded network, in construction order. */
struct NetworkTexts
{
    std::string contour, note, firstOnset, secondOnset;
};

// Each model gets its own seed: 21 gives 21, 22, 23 and 24.
inline NetworkTexts makeNetworkTexts (unsigned seed)
{
    return { makeModelJson (contourSpec(), seed), makeModelJson (noteSpec(), seed + 1),
             makeModelJson (firstOnsetSpec(), seed + 2), makeModelJson (secondOnsetSpec(), seed + 3) };
}
} // namespace tonescribe::testing
