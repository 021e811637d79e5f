#pragma once

#include "ConvShape.h"

#include <array>

namespace tonescribe
{
/** Plain scalar streaming 2-D convolution, written the way the algorithm reads; the yardstick for
    StreamingConv2D and nothing else.

    Keeps kernelTime accumulators of one output frame each. Every input frame adds its 1-D feature
    convolution with kernel row r to accumulator (index + kernelTime - 1 - r) mod kernelTime; the output
    is accumulator [index] plus the bias, after which that accumulator is cleared and the index moves on.
*/
template <int FeaturesIn, int ChannelsIn, int ChannelsOut, int KernelTime, int KernelFeature, int Stride>
class StreamingConv2DReference
{
public:
    using Shape = ConvShape<FeaturesIn, ChannelsIn, ChannelsOut, KernelTime, KernelFeature, Stride>;

    StreamingConv2DReference() { reset(); }

    /** Kernel weight at [time t][feature f][input channel][output channel]. */
    void setKernel (int t, int f, int in, int out, float value) { kernel[Shape::kernelIndex (t, f, in, out)] = value; }

    void setBias (int out, float value) { bias[out] = value; }

    /** Clears the accumulators and the outputs; weights are kept. */
    void reset()
    {
        for (auto& frame : accumulators)
            frame.fill (0.0f);
        outputs.fill (0.0f);
        index = 0;
    }

    /** Consumes one input frame of Shape::inSize floats and returns the Shape::outSize outputs. */
    const float* forward (const float* input)
    {
        for (int r = 0; r < KernelTime; ++r)
        {
            auto& target = accumulators[(index + KernelTime - 1 - r) % KernelTime];
            for (int j = 0; j < Shape::featuresOut; ++j)
                for (int o = 0; o < ChannelsOut; ++o)
                {
                    float sum = 0.0f;
                    for (int k = 0; k < KernelFeature; ++k)
                    {
                        const int f = j * Stride - Shape::padBefore + k;
                        if (f < 0 || f >= FeaturesIn)
                            continue;
                        for (int c = 0; c < ChannelsIn; ++c)
                            sum += input[f * ChannelsIn + c] * kernel[Shape::kernelIndex (r, k, c, o)];
                    }
                    target[j * ChannelsOut + o] += sum;
                }
        }

        auto& current = accumulators[index];
        for (int j = 0; j < Shape::featuresOut; ++j)
            for (int o = 0; o < ChannelsOut; ++o)
                outputs[j * ChannelsOut + o] = current[j * ChannelsOut + o] + bias[o];

        current.fill (0.0f);
        index = (index + 1) % KernelTime;
        return outputs.data();
    }

    const float* output() const { return outputs.data(); }

private:
    std::array<float, Shape::kernelSize> kernel {};
    std::array<float, ChannelsOut> bias {};
    std::array<std::array<float, Shape::outSize>, KernelTime> accumulators {};
    std::array<float, Shape::outSize> outputs {};
    int index = 0;
};
} // namespace tonescribe
