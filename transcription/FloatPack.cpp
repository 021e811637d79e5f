/*
 * Picks the AVX2 path only when the processor reports both AVX2 and FMA, and the baseline path
 * otherwise.
 */
#include "FloatPack.h"

namespace tonescribe
{
SimdPath bestSimdPath()
{
#if TONESCRIBE_AVX2_PATH
    static const SimdPath detected = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma") ? SimdPath::avx2 : SimdPath::baseline;
    }();
    return detected;
#else
    return SimdPath::baseline;
#endif
}
} // namespace tonescribe
