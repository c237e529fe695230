// Single-precision in-place transforms of one line of complex floats, 8 to 8192 samples.
#pragma once
#include <cstdint>

// log2n = log2(n) rounded; cosTable[j] = cos(2πj/n) for j = 0 … n/4; returns 0. For n outside
// 8 … 8192 returns 1 with log2n 0 and writes no table entry.
int32_t PrepareFloatFft(int32_t* log2n, int32_t n, float* cosTable);

// Forward DFT (e^(-2πi jk/n)), not normalised, natural order. A log2n outside 3 … 13 leaves
// the line as it is (both kernels).
void FloatFftForward(float* data, int32_t log2n, const float* cosTable);
// Inverse DFT (e^(+2πi jk/n)) divided by n.
void FloatFftInverse(float* data, int32_t log2n, const float* cosTable);
