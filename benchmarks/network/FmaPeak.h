#pragma once

namespace tonescribe::benchmark
{
/** Multiply-adds per second one core sustains on independent register accumulators: 8-wide fused
    multiply-add when the processor has AVX2 + FMA, else 4-wide multiply then add. */
double measureMultiplyAddPeak (bool useAvx2);
} // namespace tonescribe::benchmark
