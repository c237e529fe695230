// Double-precision complex transforms of one line, 2 to 8192 samples.
#pragma once
#include <cstdint>

// Receives every ComplexFft result: 8192 complex doubles, real part first.
// Entries from n upward keep what they held.
extern double fftOutput[2 * 8192];

// DFT of n complex doubles (real, imaginary pairs) into fftOutput, natural order, not
// normalised: direction < 0 uses e^(-2πi jk/n), otherwise e^(+2πi jk/n).
// Returns 0, or 1 without writing anything when n is not a power of two from 2 to 8192.
uint32_t ComplexFft(int32_t n, int32_t direction, const double* input);

// In-place transform of n complex floats through ComplexFft; `work` holds at least n
// complex doubles. Lines shorter than 4 and unsupported sizes are left unchanged.
void TransformLine(bool forward, float* data, uint32_t n, double* work);
