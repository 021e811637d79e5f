#include "transcription/Sigmoid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tonescribe
{
namespace
{
// The vector sigmoid gives the scalar one's floats: every 4093rd bit pattern of all 2^32 (both signs,
// tiny, huge, infinite, NaN), then a fine sweep of -20 ... 20, where the network's values lie, and a
// count that leaves a scalar tail. A wrong table entry, coefficient, lane order or special-case limit
// shows here; differences of the last bit in rare inputs only over all 2^32 floats, which
// tonescribe_network_benchmark --check-sigmoid compares (half a minute).
TEST (SigmoidTest, VectorPathGivesTheScalarFloats)
{
    if (bestSimdPath() != SimdPath::avx2)
        GTEST_SKIP() << "no AVX2 path on this processor";

    std::vector<float> inputs;
    for (std::uint64_t bits = 0; bits < (1ull << 32); bits += 4093)
    {
        float x;
        const auto pattern = static_cast<std::uint32_t> (bits);
        std::memcpy (&x, &pattern, sizeof (x));
        inputs.push_back (x);
    }
    for (float x = -20.0f; x < 20.0f; x = std::nextafter (x, 30.0f) + (std::abs (x) > 1e-3f ? std::abs (x) * 1e-5f : 1e-6f))
        inputs.push_back (x);
    inputs.push_back (88.0f);
    inputs.push_back (-88.7f);
    inputs.push_back (-104.0f);
    if (inputs.size() % 8 == 0)
        inputs.push_back (0.5f);

    auto vector = inputs, scalar = inputs;
    sigmoidInPlace (vector.data(), int (vector.size()), SimdPath::avx2);
    sigmoidInPlace (scalar.data(), int (scalar.size()), SimdPath::baseline);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (std::memcmp (&vector[i], &scalar[i], sizeof (float)) != 0 && ! (std::isnan (vector[i]) && std::isnan (scalar[i])))
        {
            if (differing++ < 5)
                ADD_FAILURE() << "sigmoid (" << inputs[i] << "): " << vector[i] << " against " << scalar[i];
        }
    EXPECT_EQ (differing, 0u) << "of " << inputs.size();
}
} // namespace
} // namespace tonescribe
