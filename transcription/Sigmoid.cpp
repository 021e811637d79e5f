#include "Sigmoid.h"

#include <cmath>
#include <cstdint>

#if TONESCRIBE_AVX2_PATH
#include <immintrin.h>
#endif

namespace tonescribe
{
namespace
{
void sigmoidScalar (float* values, int count)
{
    for (int i = 0; i < count; ++i)
        values[i] = 1.0f / (1.0f + std::exp (-values[i]));
}

#if TONESCRIBE_AVX2_PATH
// 2^(i/32) rounded to the nearest double, less i / 32 in the exponent field, so that adding k << 47
// to entry k mod 32 gives 2^(k/32) for any integer k.
alignas (32) constexpr std::uint64_t kExp2Table[32] = {
    0x3ff0000000000000ull, 0x3fefd9b0d3158574ull, 0x3fefb5586cf9890full, 0x3fef9301d0125b51ull, 0x3fef72b83c7d517bull,
    0x3fef54873168b9aaull, 0x3fef387a6e756238ull, 0x3fef1e9df51fdee1ull, 0x3fef06fe0a31b715ull, 0x3feef1a7373aa9cbull,
    0x3feedea64c123422ull, 0x3feece086061892dull, 0x3feebfdad5362a27ull, 0x3feeb42b569d4f82ull, 0x3feeab07dd485429ull,
    0x3feea47eb03a5585ull, 0x3feea09e667f3bcdull, 0x3fee9f75e8ec5f74ull, 0x3feea11473eb0187ull, 0x3feea589994cce13ull,
    0x3feeace5422aa0dbull, 0x3feeb737b0cdc5e5ull, 0x3feec49182a3f090ull, 0x3feed503b23e255dull, 0x3feee89f995ad3adull,
    0x3feeff76f2fb5e47ull, 0x3fef199bdd85529cull, 0x3fef3720dcef9069ull, 0x3fef5818dcfba487ull, 0x3fef7c97337b9b5full,
    0x3fefa4afa2a490daull, 0x3fefd0765b6e4540ull,
};
constexpr double kInvLn2Scaled = 0x1.71547652b82fep+5; // 32 / ln 2
constexpr double kShift = 0x1.8p+52;                   // adding it rounds to an integer, ties to even
// 2^(r/32) ≈ 1 + c2 r + c1 r^2 + c0 r^3 for |r| <= 1/2.
constexpr double kC0 = 0x1.c6af84b912394p-20, kC1 = 0x1.ebfce50fac4f3p-13, kC2 = 0x1.62e42ff0c52d6p-6;

// e^x of four floats held as doubles, rounded to float.
TONESCRIBE_TARGET_AVX2 TONESCRIBE_ALWAYS_INLINE __m128 expOfFour (__m128 x)
{
    const __m256d xd = _mm256_cvtps_pd (x);
    const __m256d shifted = _mm256_fmadd_pd (_mm256_set1_pd (kInvLn2Scaled), xd, _mm256_set1_pd (kShift));
    const __m256i ki = _mm256_castpd_si256 (shifted);
    const __m256d kd = _mm256_sub_pd (shifted, _mm256_set1_pd (kShift));
    const __m256d r = _mm256_fmsub_pd (_mm256_set1_pd (kInvLn2Scaled), xd, kd);
    const __m256i entry = _mm256_i64gather_epi64 (reinterpret_cast<const long long*> (kExp2Table),
                                                  _mm256_and_si256 (ki, _mm256_set1_epi64x (31)), 8);
    const __m256d s = _mm256_castsi256_pd (_mm256_add_epi64 (entry, _mm256_slli_epi64 (ki, 47)));
    const __m256d z = _mm256_fmadd_pd (r, _mm256_set1_pd (kC0), _mm256_set1_pd (kC1));
    const __m256d r2 = _mm256_mul_pd (r, r);
    __m256d y = _mm256_fmadd_pd (r, _mm256_set1_pd (kC2), _mm256_set1_pd (1.0));
    y = _mm256_fmadd_pd (z, r2, y);
    return _mm256_cvtpd_ps (_mm256_mul_pd (y, s));
}

TONESCRIBE_TARGET_AVX2 void sigmoidAvx2 (float* values, int count)
{
    const __m256 one = _mm256_set1_ps (1.0f);
    const __m256 signBit = _mm256_set1_ps (-0.0f);
    // The twelve bits above the mantissa's top 20 of |x|, as the library compares them: above 0x42a
    // (|x| from 88 on) it leaves the main path.
    const __m256i limit = _mm256_set1_epi32 (0x42a);
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m256 negated = _mm256_xor_ps (_mm256_loadu_ps (values + i), signBit);
        const __m256i top = _mm256_and_si256 (_mm256_srli_epi32 (_mm256_castps_si256 (negated), 20), _mm256_set1_epi32 (0x7ff));
        if (! _mm256_testz_si256 (_mm256_cmpgt_epi32 (top, limit), _mm256_set1_epi32 (-1)))
        {
            sigmoidScalar (values + i, 8);
            continue;
        }
        const __m256 e =
            _mm256_set_m128 (expOfFour (_mm256_extractf128_ps (negated, 1)), expOfFour (_mm256_castps256_ps128 (negated)));
        _mm256_storeu_ps (values + i, _mm256_div_ps (one, _mm256_add_ps (one, e)));
    }
    sigmoidScalar (values + i, count - i);
}
#endif
} // namespace

void sigmoidInPlace (float* values, int count, SimdPath path)
{
#if TONESCRIBE_AVX2_PATH
    if (path == SimdPath::avx2)
    {
        sigmoidAvx2 (values, count);
        return;
    }
#endif
    (void)path;
    sigmoidScalar (values, count);
}
} // namespace tonescribe
