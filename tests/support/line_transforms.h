// The one-line transforms with memory of their own, as tests and benchmarks call them: each is
// the module's transform of the same name with "Into" or "With", over a process-wide output
// and scratch. Not part of the module, whose passes bring memory of their own per thread.
#pragma once
#include <cstdint>

// The longest line the kernels take.
constexpr int32_t kLongestLine = 16384;

// Receives every ComplexFft result: kLongestLine complex doubles, real part first. Entries
// from n upward keep what they held.
extern double fftOutput[2 * kLongestLine];

// ComplexFftInto with fftOutput as `out`.
uint32_t ComplexFft(int32_t n, int32_t direction, const double* input);

// TransformLineWith with fftOutput as `out`.
void TransformLine(bool forward, float* data, uint32_t n, double* work);

// log2n = log2(n) rounded; cosTable[j] = cos(2πj/n) for j = 0 … n/4; returns 0. For n outside
// 8 … 16384 returns 1 with log2n 0 and writes no table entry.
int32_t PrepareFloatFft(int32_t* log2n, int32_t n, float* cosTable);

// FloatFftForwardWith and FloatFftInverseWith. The kernels take their twiddles from tables of
// their own, which hold every factor to float rounding; the quarter-wave table is not read.
void FloatFftForward(float* data, int32_t log2n, const float* cosTable);
void FloatFftInverse(float* data, int32_t log2n, const float* cosTable);
