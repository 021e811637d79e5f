#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tonescribe
{
/** Activations are 0 ... 127 (unsigned bytes with the top bit clear) and weights -127 ... 127: the sum
    of two products, what one 16-bit lane of a u8 × s8 pairwise multiply-add holds, stays within
    ±32258, so it never saturates. (Full bytes with weights of -63 ... 63 would fit too; on the
    network's features the 7-bit inputs with 8-bit weights stay closer to the floats.) */
inline constexpr int kInt8ActivationMax = 127;
inline constexpr int kInt8WeightMax = 127;
static_assert (2 * kInt8ActivationMax * kInt8WeightMax <= 32767, "a u8 x s8 pair sum must fit a 16-bit lane");

/** How the floats of a layer's input map to bytes: q = round (x / scale) + zeroPoint, clamped to
    0 ... kInt8ActivationMax. 0.0f maps to zeroPoint exactly, so "same" padding and zero frames stay exact zeros. */
struct ActivationQuantization
{
    float scale = 1.0f / float (kInt8ActivationMax);
    int zeroPoint = 0;

    /** The mapping that spans [low, high], widened to hold 0; a range of no width spans [0, 1]. */
    static ActivationQuantization forRange (float low, float high)
    {
        low = std::min (low, 0.0f);
        high = std::max (high, 0.0f);
        if (! (high - low > 0.0f) || ! std::isfinite (high - low))
            return {};
        const float scale = (high - low) / float (kInt8ActivationMax);
        const int zeroPoint = std::clamp (static_cast<int> (std::nearbyint (-low / scale)), 0, kInt8ActivationMax);
        return { scale, zeroPoint };
    }
};

/** One input value as a byte: x / scale + zeroPoint as one fused multiply-add (with the reciprocal),
    clamped to 0 ... kInt8ActivationMax, rounded to nearest even. The vector code does the same operations, so the
    bytes agree exactly. */
inline std::uint8_t quantizeActivation (float x, float inverseScale, float zeroPoint)
{
    float y = std::fma (x, inverseScale, zeroPoint);
    y = y > 0.0f ? y : 0.0f;
    y = y < float (kInt8ActivationMax) ? y : float (kInt8ActivationMax);
    return static_cast<std::uint8_t> (std::nearbyint (y));
}

/** Scale of one output channel's weights, whose largest magnitude is maxMagnitude. */
inline float int8WeightScale (float maxMagnitude)
{
    return maxMagnitude > 0.0f ? maxMagnitude / float (kInt8WeightMax) : 1.0f;
}

/** One weight as -kInt8WeightMax ... kInt8WeightMax at its channel's scale, rounded to nearest even. */
inline std::int8_t quantizeWeight (float w, float scale)
{
    const float q = std::nearbyint (w / scale);
    return static_cast<std::int8_t> (std::clamp (q, -float (kInt8WeightMax), float (kInt8WeightMax)));
}
} // namespace tonescribe
