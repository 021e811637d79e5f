/*
 * Times tight multiply-add loops on register accumulators and divides the known operation count by
 * the elapsed seconds, giving the peak rates NetworkBenchmark.cpp measures against. The loops
 * share one pattern: independent chains with distinct starting values, an empty asm statement that
 * hides an operand from the optimiser, and a final sum written to sink. The two public functions
 * pick the loop; the AVX2 loops are built only under TONESCRIBE_AVX2_PATH.
 */
#include "FmaPeak.h"

#include "transcription/FloatPack.h"

#include <chrono>

#if TONESCRIBE_AVX2_PATH
#include <immintrin.h>
#endif

namespace tonescribe::benchmark
{
namespace
{
constexpr long kIterations = 20'000'000;
constexpr int kChains = 12; // enough independent chains to cover the latency of both FMA pipes

// The volatile store makes each loop's sum observable; without it the compiler could drop the
// whole computation as unused.
volatile float sink = 0.0f;

// SSE2 has no fused form: one multiply and one add per 4 lanes.
double runBaseline()
{
#if ! TONESCRIBE_VECTOR_EXTENSIONS
    return 0.0; // no portable way to pin accumulators in registers
#else
    using Pack = FloatPack<4>::Native;
    Pack acc[kChains];
    // Distinct seeds keep the compiler from merging equal chains into one.
    for (int i = 0; i < kChains; ++i)
        acc[i] = Pack {} + float (i) * 1e-3f;
    // acc * a + b drifts towards b / (1 - a), about 0.1, so the values neither overflow nor sink
    // into slow denormals.
    Pack a = Pack {} + 0.999999f;
    Pack b = Pack {} + 1e-7f;
    const auto start = std::chrono::steady_clock::now();
    for (long n = 0; n < kIterations; ++n)
    {
        TONESCRIBE_UNROLL
        for (int i = 0; i < kChains; ++i)
            acc[i] = acc[i] * a + b;
        // Claims to rewrite a on every pass, so the compiler cannot combine steps across
        // iterations.
        __asm__ volatile("" : "+x"(a));
    }
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    float total = 0.0f;
    for (int i = 0; i < kChains; ++i)
        for (int lane = 0; lane < 4; ++lane)
            total += acc[i][lane];
    sink = total;
    return double (kIterations) * kChains * 4 / seconds;
#endif
}

#if TONESCRIBE_AVX2_PATH
TONESCRIBE_TARGET_AVX2 double runAvx2()
{
    __m256 acc[kChains];
    for (int i = 0; i < kChains; ++i)
        acc[i] = _mm256_set1_ps (float (i) * 1e-3f);
    __m256 a = _mm256_set1_ps (0.999999f);
    const __m256 b = _mm256_set1_ps (1e-7f);
    const auto start = std::chrono::steady_clock::now();
    for (long n = 0; n < kIterations; ++n)
    {
        TONESCRIBE_UNROLL
        for (int i = 0; i < kChains; ++i)
            acc[i] = _mm256_fmadd_ps (acc[i], a, b);
        __asm__ volatile("" : "+x"(a));
    }
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    alignas (32) float lanes[8];
    float total = 0.0f;
    for (int i = 0; i < kChains; ++i)
    {
        _mm256_store_ps (lanes, acc[i]);
        for (const float lane : lanes)
            total += lane;
    }
    sink = total;
    // 20 million passes of 12 chains of 8 lanes make 1.92e9 multiply-adds.
    return double (kIterations) * kChains * 8 / seconds;
}

// The integer layers' register tile: two broadcast input quads against three weight vectors, six
// accumulators; each step 32 byte products into 8 sums per accumulator, as in StreamingConv2DInt8.
TONESCRIBE_TARGET_AVX2 double runInt8()
{
    constexpr int kInputs = 2, kWeights = 3;
    __m256i acc[kInputs][kWeights];
    for (int b = 0; b < kInputs; ++b)
        for (int v = 0; v < kWeights; ++v)
            acc[b][v] = _mm256_set1_epi32 (b * kWeights + v);
    // maddubs takes x as unsigned and w as signed bytes and saturates at 16 bits; the largest pair
    // here, 2 * 7 * -11 = -154, stays far from that limit.
    __m256i x[kInputs] = { _mm256_set1_epi8 (3), _mm256_set1_epi8 (7) };
    __m256i w[kWeights] = { _mm256_set1_epi8 (-5), _mm256_set1_epi8 (9), _mm256_set1_epi8 (-11) };
    const __m256i ones = _mm256_set1_epi16 (1);
    const auto start = std::chrono::steady_clock::now();
    for (long n = 0; n < kIterations; ++n)
    {
        TONESCRIBE_UNROLL
        for (int b = 0; b < kInputs; ++b)
        {
            TONESCRIBE_UNROLL
            for (int v = 0; v < kWeights; ++v)
                acc[b][v] = _mm256_add_epi32 (acc[b][v], _mm256_madd_epi16 (_mm256_maddubs_epi16 (x[b], w[v]), ones));
        }
        // Both inputs must look changed on each pass, or the constant products could be computed
        // once outside the loop, leaving only the additions to be timed.
        __asm__ volatile("" : "+x"(x[0]), "+x"(x[1]));
    }
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    alignas (32) int lanes[8];
    int total = 0;
    for (int b = 0; b < kInputs; ++b)
        for (int v = 0; v < kWeights; ++v)
        {
            _mm256_store_si256 (reinterpret_cast<__m256i*> (lanes), acc[b][v]);
            for (const int lane : lanes)
                total += lane;
        }
    sink = float (total);
    return double (kIterations) * kInputs * kWeights * 32 / seconds;
}
#endif
} // namespace

double measureInt8MultiplyAddPeak()
{
#if TONESCRIBE_AVX2_PATH
    if (bestSimdPath() == SimdPath::avx2)
        return runInt8();
#endif
    return 0.0;
}

// The flag is not checked against the processor: pass true only when bestSimdPath() is avx2, as
// run() does.
double measureMultiplyAddPeak (bool useAvx2)
{
#if TONESCRIBE_AVX2_PATH
    if (useAvx2)
        return runAvx2();
#endif
    (void)useAvx2;
    return runBaseline();
}
} // namespace tonescribe::benchmark
