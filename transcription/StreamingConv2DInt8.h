#pragma once

#include "ConvShape.h"
#include "FloatPack.h"
#include "Int8Quantization.h"

#include <array>
#include <cstdint>
#include <cstring>

#if TONESCRIBE_AVX2_PATH
#include <immintrin.h>
#endif

namespace tonescribe
{
/** Streaming 2-D convolution in 8-bit integers: the layer of StreamingConv2D with its input as bytes
    0 ... 127 (ActivationQuantization, set from calibration) and its weights as -127 ... 127 at one
    scale per output channel (Int8Quantization.h), accumulated exactly in 32-bit integers, and each output turned back into a
   float as accumulator × input scale × channel scale + bias.

    Same rearrangement as StreamingConv2D's channel layout: every kernel row of one call is one matrix
    product over the window m (feature, input channel), here taken four bytes at a time: the four input
    bytes are broadcast, the weights of eight columns for those four window entries are 32 bytes, and a
    u8 × s8 pairwise multiply-add then a 16-bit pairwise add with ones give eight 32-bit sums. The
    window is padded with zero weights to a multiple of four. Padding features and frames before the
    first hold the zero point; the zero point's share of each window is taken off when an output is
    emitted, and reset() puts the share of the missing frames before the first into the accumulators,
    so the integers are those of Σ w × (q − zeroPoint) with zeros outside the signal.

    The AVX2 copy is picked at run time; without it a plain integer loop gives the same numbers.
    Output channels in multiples of 8 only. All storage fixed; nothing allocates after construction.
*/
template <int FeaturesIn, int ChannelsIn, int ChannelsOut, int KernelTime, int KernelFeature, int Stride>
class StreamingConv2DInt8
{
public:
    using Shape = ConvShape<FeaturesIn, ChannelsIn, ChannelsOut, KernelTime, KernelFeature, Stride>;
    static_assert (ChannelsOut % 8 == 0, "the integer layout vectorises across output channels, 8 at a time");

    StreamingConv2DInt8() { prepare(); }

    /** Kernel weight at [time t][feature f][input channel][output channel], time 0 the oldest frame.
        Takes effect at the next setInputQuantization. */
    void setKernel (int t, int f, int in, int out, float value) { kernel[Shape::kernelIndex (t, f, in, out)] = value; }

    void setBias (int out, float value) { bias[out] = value; }

    /** Sets the input mapping and quantises the weights set so far; then reset(). Load time only. */
    void setInputQuantization (const ActivationQuantization& mapping)
    {
        input = mapping;
        prepare();
    }

    /** Clears the streaming state (accumulators, outputs, rotation); weights and mappings kept. */
    void reset()
    {
        paddedInput.fill (static_cast<std::uint8_t> (input.zeroPoint));
        outputs.fill (0.0f);
        index = 0;
        // Accumulator s is first emitted at call s; the rows t < kernelTime - 1 - s would have come
        // from frames before the first, zero frames whose bytes are the zero point.
        for (int s = 0; s < KernelTime; ++s)
            for (int j = 0; j < Shape::featuresOut; ++j)
                for (int o = 0; o < ChannelsOut; ++o)
                {
                    std::int32_t missing = 0;
                    for (int t = 0; t < KernelTime - 1 - s; ++t)
                        missing += rowSums[t * ChannelsOut + o];
                    accumulators[s * Shape::outSize + j * ChannelsOut + o] = input.zeroPoint * missing;
                }
    }

    /** Picks the loop copy; a path the processor lacks falls back to the plain integer loop. */
    void setSimdPath (SimdPath requested) { path = requested == SimdPath::avx2 ? bestSimdPath() : SimdPath::baseline; }

    /** The loop copy that runs. */
    SimdPath simdPath() const noexcept { return path; }

    /** Consumes one input frame of Shape::inSize floats and returns the Shape::outSize outputs (before activation). */
    const float* forward (const float* frame)
    {
        forwardTo (frame, outputs.data());
        return outputs.data();
    }

    /** forward(), with the outputs written to destination (Shape::outSize floats) instead of output(). */
    void forwardTo (const float* frame, float* destination) { forwardToChannels (frame, destination, 0); }

