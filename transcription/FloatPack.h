#pragma once

#include <cstring>

// GCC and Clang get native vector types and, on x86, a second copy of each hot loop compiled for
// AVX2 + FMA that is picked at run time; the binary itself stays baseline x86-64.
#if defined(__GNUC__) || defined(__clang__)
#define TONESCRIBE_VECTOR_EXTENSIONS 1
#define TONESCRIBE_ALWAYS_INLINE [[gnu::always_inline]] inline
#define TONESCRIBE_UNROLL _Pragma ("GCC unroll 16")
#if defined(__x86_64__) || defined(__i386__)
#define TONESCRIBE_AVX2_PATH 1
#define TONESCRIBE_TARGET_AVX2 [[gnu::target ("avx2,fma")]]
#endif
#elif defined(_MSC_VER)
#define TONESCRIBE_ALWAYS_INLINE __forceinline
#define TONESCRIBE_UNROLL
#else
#define TONESCRIBE_ALWAYS_INLINE inline
#define TONESCRIBE_UNROLL
#endif

namespace tonescribe
{
/** Which copy of the vectorised loops runs. */
enum class SimdPath
{
    baseline, // 4 floats per vector, any x86-64 (or the compiler's own choice elsewhere)
    avx2      // 8 floats per vector with fused multiply-add
};

/** The widest path this processor can run; detected once. */
SimdPath bestSimdPath();

/** Width floats handled as one value; only ever a local of an inlined loop body, never passed by value. */
template <int Width>
struct FloatPack
{
#if TONESCRIBE_VECTOR_EXTENSIONS
    typedef float Native __attribute__ ((vector_size (Width * sizeof (float))));
#else
    struct Native
    {
        float lane[Width];

        Native& operator+= (const Native& other)
        {
            for (int i = 0; i < Width; ++i)
                lane[i] += other.lane[i];
            return *this;
        }

        Native operator* (float scale) const
        {
            Native result;
            for (int i = 0; i < Width; ++i)
                result.lane[i] = lane[i] * scale;
            return result;
        }

        Native operator* (const Native& other) const
        {
            Native result;
            for (int i = 0; i < Width; ++i)
                result.lane[i] = lane[i] * other.lane[i];
            return result;
        }
    };
#endif
};

template <int Width>
TONESCRIBE_ALWAYS_INLINE void loadPack (typename FloatPack<Width>::Native& pack, const float* source)
{
    std::memcpy (&pack, source, sizeof (pack));
}

template <int Width>
TONESCRIBE_ALWAYS_INLINE void storePack (float* destination, const typename FloatPack<Width>::Native& pack)
{
    std::memcpy (destination, &pack, sizeof (pack));
}
} // namespace tonescribe
