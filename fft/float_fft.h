// Single-precision in-place transforms of one line of complex floats, 8 to 16384 samples.
#pragma once
#include <cstdint>

// Forward DFT (e^(-2πi jk/n)), not normalised, natural order; the inverse (e^(+2πi jk/n))
// divided by n. A log2n outside 3 … 14 leaves the line as it is (both kernels). The caller's
// scratch serves, so that several threads can transform lines at once: scratchA and scratchB
// hold 2^log2n complex floats each, 64-byte aligned.
void FloatFftForwardWith(float* data, int32_t log2n, float* scratchA, float* scratchB);
void FloatFftInverseWith(float* data, int32_t log2n, float* scratchA, float* scratchB);
