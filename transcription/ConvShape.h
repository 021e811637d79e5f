#pragma once

#include <algorithm>

namespace tonescribe
{
/** Compile-time geometry of a convolution that streams in time and is "same"-padded in features.

    Tensors are feature-major with the channel index fastest: element (f, c) is at f * channels + c.
    Along features the output has ceil (featuresIn / stride) entries; the zero padding that makes every
    output window fit is split with the smaller half (rounded down) before the first feature, so with
    stride 3 and a 7-wide kernel output feature j reads input features 3j - 2 ... 3j + 4.
*/
template <int FeaturesIn, int ChannelsIn, int ChannelsOut, int KernelTime, int KernelFeature, int Stride>
struct ConvShape
{
    static_assert (FeaturesIn > 0 && ChannelsIn > 0 && ChannelsOut > 0, "a layer needs features and channels");
    static_assert (KernelTime > 0 && KernelFeature > 0 && Stride > 0, "kernel extents and stride are positive");
    static_assert (KernelTime % 2 == 1, "an even time kernel has no centre frame, so no whole-frame delay");

    static constexpr int featuresIn = FeaturesIn;
    static constexpr int channelsIn = ChannelsIn;
    static constexpr int channelsOut = ChannelsOut;
    static constexpr int kernelTime = KernelTime;
    static constexpr int kernelFeature = KernelFeature;
    static constexpr int stride = Stride;

    static constexpr int featuresOut = (FeaturesIn + Stride - 1) / Stride;
    static constexpr int padTotal = std::max ((featuresOut - 1) * Stride + KernelFeature - FeaturesIn, 0);
    static constexpr int padBefore = padTotal / 2;
    static constexpr int paddedFeatures = FeaturesIn + padTotal;

    static constexpr int inSize = FeaturesIn * ChannelsIn;
    static constexpr int outSize = featuresOut * ChannelsOut;
    static constexpr int kernelSize = KernelTime * KernelFeature * ChannelsIn * ChannelsOut;

    /** Output frames lag input frames by this many calls. */
    static constexpr int delayFrames = (KernelTime - 1) / 2;

    /** Multiply-adds per streamed frame. */
    static constexpr long multiplyAdds = static_cast<long> (featuresOut) * KernelTime * KernelFeature * ChannelsIn * ChannelsOut;

    static_assert ((featuresOut - 1) * Stride + KernelFeature <= paddedFeatures, "the last window must fit the padded input");
    static_assert (padBefore <= KernelFeature - 1, "padding before never exceeds the kernel overhang");

    /** Flat index into a kernel laid out [time][feature][in][out], time 0 the oldest frame of the window. */
    static constexpr int kernelIndex (int t, int f, int in, int out)
    {
        return ((t * KernelFeature + f) * ChannelsIn + in) * ChannelsOut + out;
    }
};
} // namespace tonescribe