    /** forward(), with output (feature j, channel o) written to rows[o * rowStride + j] (rowStride 0:
        feature-major, as forwardTo). */
    void forwardToChannels (const float* frame, float* rows, int rowStride)
    {
#if TONESCRIBE_AVX2_PATH
        if (path == SimdPath::avx2)
        {
            forwardAvx2 (frame, rows, rowStride);
            return;
        }
#endif
        forwardPlain (frame, rows, rowStride);
    }

    /** Outputs of the last forward call; writable so an activation can run in place. */
    float* output()
    {
        return outputs.data();
    }

    /** Input and weight scale of output channel o: what one unit of an accumulator is worth. */
    float outputScale (int o) const
    {
        return unitScale[o];
    }

private:
    static constexpr int columns = KernelTime * ChannelsOut;
    static constexpr int windowSize = KernelFeature * ChannelsIn;
    static constexpr int windowQuads = (windowSize + 3) / 4;
    static constexpr int inputBytes = Shape::paddedFeatures * ChannelsIn;
    static_assert ((Shape::featuresOut - 1) * Stride * ChannelsIn + windowQuads * 4 <= inputBytes + 4,
                   "the last window, rounded up to four bytes, must stay inside the staged input");

    void prepare()
    {
        for (int o = 0; o < ChannelsOut; ++o)
        {
            float largest = 0.0f;
            for (int t = 0; t < KernelTime; ++t)
                for (int m = 0; m < windowSize; ++m)
                    largest = std::max (largest, std::abs (kernel[Shape::kernelIndex (t, m / ChannelsIn, m % ChannelsIn, o)]));
            const float weightScale = int8WeightScale (largest);
            unitScale[o] = input.scale * weightScale;

            std::int32_t total = 0;
            for (int t = 0; t < KernelTime; ++t)
            {
                std::int32_t sum = 0;
                for (int m = 0; m < windowQuads * 4; ++m)
                {
                    const std::int8_t w =
                        m < windowSize
                            ? quantizeWeight (kernel[Shape::kernelIndex (t, m / ChannelsIn, m % ChannelsIn, o)], weightScale)
                            : std::int8_t (0);
                    weights[((m / 4) * columns + t * ChannelsOut + o) * 4 + m % 4] = w;
                    sum += w;
                }
                rowSums[t * ChannelsOut + o] = sum;
                total += sum;
            }
            zeroPointShare[o] = input.zeroPoint * total;
        }
        inverseScale = 1.0f / input.scale;
        zeroPointValue = float (input.zeroPoint);
        reset();
    }

    void forwardPlain (const float* frame, float* destination, int rowStride)
    {
        std::uint8_t* staged = paddedInput.data() + Shape::padBefore * ChannelsIn;
        for (int i = 0; i < Shape::inSize; ++i)
            staged[i] = quantizeActivation (frame[i], inverseScale, zeroPointValue);

        for (int t = 0; t < KernelTime; ++t)
        {
            std::int32_t* target = accumulators.data() + ((index + KernelTime - 1 - t) % KernelTime) * Shape::outSize;
            for (int j = 0; j < Shape::featuresOut; ++j)
            {
                const std::uint8_t* window = paddedInput.data() + j * Stride * ChannelsIn;
                for (int o = 0; o < ChannelsOut; ++o)
                {
                    std::int32_t sum = 0;
                    for (int m = 0; m < windowQuads * 4; ++m)
                        sum += std::int32_t (window[m]) * weights[((m / 4) * columns + t * ChannelsOut + o) * 4 + m % 4];
                    target[j * ChannelsOut + o] += sum;
                }
            }
        }

        std::int32_t* current = accumulators.data() + index * Shape::outSize;
        for (int j = 0; j < Shape::featuresOut; ++j)
            for (int o = 0; o < ChannelsOut; ++o)
                destination[rowStride == 0 ? j * ChannelsOut + o : o * rowStride + j] =
                    std::fma (float (current[j * ChannelsOut + o] - zeroPointShare[o]), unitScale[o], bias[o]);
        std::memset (current, 0, sizeof (std::int32_t) * Shape::outSize);
        index = index + 1 == KernelTime ? 0 : index + 1;
    }

#if TONESCRIBE_AVX2_PATH
    TONESCRIBE_TARGET_AVX2 void forwardAvx2 (const float* frame, float* destination, int rowStride)
    {
        stageAvx2 (frame);

        std::array<int, KernelTime> slotOffset {};
        for (int t = 0; t < KernelTime; ++t)
            slotOffset[t] = ((index + KernelTime - 1 - t) % KernelTime) * Shape::outSize;

        constexpr int vectorsPerBlock = blockVectors (columns / 8);
        constexpr int featuresPerTile = std::max (1, kTileAccumulators / vectorsPerBlock);
        constexpr int fullTiles = Shape::featuresOut / featuresPerTile;
        constexpr int tailFeatures = Shape::featuresOut % featuresPerTile;
        for (int n0 = 0; n0 < columns; n0 += vectorsPerBlock * 8)
        {
            for (int tile = 0; tile < fullTiles; ++tile)
                tileAvx2<vectorsPerBlock, featuresPerTile> (tile * featuresPerTile, n0, slotOffset);
            if constexpr (tailFeatures > 0)
                tileAvx2<vectorsPerBlock, tailFeatures> (fullTiles * featuresPerTile, n0, slotOffset);
        }

        emitAvx2 (destination, rowStride);
    }

