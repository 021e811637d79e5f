#include "transcription/StreamingConv2D.h"
#include "transcription/StreamingConv2DReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace tonescribe
{
namespace
{
template <int FeaturesIn, int ChannelsIn, int ChannelsOut, int KernelTime, int KernelFeature, int Stride>
struct LayerPair
{
    using Fast = StreamingConv2D<FeaturesIn, ChannelsIn, ChannelsOut, KernelTime, KernelFeature, Stride>;
    using Reference = StreamingConv2DReference<FeaturesIn, ChannelsIn, ChannelsOut, KernelTime, KernelFeature, Stride>;
};

// The six layers of the posterior network.
using NetworkLayers =
    ::testing::Types<LayerPair<264, 8, 8, 3, 39, 1>, LayerPair<264, 8, 1, 5, 5, 1>, LayerPair<264, 1, 32, 7, 7, 3>,
                     LayerPair<88, 32, 1, 7, 3, 1>, LayerPair<264, 8, 32, 5, 5, 3>, LayerPair<88, 33, 1, 3, 3, 1>>;

template <typename Pair>
class StreamingConv2DTest : public ::testing::Test
{
};
TYPED_TEST_SUITE (StreamingConv2DTest, NetworkLayers);

// Random weights scaled by the fan-in keep outputs near 1, so one absolute tolerance fits all shapes.
template <typename Fast, typename Reference>
void fillRandomWeights (Fast& fast, Reference& reference, unsigned seed)
{
    using Shape = typename Reference::Shape;
    std::mt19937 random (seed);
    const float scale = 1.0f / std::sqrt (float (Shape::kernelTime * Shape::kernelFeature * Shape::channelsIn));
    std::uniform_real_distribution<float> weight (-scale, scale);
    for (int t = 0; t < Shape::kernelTime; ++t)
        for (int f = 0; f < Shape::kernelFeature; ++f)
            for (int in = 0; in < Shape::channelsIn; ++in)
                for (int out = 0; out < Shape::channelsOut; ++out)
                {
                    const float w = weight (random);
                    fast.setKernel (t, f, in, out, w);
                    reference.setKernel (t, f, in, out, w);
                }
    for (int out = 0; out < Shape::channelsOut; ++out)
    {
        const float b = weight (random);
        fast.setBias (out, b);
        reference.setBias (out, b);
    }
}

TYPED_TEST (StreamingConv2DTest, FastLayerMatchesScalarReferenceOnEveryPath)
{
    using Fast = typename TypeParam::Fast;
    using Reference = typename TypeParam::Reference;
    using Shape = typename Reference::Shape;

    for (const SimdPath path : { SimdPath::baseline, SimdPath::avx2 })
    {
        auto fast = std::make_unique<Fast>();
        auto reference = std::make_unique<Reference>();
        fast->setSimdPath (path);
        fillRandomWeights (*fast, *reference, 7);

        std::mt19937 random (11);
        std::uniform_real_distribution<float> value (-1.0f, 1.0f);
        std::vector<float> input (Shape::inSize);

        // Long enough to wrap the accumulator ring several times; a reset midway must restart it cleanly.
        for (int frame = 0; frame < 4 * Shape::kernelTime + 3; ++frame)
        {
            if (frame == 2 * Shape::kernelTime + 1)
            {
                fast->reset();
                reference->reset();
            }
            for (auto& x : input)
                x = value (random);
            const float* got = fast->forward (input.data());
            const float* expected = reference->forward (input.data());
            for (int i = 0; i < Shape::outSize; ++i)
                ASSERT_NEAR (got[i], expected[i], 1e-5f) << "path " << int (path) << ", frame " << frame << ", feature "
                                                         << i / Shape::channelsOut << ", channel " << i % Shape::channelsOut;
        }
    }
}

struct Geometry
{
    int featuresOut, padTotal, padBefore, delayFrames;
    bool operator== (const Geometry&) const = default;
};

template <typename Shape>
constexpr Geometry geometryOf()
{
    return { Shape::featuresOut, Shape::padTotal, Shape::padBefore, Shape::delayFrames };
}

// Hand-worked: F_out = ceil (F_in / stride), padding max ((F_out - 1) * stride + kf - F_in, 0), the
// smaller half first; delay (kt - 1) / 2.
TEST (ConvShapeTest, SamePaddingSplitAndDelay)
{
    struct Case
    {
        Geometry computed, expected;
    };
    const Case cases[] = {
        { geometryOf<ConvShape<264, 8, 8, 3, 39, 1>>(), { 264, 38, 19, 1 } },
        { geometryOf<ConvShape<264, 1, 32, 7, 7, 3>>(), { 88, 4, 2, 3 } },
        { geometryOf<ConvShape<264, 8, 32, 5, 5, 3>>(), { 88, 2, 1, 2 } },
        { geometryOf<ConvShape<88, 32, 1, 7, 3, 1>>(), { 88, 2, 1, 3 } },
        { geometryOf<ConvShape<10, 1, 1, 1, 2, 3>>(), { 4, 1, 0, 0 } }, // odd total: the extra zero goes after
        { geometryOf<ConvShape<10, 1, 1, 1, 1, 4>>(), { 3, 0, 0, 0 } }, // kernel narrower than stride: no padding
    };
    for (std::size_t i = 0; i < std::size (cases); ++i)
        EXPECT_EQ (cases[i].computed, cases[i].expected) << "case " << i;
}

// One impulse through a stride-3 reference layer shows which input features output feature j reads
// (3j - 2 ... 3j + 4 for a 7-wide kernel), and that kernel time 0 meets the oldest frame.
TEST (StreamingConv2DReferenceTest, WindowAndTimeOrientation)
{
    auto layer = std::make_unique<StreamingConv2DReference<264, 1, 1, 3, 7, 3>>();
    // Kernel value encodes its position: 10 * t + f + 1.
    for (int t = 0; t < 3; ++t)
        for (int f = 0; f < 7; ++f)
            layer->setKernel (t, f, 0, 0, float (10 * t + f + 1));

    std::vector<float> impulse (264, 0.0f), silence (264, 0.0f);
    impulse[30] = 1.0f; // output feature 10 reads inputs 28 ... 34 (k = 2), feature 9 reads 25 ... 31 (k = 5)

    // The first call emits what the newest frame adds with kernel row 2.
    const float* out = layer->forward (impulse.data());
    EXPECT_FLOAT_EQ (out[9], 20.0f + 5.0f + 1.0f);
    EXPECT_FLOAT_EQ (out[10], 20.0f + 2.0f + 1.0f);
    EXPECT_FLOAT_EQ (out[11], 0.0f);
    EXPECT_FLOAT_EQ (out[8], 0.0f);
    out = layer->forward (silence.data());
    EXPECT_FLOAT_EQ (out[10], 10.0f + 2.0f + 1.0f);
    out = layer->forward (silence.data());
    EXPECT_FLOAT_EQ (out[10], 0.0f + 2.0f + 1.0f);
    out = layer->forward (silence.data());
    EXPECT_FLOAT_EQ (out[10], 0.0f);
}
} // namespace
} // namespace tonescribe
