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

// The same with the caller's scratch in place of the module's own, so that several threads can
// transform lines at once: scratchA and scratchB hold 2^log2n complex floats each, 64-byte
// aligned. The numbers are those of the functions above.
void FloatFftForwardWith(float* data, int32_t log2n, float* scratchA, float* scratchB);
void FloatFftInverseWith(float* data, int32_t log2n, float* scratchA, float* scratchB);
