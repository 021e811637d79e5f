#pragma once

#include "FloatPack.h"

namespace tonescribe
{
/** values[i] = 1 / (1 + e^(−values[i])) for count values, in place: the floats of the scalar
    1.0f / (1.0f + std::exp (-x)). The AVX2 path computes e^(−x) as the C library's expf does on
    processors with FMA (its table of 2^(i/32), its polynomial and the order of its fused operations,
    in double precision), so on glibc it gives the same floats, eight at a time; lanes whose |x| is
    beyond 88, where expf takes its special paths, go through std::exp itself. */
void sigmoidInPlace (float* values, int count, SimdPath path);
} // namespace tonescribe
