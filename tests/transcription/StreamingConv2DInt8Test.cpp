#include "transcription/StreamingConv2DInt8.h"
#include "transcription/StreamingConv2DInt8Reference.h"
#include "transcription/StreamingConv2DReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace tonescribe
{
namespace
{
template <int FeaturesIn, int ChannelsIn, int ChannelsOut, int KernelTime, int KernelFeature, int Stride>
struct Int8Layers
{
    using Fast = StreamingConv2DInt8<FeaturesIn, ChannelsIn, ChannelsOut, KernelTime, KernelFeature, Stride>;
    using Reference = StreamingConv2DInt8Reference<FeaturesIn, ChannelsIn, ChannelsOut, KernelTime, KernelFeature, Stride>;
    using Float = StreamingConv2DReference<FeaturesIn, ChannelsIn, ChannelsOut, KernelTime, KernelFeature, Stride>;
};

// The three integer layers of the network, then edge shapes: windows that are not a multiple of
// four bytes (7, 15, 5, 3 entries), one kernel frame, strides 2 and 3 over feature counts that do
// not divide, column counts of 1, 3 and 15 vectors (tails of the register tiles), one output feature.
using Int8Shapes =
    ::testing::Types<Int8Layers<264, 8, 8, 3, 39, 1>, Int8Layers<264, 1, 32, 7, 7, 3>, Int8Layers<264, 8, 32, 5, 5, 3>,
                     Int8Layers<20, 3, 8, 3, 5, 1>, Int8Layers<17, 5, 16, 5, 1, 2>, Int8Layers<9, 1, 24, 1, 3, 1>,
                     Int8Layers<31, 2, 40, 3, 7, 3>, Int8Layers<1, 3, 8, 3, 1, 1>>;

template <typename Layers>
class StreamingConv2DInt8Test : public ::testing::Test
{
};
TYPED_TEST_SUITE (StreamingConv2DInt8Test, Int8Shapes);

template <typename... Layer>
void fillWeights (unsigned seed, Layer&... layers)
{
    using Shape = typename std::tuple_element_t<0, std::tuple<Layer...>>::Shape;
    std::mt19937 random (seed);
    const float scale = 1.0f / std::sqrt (float (Shape::kernelTime * Shape::kernelFeature * Shape::channelsIn));
    std::uniform_real_distribution<float> weight (-scale, scale);
    for (int t = 0; t < Shape::kernelTime; ++t)
        for (int f = 0; f < Shape::kernelFeature; ++f)
            for (int in = 0; in < Shape::channelsIn; ++in)
                for (int out = 0; out < Shape::channelsOut; ++out)
                {
                    // One channel all zero: its scale must not divide by zero.
                    const float w = out == 1 ? 0.0f : weight (random);
                    (layers.setKernel (t, f, in, out, w), ...);
                }
    for (int out = 0; out < Shape::channelsOut; ++out)
    {
        const float b = weight (random);
        (layers.setBias (out, b), ...);
    }
}

// Frames in and beyond the calibrated range [-0.3, 0.8] (clamped), with runs of exact zeros.
std::vector<float> randomFrames (int count, int size, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> value (-0.4f, 0.9f);
    std::vector<float> frames (std::size_t (count) * std::size_t (size));
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i] = (i / 7) % 5 == 0 ? 0.0f : value (random);
    return frames;
}

bool sameFloats (const float* a, const float* b, int count)
{
    return std::memcmp (a, b, sizeof (float) * std::size_t (count)) == 0;
}

// Both loop copies give exactly the scalar reference's floats, frame by frame, across a reset in the
// middle of the stream (the accumulators of frames before the first are refilled each time); every
// third frame is written channel by channel, as into a one-channel layer's staged input.
TYPED_TEST (StreamingConv2DInt8Test, FastLayerMatchesScalarReferenceExactly)
{
    using Fast = typename TypeParam::Fast;
    using Reference = typename TypeParam::Reference;
    using Shape = typename Fast::Shape;
    const auto mapping = ActivationQuantization::forRange (-0.3f, 0.8f);

    for (const SimdPath path : { SimdPath::baseline, SimdPath::avx2 })
    {
        auto fast = std::make_unique<Fast>();
        auto reference = std::make_unique<Reference>();
        fillWeights (11, *fast, *reference);
        fast->setInputQuantization (mapping);
        reference->setInputQuantization (mapping);
        fast->setSimdPath (path);

        const int frames = 3 * Shape::kernelTime + 4;
        const auto inputs = randomFrames (frames, Shape::inSize, 12);
        for (int pass = 0; pass < 2; ++pass)
        {
            const int resetAt = pass == 0 ? frames : Shape::kernelTime + 1;
            for (int i = 0; i < frames; ++i)
            {
                if (i == resetAt)
                {
                    fast->reset();
                    reference->reset();
                }
                const float* input = inputs.data() + std::size_t (i) * Shape::inSize;
                const float* expected = reference->forward (input);
                if (i % 3 == 2)
                {
                    constexpr int stride = Shape::featuresOut + 3;
                    std::vector<float> rows (std::size_t (stride) * Shape::channelsOut), transposed (Shape::outSize);
                    fast->forwardToChannels (input, rows.data(), stride);
                    for (int j = 0; j < Shape::featuresOut; ++j)
                        for (int o = 0; o < Shape::channelsOut; ++o)
                            transposed[std::size_t (j * Shape::channelsOut + o)] = rows[std::size_t (o * stride + j)];
                    ASSERT_TRUE (sameFloats (transposed.data(), expected, Shape::outSize))
                        << "frame " << i << " by channel, pass " << pass << " path " << int (path);
                    continue;
                }
                const float* got = fast->forward (input);
                ASSERT_TRUE (sameFloats (got, expected, Shape::outSize))
                    << "frame " << i << " pass " << pass << " path " << int (path);
            }
            fast->reset();
            reference->reset();
        }
    }
}

// Against the float layer: each output within a few quantisation steps of its exact value. The bound
// is the worst case of the rounding of inputs (half a step each) and weights (half a step of the
// channel's scale each) over the window's entries, summed over the kernel, so it cannot be loose by
// more than the entries' count: a wrong scale, zero point or row shows as errors far beyond it.
TYPED_TEST (StreamingConv2DInt8Test, StaysWithinTheRoundingBoundOfTheFloatLayer)
{
    using Fast = typename TypeParam::Fast;
    using Float = typename TypeParam::Float;
    using Shape = typename Fast::Shape;
    const auto mapping = ActivationQuantization::forRange (-0.3f, 0.8f);

    auto fast = std::make_unique<Fast>();
    auto exact = std::make_unique<Float>();
    fillWeights (21, *fast, *exact);
    fast->setInputQuantization (mapping);

    const float weightBound = 1.0f / std::sqrt (float (Shape::kernelTime * Shape::kernelFeature * Shape::channelsIn));
    const float entries = float (Shape::kernelTime * Shape::kernelFeature * Shape::channelsIn);
    const float inputMagnitude = 0.9f;
    const float inputStep = mapping.scale, weightStep = weightBound / kInt8WeightMax;
    const float bound =
        entries * (0.5f * inputStep * weightBound + 0.5f * weightStep * inputMagnitude + 0.25f * inputStep * weightStep);

    // Inputs inside the bytes' range (-35 ... 92 steps of 1.1 / 127: -0.303 ... 0.797): clamping is not rounding.
    std::mt19937 random (22);
    std::uniform_real_distribution<float> value (-0.3f, 0.79f);
    std::vector<float> input (Shape::inSize);
    float worst = 0.0f;
    for (int i = 0; i < 4 * Shape::kernelTime; ++i)
    {
        for (auto& x : input)
            x = value (random);
        const float* got = fast->forward (input.data());
        const float* expected = exact->forward (input.data());
        for (int k = 0; k < Shape::outSize; ++k)
            worst = std::max (worst, std::abs (got[k] - expected[k]));
    }
    EXPECT_LE (worst, bound);
    EXPECT_GT (worst, 0.0f) << "the integer layer should round somewhere";
}

TEST (ActivationQuantizationTest, RangeHoldsZeroExactlyAndClamps)
{
    static_assert (kInt8ActivationMax == 127);
    const auto mapping = ActivationQuantization::forRange (-0.26f, 0.82f);
    EXPECT_FLOAT_EQ (mapping.scale, 1.08f / 127.0f);
    EXPECT_EQ (mapping.zeroPoint, 31); // 30.57 steps below 0
    const float inverse = 1.0f / mapping.scale;
    const float zero = float (mapping.zeroPoint);
    EXPECT_EQ (quantizeActivation (0.0f, inverse, zero), 31);
    EXPECT_EQ (quantizeActivation (0.1f, inverse, zero), 43); // 11.76 steps above 0
    EXPECT_EQ (quantizeActivation (-5.0f, inverse, zero), 0);
    EXPECT_EQ (quantizeActivation (5.0f, inverse, zero), 127);
    EXPECT_EQ (quantizeActivation (0.82f, inverse, zero), 127);

    // A range that excludes 0 is widened to hold it; an empty range spans [0, 1].
    EXPECT_EQ (ActivationQuantization::forRange (0.2f, 1.0f).zeroPoint, 0);
    EXPECT_FLOAT_EQ (ActivationQuantization::forRange (0.2f, 1.0f).scale, 1.0f / 127.0f);
    EXPECT_EQ (ActivationQuantization::forRange (-2.0f, -1.0f).zeroPoint, 127);
    EXPECT_FLOAT_EQ (ActivationQuantization::forRange (0.0f, 0.0f).scale, 1.0f / 127.0f);
}

TEST (ActivationQuantizationTest, WeightsUseTheirChannelsFullRangeWithoutPassingIt)
{
    const float scale = int8WeightScale (0.5f);
    EXPECT_EQ (quantizeWeight (0.5f, scale), 127);
    EXPECT_EQ (quantizeWeight (-0.5f, scale), -127);
    EXPECT_EQ (quantizeWeight (0.26f, scale), 66);
    EXPECT_EQ (quantizeWeight (0.0f, scale), 0);
    EXPECT_FLOAT_EQ (int8WeightScale (0.0f), 1.0f);
}
} // namespace
} // namespace tonescribe