    // Eight values as 32-bit integers 0 ... kInt8ActivationMax, the operations of quantizeActivation.
    TONESCRIBE_TARGET_AVX2 TONESCRIBE_ALWAYS_INLINE static __m256i bytesOf (const float* x, __m256 inverse, __m256 zero,
                                                                            __m256 low, __m256 high)
    {
        const __m256 y = _mm256_fmadd_ps (_mm256_loadu_ps (x), inverse, zero);
        return _mm256_cvtps_epi32 (_mm256_min_ps (_mm256_max_ps (y, low), high));
    }

    // Quantises the frame into the staged input: 32 values a step, the rest one by one.
    TONESCRIBE_TARGET_AVX2 TONESCRIBE_ALWAYS_INLINE void stageAvx2 (const float* frame)
    {
        std::uint8_t* staged = paddedInput.data() + Shape::padBefore * ChannelsIn;
        const __m256 inverse = _mm256_set1_ps (inverseScale);
        const __m256 zero = _mm256_set1_ps (zeroPointValue);
        const __m256 low = _mm256_setzero_ps();
        const __m256 high = _mm256_set1_ps (float (kInt8ActivationMax));
        const __m256i order = _mm256_setr_epi32 (0, 4, 1, 5, 2, 6, 3, 7);
        int i = 0;
        for (; i + 32 <= Shape::inSize; i += 32)
        {
            const __m256i a = bytesOf (frame + i, inverse, zero, low, high);
            const __m256i b = bytesOf (frame + i + 8, inverse, zero, low, high);
            const __m256i c = bytesOf (frame + i + 16, inverse, zero, low, high);
            const __m256i d = bytesOf (frame + i + 24, inverse, zero, low, high);
            const __m256i packed = _mm256_packus_epi16 (_mm256_packus_epi32 (a, b), _mm256_packus_epi32 (c, d));
            _mm256_storeu_si256 (reinterpret_cast<__m256i*> (staged + i), _mm256_permutevar8x32_epi32 (packed, order));
        }
        for (; i < Shape::inSize; ++i)
            staged[i] = quantizeActivation (frame[i], inverseScale, zeroPointValue);
    }

    // Output features j0 ... j0 + Features - 1, columns n0 ... n0 + Vectors * 8 - 1.
    template <int Vectors, int Features>
    TONESCRIBE_TARGET_AVX2 TONESCRIBE_ALWAYS_INLINE void tileAvx2 (int j0, int n0, const std::array<int, KernelTime>& slotOffset)
    {
        __m256i sum[Features][Vectors];
        std::int32_t* target[Vectors];
        for (int v = 0; v < Vectors; ++v)
        {
            const int n = n0 + v * 8;
            target[v] = accumulators.data() + slotOffset[n / ChannelsOut] + j0 * ChannelsOut + n % ChannelsOut;
        }
        TONESCRIBE_UNROLL
        for (int b = 0; b < Features; ++b)
        {
            TONESCRIBE_UNROLL
            for (int v = 0; v < Vectors; ++v)
                sum[b][v] = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (target[v] + b * ChannelsOut));
        }

