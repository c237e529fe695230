// Double-precision complex transforms of one line, 2 to 16384 samples.
#pragma once
#include <cstdint>

// DFT of n complex doubles (real, imaginary pairs) into `out`, natural order, not normalised:
// direction < 0 uses e^(-2πi jk/n), otherwise e^(+2πi jk/n). Returns 0, or 1 without writing
// anything when n is not a power of two from 2 to 16384.
// TransformLineWith: in-place transform of n complex floats through ComplexFftInto, `work`
// holding at least n complex doubles; lines shorter than 4 and unsupported sizes are left
// unchanged, and `out` serves as scratch.
// The caller's memory serves, so that several threads can transform lines at once: `out`,
// scratchA and scratchB hold n complex doubles each, 64-byte aligned.
uint32_t ComplexFftInto(int32_t n, int32_t direction, const double* input, double* out,
                        double* scratchA, double* scratchB);
void TransformLineWith(bool forward, float* data, uint32_t n, double* work, double* out,
                       double* scratchA, double* scratchB);
