// The row kernels of a separable blur, in its two rounding variants (separable_blur.cpp says
// which rounds how).
#pragma once

// Single-precision taps across a row: out[x] = sum over i < taps of src[x + i] * w[i], x < n.
void HorizontalTaps(const float* src, const float* w, int taps, float* out, int n);
// Single-precision taps down a column of rows: out[x] = sum over i < taps of w[i] * rows[i][x],
// for x from `from` to n.
void VerticalTaps(const float* const* rows, const float* w, int taps, float* out, int from, int n);

// Taps rounded per tap across a row of 21 taps: out[x] for x from `from` to `to`, from
// ext[x] … ext[x + 20] and the double weights w[0 … 20].
void BlurRowRoundedPerTap(const float* ext, const double* w, float* out, int from, int to);

// Restricts the blur to the SSE2 kernels every x86-64 processor has, instead of the AVX ones
// chosen when the processor offers them; the results are the same either way (for tests).
void UseBaselineBlurKernels(bool baselineOnly);
