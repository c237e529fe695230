// Single-precision in-place transforms of one line of complex floats, 8 to 8192 samples.
#pragma once
#include <cstdint>

// log2n = log2(n) rounded; cosTable[j] = cos(2πj/n) for j = 0 … n/4. Always returns 0.
int32_t PrepareFloatFft(int32_t* log2n, int32_t n, float* cosTable);

// Forward DFT (e^(-2πi jk/n)), not normalised, natural order.
void FloatFftForward(float* data, int32_t log2n, const float* cosTable);
// Inverse DFT (e^(+2πi jk/n)) divided by n.
void FloatFftInverse(float* data, int32_t log2n, const float* cosTable);
