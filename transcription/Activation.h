#pragma once

#include <cmath>
#include <string_view>

namespace tonescribe
{
/** The nonlinearity that follows a convolution. */
enum class Activation
{
    relu,
    sigmoid
};

/** The activation's name in a JSON model: "relu" or "sigmoid". */
constexpr std::string_view activationName (Activation activation)
{
    return activation == Activation::relu ? "relu" : "sigmoid";
}

/** Applies the activation to Size values in place. */
template <Activation Kind, int Size>
void applyActivation (float* values)
{
    for (int i = 0; i < Size; ++i)
    {
        if constexpr (Kind == Activation::relu)
            values[i] = values[i] > 0.0f ? values[i] : 0.0f;
        else
            values[i] = 1.0f / (1.0f + std::exp (-values[i]));
    }
}
} // namespace tonescribe
