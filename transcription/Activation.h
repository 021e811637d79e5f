#pragma once

#include "Sigmoid.h"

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

/** Applies the activation to Size values in place; the sigmoid on the given path (the same floats on both). */
template <Activation Kind, int Size>
void applyActivation (float* values, SimdPath path)
{
    if constexpr (Kind == Activation::relu)
    {
        for (int i = 0; i < Size; ++i)
            values[i] = values[i] > 0.0f ? values[i] : 0.0f;
    }
    else
        sigmoidInPlace (values, Size, path);
}
} // namespace tonescribe
