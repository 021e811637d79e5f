#pragma once

#include "ConvShape.h"
#include "FloatPack.h"

#include <array>

namespace tonescribe
{
/** Streaming 2-D convolution: streaming in time, "same"-padded in features (see ConvShape).

    Same arithmetic as StreamingConv2DReference, rearranged so that every kernel row of one call is one
    matrix product: out[j][t * channelsOut + o] = sum over m of x[j * stride * channelsIn + m] * W[m][t * channelsOut + o],
    m running over the window (feature, input channel), x the zero-padded input. Column t is added to
    accumulator (index + kernelTime - 1 - t) mod kernelTime. Two register-tiled layouts:
    - channelsOut a multiple of 8: vectors across output channels, input broadcast;
    - one output channel, stride 1: vectors across output features, input transposed to channel-major,
      weights broadcast.
    All storage is fixed at compile time; nothing allocates after construction.
*/
template <int FeaturesIn, int ChannelsIn, int ChannelsOut, int KernelTime, int KernelFeature, int Stride>
class StreamingConv2D
{
public:
    using Shape = ConvShape<FeaturesIn, ChannelsIn, ChannelsOut, KernelTime, KernelFeature, Stride>;

    StreamingConv2D() { reset(); }

    /** Kernel weight at [time t][feature f][input channel][output channel], time 0 the oldest frame. */
    void setKernel (int t, int f, int in, int out, float value)
    {
        if constexpr (vectorsAcrossChannels)
            weights[(f * ChannelsIn + in) * columns + t * ChannelsOut + out] = value;
        else
            weights[(in * KernelFeature + f) * columns + t] = value;
    }

    void setBias (int out, float value) { bias[out] = value; }

    /** Clears accumulators, padded input and outputs, and restarts the accumulator rotation; weights kept. */
    void reset()
    {
        accumulators.fill (0.0f);
        paddedInput.fill (0.0f);
        outputs.fill (0.0f);
        index = 0;
    }

    /** Picks the loop copy; a path the processor lacks falls back to the baseline. */
    void setSimdPath (SimdPath requested) { path = requested == SimdPath::avx2 ? bestSimdPath() : SimdPath::baseline; }

    /** The loop copy that runs. */
    SimdPath simdPath() const noexcept { return path; }

    /** Consumes one input frame of Shape::inSize floats and returns the Shape::outSize outputs (before activation). */
    const float* forward (const float* input)
    {
        forwardTo (input, outputs.data());
        return outputs.data();
    }

    /** forward(), with the outputs written to destination (Shape::outSize floats) instead of output(). */
    void forwardTo (const float* input, float* destination)
    {
        stageInput (input);
        accumulateAndEmit (destination);
    }

    /** forward(), with output (feature j, channel o) written to rows[o * rowStride + j]: channel by
        channel, the layout of the one-channel layer's staged input. */
    void forwardToChannels (const float* input, float* rows, int rowStride)
    {
        stageInput (input);
        accumulateAndEmit (rows, rowStride);
    }

    /** Whether this layer stages its input channel by channel (one output channel), so that the layer
        before can write into it with forwardToChannels. */
    static constexpr bool stagesByChannel = ChannelsOut == 1 && Stride == 1;

    /** Distance between two rows of stagedChannel(). */
    static constexpr int stagedChannelStride() { return featureRow + KernelFeature - 1; }

    /** With one output channel: row c (FeaturesIn floats) of the staged input, channel-major, which
        the caller may fill in place of forward's copy; then forwardStagedTo(). */
    float* stagedChannel (int c)
    {
        static_assert (! vectorsAcrossChannels, "only the one-channel layout stages its input by channel");
        return paddedInput.data() + c * transposedRow + Shape::padBefore;
    }

    /** forwardTo() on the input the caller has written through stagedChannel(). */
    void forwardStagedTo (float* destination) { accumulateAndEmit (destination); }

    /** Outputs of the last forward call; writable so an activation can run in place. */
    float* output() { return outputs.data(); }

private:
    static constexpr bool vectorsAcrossChannels = ChannelsOut % 8 == 0;
    static constexpr bool vectorsAcrossFeatures = ChannelsOut == 1 && Stride == 1;
    static_assert (vectorsAcrossChannels || vectorsAcrossFeatures,
                   "only output channels in multiples of 8, or one output channel at stride 1, have a fast layout");

    static constexpr int columns = KernelTime * ChannelsOut;
    static constexpr int windowSize = KernelFeature * ChannelsIn;

