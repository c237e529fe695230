// Internal to the transform engine: the SIMD kernel sets behind the line transforms and
// the switch that picks one.
#pragma once

namespace quellix_fft {

constexpr int kMaxLog2 = 14;

// Twiddles of the stages of length L = 2^log2L, for every L from 8 (radix 4) or 16
// (radix 8) to 16384: w4[log2L][k − 1][2p], [2p + 1] = cos, sin of −2πkp/L for
// k = 1 … 3 and p < L/4; w8 the same for k = 1 … 7 and p < L/8.
template <typename T>
struct StageTwiddles {
  const T* w4[kMaxLog2 + 1][3];
  const T* w8[kMaxLog2 + 1][7];
};

// The tables, built on first use (the module is single-threaded).
const StageTwiddles<float>& FloatStageTwiddles();
const StageTwiddles<double>& DoubleStageTwiddles();

// Transform of 2^log2n interleaved complex values from `in` to `out` (which may be the
// same array), natural order, the inverse sign when `inverse`, every output multiplied by
// `scale`. scratchA and scratchB hold 2^log2n complex values each and must not overlap
// in or out; `out` also serves as scratch, so it may only equal `in` exactly. Size
// limits: the SSE2 kernels take log2n >= 3, the AVX2 float kernel log2n >= 4, the AVX2
// double kernel log2n >= 3.
void StockhamFftSse2(const float* in, float* out, int log2n, bool inverse, float scale,
                     const StageTwiddles<float>& twiddles, float* scratchA, float* scratchB);
void StockhamFftSse2(const double* in, double* out, int log2n, bool inverse, double scale,
                     const StageTwiddles<double>& twiddles, double* scratchA, double* scratchB);
void StockhamFftAvx2(const float* in, float* out, int log2n, bool inverse, float scale,
                     const StageTwiddles<float>& twiddles, float* scratchA, float* scratchB);
void StockhamFftAvx2(const double* in, double* out, int log2n, bool inverse, double scale,
                     const StageTwiddles<double>& twiddles, double* scratchA, double* scratchB);

// The double-precision transform of 2^log2n complex floats (log2n >= 3), widened as read:
// the result in `out` and rounded to float into `narrowed` (which may be `in`).
void StockhamLineSse2(const float* in, double* out, float* narrowed, int log2n, bool inverse,
                      const StageTwiddles<double>& twiddles, double* scratchA, double* scratchB);
void StockhamLineAvx2(const float* in, double* out, float* narrowed, int log2n, bool inverse,
                      const StageTwiddles<double>& twiddles, double* scratchA, double* scratchB);

// True when the AVX2+FMA kernels run: the processor has them and the baseline was not forced.
bool UseAvx2Kernels();

}  // namespace quellix_fft

// Tests run the SSE2 baseline on machines that have AVX2 by forcing it.
void ForceBaselineKernels(bool force);