        const __m256i ones = _mm256_set1_epi16 (1);
        const std::uint8_t* window = paddedInput.data() + j0 * Stride * ChannelsIn;
        const std::int8_t* column = weights.data() + n0 * 4;
        for (int q = 0; q < windowQuads; ++q)
        {
            __m256i w[Vectors];
            TONESCRIBE_UNROLL
            for (int v = 0; v < Vectors; ++v)
                w[v] = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (column + (q * columns + v * 8) * 4));
            TONESCRIBE_UNROLL
            for (int b = 0; b < Features; ++b)
            {
                std::int32_t quad;
                std::memcpy (&quad, window + b * Stride * ChannelsIn + q * 4, sizeof (quad));
                const __m256i x = _mm256_set1_epi32 (quad);
                TONESCRIBE_UNROLL
                for (int v = 0; v < Vectors; ++v)
                    sum[b][v] = _mm256_add_epi32 (sum[b][v], _mm256_madd_epi16 (_mm256_maddubs_epi16 (x, w[v]), ones));
            }
        }

        TONESCRIBE_UNROLL
        for (int b = 0; b < Features; ++b)
        {
            TONESCRIBE_UNROLL
            for (int v = 0; v < Vectors; ++v)
                _mm256_storeu_si256 (reinterpret_cast<__m256i*> (target[v] + b * ChannelsOut), sum[b][v]);
        }
    }

    TONESCRIBE_TARGET_AVX2 TONESCRIBE_ALWAYS_INLINE void emitAvx2 (float* destination, int rowStride)
    {
        std::int32_t* current = accumulators.data() + index * Shape::outSize;
        for (int j = 0; j < Shape::featuresOut; ++j)
            for (int o = 0; o < ChannelsOut; o += 8)
            {
                const int at = j * ChannelsOut + o;
                const __m256i share = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (zeroPointShare.data() + o));
                const __m256i value =
                    _mm256_sub_epi32 (_mm256_loadu_si256 (reinterpret_cast<const __m256i*> (current + at)), share);
                const __m256 result = _mm256_fmadd_ps (_mm256_cvtepi32_ps (value), _mm256_loadu_ps (unitScale.data() + o),
                                                       _mm256_loadu_ps (bias.data() + o));
                if (rowStride == 0)
                    _mm256_storeu_ps (destination + at, result);
                else
                {
                    alignas (32) float lanes[8];
                    _mm256_store_ps (lanes, result);
                    for (int lane = 0; lane < 8; ++lane)
                        destination[(o + lane) * rowStride + j] = lanes[lane];
                }
            }
        std::memset (current, 0, sizeof (std::int32_t) * Shape::outSize);
        index = index + 1 == KernelTime ? 0 : index + 1;
    }
#endif

    // Largest divisor of the column vectors up to 4.
    static constexpr int blockVectors (int vectorsPerRow)
    {
        for (int candidate = 4; candidate > 1; --candidate)
            if (vectorsPerRow % candidate == 0)
                return candidate;
        return 1;
    }

    /** Accumulator registers of one tile: with the weights, the broadcast input, a product and the
        ones they fill the sixteen vector registers. */
    static constexpr int kTileAccumulators = 8;

    std::array<float, Shape::kernelSize> kernel {};
    alignas (32) std::array<std::int8_t, windowQuads * 4 * columns> weights {};
    alignas (32) std::array<std::int32_t, KernelTime * Shape::outSize> accumulators {};
    alignas (32) std::array<std::uint8_t, inputBytes + 4> paddedInput {};
    alignas (32) std::array<float, Shape::outSize> outputs {};
    alignas (32) std::array<float, ChannelsOut> bias {};
    alignas (32) std::array<float, ChannelsOut> unitScale {};
    alignas (32) std::array<std::int32_t, ChannelsOut> zeroPointShare {};
    std::array<std::int32_t, KernelTime * ChannelsOut> rowSums {};
    ActivationQuantization input;
    float inverseScale = float (kInt8ActivationMax);
    float zeroPointValue = 0.0f;
    int index = 0;
    SimdPath path = bestSimdPath();
};
} // namespace tonescribe