    // Feature layout: accumulator rows rounded up to whole 8-float vectors; transposed input rows long
    // enough for the last vector's window.
    static constexpr int featureRow = (Shape::featuresOut + 7) / 8 * 8;
    static constexpr int transposedRow = featureRow + KernelFeature - 1;

    static constexpr int accumulatorStride = vectorsAcrossChannels ? Shape::outSize : featureRow;
    static constexpr int paddedInputSize =
        vectorsAcrossChannels ? Shape::paddedFeatures * ChannelsIn : ChannelsIn * transposedRow;

    static_assert (Shape::padBefore + FeaturesIn <= (vectorsAcrossChannels ? Shape::paddedFeatures : transposedRow),
                   "staged input must fit the padded buffer");

    void stageInput (const float* input)
    {
        if constexpr (vectorsAcrossChannels)
        {
            std::memcpy (paddedInput.data() + Shape::padBefore * ChannelsIn, input, sizeof (float) * Shape::inSize);
        }
        else
        {
            for (int f = 0; f < FeaturesIn; ++f)
                for (int c = 0; c < ChannelsIn; ++c)
                    paddedInput[c * transposedRow + Shape::padBefore + f] = input[f * ChannelsIn + c];
        }
    }

    // rowStride 0: destination feature-major, else channel by channel rows of that stride.
    void accumulateAndEmit (float* destination, int rowStride = 0)
    {
#if TONESCRIBE_AVX2_PATH
        if (path == SimdPath::avx2)
            accumulateAvx2();
        else
#endif
            accumulateBaseline();
        emitAndRotate (destination, rowStride);
    }

    void emitAndRotate (float* destination, int rowStride)
    {
        float* current = accumulators.data() + index * accumulatorStride;
        if (rowStride == 0)
        {
            for (int j = 0; j < Shape::featuresOut; ++j)
                for (int o = 0; o < ChannelsOut; ++o)
                    destination[j * ChannelsOut + o] = current[j * ChannelsOut + o] + bias[o];
        }
        else
        {
            for (int j = 0; j < Shape::featuresOut; ++j)
                for (int o = 0; o < ChannelsOut; ++o)
                    destination[o * rowStride + j] = current[j * ChannelsOut + o] + bias[o];
        }
        std::memset (current, 0, sizeof (float) * accumulatorStride);
        index = index + 1 == KernelTime ? 0 : index + 1;
    }

    void accumulateBaseline()
    {
        accumulate<4>();
    }

#if TONESCRIBE_AVX2_PATH
    TONESCRIBE_TARGET_AVX2 void accumulateAvx2()
    {
        accumulate<8>();
    }
#endif

    template <int Width>
    TONESCRIBE_ALWAYS_INLINE void accumulate()
    {
        std::array<int, KernelTime> slotOffset {};
        for (int t = 0; t < KernelTime; ++t)
            slotOffset[t] = ((index + KernelTime - 1 - t) % KernelTime) * accumulatorStride;

        if constexpr (vectorsAcrossChannels)
        {
            constexpr int vectorsPerBlock = blockVectors (columns / Width);
            constexpr int blockWidth = vectorsPerBlock * Width;
            constexpr int featuresPerTile = 12 / vectorsPerBlock;
            constexpr int fullTiles = Shape::featuresOut / featuresPerTile;
            constexpr int tailFeatures = Shape::featuresOut % featuresPerTile;

            for (int n0 = 0; n0 < columns; n0 += blockWidth)
            {
                for (int tile = 0; tile < fullTiles; ++tile)
                    channelTile<Width, vectorsPerBlock, featuresPerTile> (tile * featuresPerTile, n0, slotOffset);
                if constexpr (tailFeatures > 0)
                    channelTile<Width, vectorsPerBlock, tailFeatures> (fullTiles * featuresPerTile, n0, slotOffset);
            }
        }
        else
        {
            constexpr int vectorsPerTile = KernelTime >= 12 ? 1 : 12 / KernelTime;
            constexpr int tileSpan = vectorsPerTile * Width;
            constexpr int fullTiles = featureRow / tileSpan;
            constexpr int tailVectors = (featureRow % tileSpan) / Width;

            for (int tile = 0; tile < fullTiles; ++tile)
                featureTile<Width, vectorsPerTile> (tile * tileSpan, slotOffset);
            if constexpr (tailVectors > 0)
                featureTile<Width, tailVectors> (fullTiles * tileSpan, slotOffset);
        }
    }

