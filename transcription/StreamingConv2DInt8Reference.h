#pragma once

#include "ConvShape.h"
#include "Int8Quantization.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace tonescribe
{
/** Plain scalar 8-bit streaming convolution, written the way the arithmetic reads; the yardstick for
    StreamingConv2DInt8, which must give the same floats.

    The input frame becomes bytes q (ActivationQuantization), each output channel's weights become
    -63 ... 63 at the scale largest magnitude / 63, and every input frame adds, for kernel row r,
    Σ w × (q − zeroPoint) over the window inside the features to accumulator
    (index + kernelTime − 1 − r) mod kernelTime; the output is that integer × input scale × weight scale
    + bias, one fused multiply-add.
*/
template <int FeaturesIn, int ChannelsIn, int ChannelsOut, int KernelTime, int KernelFeature, int Stride>
class StreamingConv2DInt8Reference
{
public:
    using Shape = ConvShape<FeaturesIn, ChannelsIn, ChannelsOut, KernelTime, KernelFeature, Stride>;

    StreamingConv2DInt8Reference() { reset(); }

    void setKernel (int t, int f, int in, int out, float value) { kernel[Shape::kernelIndex (t, f, in, out)] = value; }

    void setBias (int out, float value) { bias[out] = value; }

    /** Sets the input mapping and quantises the weights. */
    void setInputQuantization (const ActivationQuantization& mapping)
    {
        input = mapping;
        for (int o = 0; o < ChannelsOut; ++o)
        {
            float largest = 0.0f;
            for (int t = 0; t < KernelTime; ++t)
                for (int f = 0; f < KernelFeature; ++f)
                    for (int c = 0; c < ChannelsIn; ++c)
                        largest = std::max (largest, std::abs (kernel[Shape::kernelIndex (t, f, c, o)]));
            const float scale = int8WeightScale (largest);
            unitScale[o] = input.scale * scale;
            for (int t = 0; t < KernelTime; ++t)
                for (int f = 0; f < KernelFeature; ++f)
                    for (int c = 0; c < ChannelsIn; ++c)
                        quantized[Shape::kernelIndex (t, f, c, o)] =
                            quantizeWeight (kernel[Shape::kernelIndex (t, f, c, o)], scale);
        }
        reset();
    }

    void reset()
    {
        for (auto& frame : accumulators)
            frame.fill (0);
        outputs.fill (0.0f);
        index = 0;
    }

    const float* forward (const float* frame)
    {
        std::array<int, Shape::inSize> q {};
        for (int i = 0; i < Shape::inSize; ++i)
            q[i] = quantizeActivation (frame[i], 1.0f / input.scale, float (input.zeroPoint)) - input.zeroPoint;

        for (int r = 0; r < KernelTime; ++r)
        {
            auto& target = accumulators[(index + KernelTime - 1 - r) % KernelTime];
            for (int j = 0; j < Shape::featuresOut; ++j)
                for (int o = 0; o < ChannelsOut; ++o)
                {
                    std::int32_t sum = 0;
                    for (int k = 0; k < KernelFeature; ++k)
                    {
                        const int f = j * Stride - Shape::padBefore + k;
                        if (f < 0 || f >= FeaturesIn)
                            continue;
                        for (int c = 0; c < ChannelsIn; ++c)
                            sum += q[f * ChannelsIn + c] * quantized[Shape::kernelIndex (r, k, c, o)];
                    }
                    target[j * ChannelsOut + o] += sum;
                }
        }

        auto& current = accumulators[index];
        for (int j = 0; j < Shape::featuresOut; ++j)
            for (int o = 0; o < ChannelsOut; ++o)
                outputs[j * ChannelsOut + o] = std::fma (float (current[j * ChannelsOut + o]), unitScale[o], bias[o]);
        current.fill (0);
        index = (index + 1) % KernelTime;
        return outputs.data();
    }

private:
    std::array<float, Shape::kernelSize> kernel {};
    std::array<std::int8_t, Shape::kernelSize> quantized {};
    std::array<float, ChannelsOut> bias {};
    std::array<float, ChannelsOut> unitScale {};
    std::array<std::array<std::int32_t, Shape::outSize>, KernelTime> accumulators {};
    std::array<float, Shape::outSize> outputs {};
    ActivationQuantization input;
    int index = 0;
};
} // namespace tonescribe
