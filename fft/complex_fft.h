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

// The same two with the caller's memory in place of fftOutput and the module's scratch, so that
// several threads can transform lines at once: `out`, scratchA and scratchB hold n complex
// doubles each, 64-byte aligned. The numbers are those of the functions above; ComplexFftInto
// leaves its result in `out`, TransformLineWith uses `out` as scratch.
uint32_t ComplexFftInto(int32_t n, int32_t direction, const double* input, double* out,
                        double* scratchA, double* scratchB);
void TransformLineWith(bool forward, float* data, uint32_t n, double* work, double* out,
                       double* scratchA, double* scratchB);