    // Largest divisor of the vectors per row up to 4: a tile of up to 12 accumulator registers.
    static constexpr int blockVectors (int vectorsPerRow)
    {
        for (int candidate = 4; candidate > 1; --candidate)
            if (vectorsPerRow % candidate == 0)
                return candidate;
        return 1;
    }

    // Output features j0 ... j0 + Features - 1, columns n0 ... n0 + Vectors * Width - 1.
    template <int Width, int Vectors, int Features>
    TONESCRIBE_ALWAYS_INLINE void channelTile (int j0, int n0, const std::array<int, KernelTime>& slotOffset)
    {
        using Pack = typename FloatPack<Width>::Native;
        Pack sum[Features][Vectors];
        float* target[Vectors];

        for (int v = 0; v < Vectors; ++v)
        {
            const int n = n0 + v * Width;
            target[v] = accumulators.data() + slotOffset[n / ChannelsOut] + j0 * ChannelsOut + n % ChannelsOut;
        }

        TONESCRIBE_UNROLL
        for (int b = 0; b < Features; ++b)
        {
            TONESCRIBE_UNROLL
            for (int v = 0; v < Vectors; ++v)
                loadPack<Width> (sum[b][v], target[v] + b * ChannelsOut);
        }

        const float* window = paddedInput.data() + j0 * Stride * ChannelsIn;
        const float* column = weights.data() + n0;

        for (int m = 0; m < windowSize; ++m)
        {
            Pack w[Vectors];
            TONESCRIBE_UNROLL
            for (int v = 0; v < Vectors; ++v)
                loadPack<Width> (w[v], column + m * columns + v * Width);
            TONESCRIBE_UNROLL
            for (int b = 0; b < Features; ++b)
            {
                const float x = window[b * Stride * ChannelsIn + m];
                TONESCRIBE_UNROLL
                for (int v = 0; v < Vectors; ++v)
                    sum[b][v] += w[v] * x;
            }
        }

        TONESCRIBE_UNROLL
        for (int b = 0; b < Features; ++b)
        {
            TONESCRIBE_UNROLL
            for (int v = 0; v < Vectors; ++v)
                storePack<Width> (target[v] + b * ChannelsOut, sum[b][v]);
        }
    }

    // Output features j0 ... j0 + Vectors * Width - 1 of every column (one output channel).
    template <int Width, int Vectors>
    TONESCRIBE_ALWAYS_INLINE void featureTile (int j0, const std::array<int, KernelTime>& slotOffset)
    {
        using Pack = typename FloatPack<Width>::Native;
        Pack sum[Vectors][KernelTime];

        TONESCRIBE_UNROLL
        for (int v = 0; v < Vectors; ++v)
        {
            TONESCRIBE_UNROLL
            for (int t = 0; t < KernelTime; ++t)
                loadPack<Width> (sum[v][t], accumulators.data() + slotOffset[t] + j0 + v * Width);
        }

        for (int c = 0; c < ChannelsIn; ++c)
            for (int k = 0; k < KernelFeature; ++k)
            {
                const float* row = paddedInput.data() + c * transposedRow + j0 + k;
                const float* w = weights.data() + (c * KernelFeature + k) * columns;
                Pack x[Vectors];
                TONESCRIBE_UNROLL
                for (int v = 0; v < Vectors; ++v)
                    loadPack<Width> (x[v], row + v * Width);
                TONESCRIBE_UNROLL
                for (int t = 0; t < KernelTime; ++t)
                {
                    const float weight = w[t];
                    TONESCRIBE_UNROLL
                    for (int v = 0; v < Vectors; ++v)
                        sum[v][t] += x[v] * weight;
                }
            }

        TONESCRIBE_UNROLL
        for (int v = 0; v < Vectors; ++v)
        {
            TONESCRIBE_UNROLL
            for (int t = 0; t < KernelTime; ++t)
                storePack<Width> (accumulators.data() + slotOffset[t] + j0 + v * Width, sum[v][t]);
        }
    }

    alignas (32) std::array<float, Shape::kernelSize> weights {};
    alignas (32) std::array<float, KernelTime * accumulatorStride> accumulators {};
    alignas (32) std::array<float, paddedInputSize> paddedInput {};
    alignas (32) std::array<float, Shape::outSize> outputs {};
    alignas (32) std::array<float, ChannelsOut> bias {};
    int index = 0;
    SimdPath path = bestSimdPath();
};
} // namespace tonescribe
