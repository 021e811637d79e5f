#pragma once

namespace tonescribe::benchmark
{
/** Multiply-adds per second one core sustains on independent register accumulators: 8-wide fused
    multiply-add when the processor has AVX2 + FMA, else 4-wide multiply then add. */
double measureMultiplyAddPeak (bool useAvx2);

/** 8-bit multiply-adds per second one core sustains in the integer layers' step (u8 × s8 pairwise
    multiply-add, 16-bit pairwise add with ones, 32-bit add) on independent accumulators; 0 without AVX2. */
double measureInt8MultiplyAddPeak();
} // namespace tonescribe::benchmark
