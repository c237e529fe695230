// Double-precision line transforms.
#include "fft/complex_fft.h"

#include "fft/fft_dispatch.h"

double fftOutput[2 * 8192];

namespace {

constexpr int kMaxSize = 1 << quellix_fft::kMaxLog2;

int Log2OfSupportedSize(int32_t n) {
  if (n < 2 || n > kMaxSize || (n & (n - 1)) != 0) return -1;
  int log2n = 0;
  while ((1 << log2n) < n) ++log2n;
  return log2n;
}

// Sizes 2 and 4 need no twiddles; every output is formed from registers, so input and
// fftOutput may even be the same array.
void SmallTransform(int n, bool inverse, const double* x) {
  if (n == 2) {
    const double r0 = x[0], i0 = x[1], r1 = x[2], i1 = x[3];
    fftOutput[0] = r0 + r1;
    fftOutput[1] = i0 + i1;
    fftOutput[2] = r0 - r1;
    fftOutput[3] = i0 - i1;
    return;
  }
  const double ar = x[0] + x[4], ai = x[1] + x[5];  // x0 + x2
  const double br = x[0] - x[4], bi = x[1] - x[5];  // x0 − x2
  const double cr = x[2] + x[6], ci = x[3] + x[7];  // x1 + x3
  // ±i·(x1 − x3): the forward sign takes −i.
  const double s = inverse ? 1.0 : -1.0;
  const double dr = -s * (x[3] - x[7]), di = s * (x[2] - x[6]);
  fftOutput[0] = ar + cr;
  fftOutput[1] = ai + ci;
  fftOutput[2] = br + dr;
  fftOutput[3] = bi + di;
  fftOutput[4] = ar - cr;
  fftOutput[5] = ai - ci;
  fftOutput[6] = br - dr;
  fftOutput[7] = bi - di;
}

// The passes alternate between these and fftOutput, so the input is only read.
alignas(64) double scratchA[2 * kMaxSize];
alignas(64) double scratchB[2 * kMaxSize];

}  // namespace

uint32_t ComplexFft(int32_t n, int32_t direction, const double* input) {
  const int log2n = Log2OfSupportedSize(n);
  if (log2n < 0) return 1;
  const bool inverse = direction >= 0;
  if (n <= 4) {
    SmallTransform(n, inverse, input);
    return 0;
  }
  const auto& twiddles = quellix_fft::DoubleStageTwiddles();
  if (quellix_fft::UseAvx2Kernels())
    quellix_fft::StockhamFftAvx2(input, fftOutput, log2n, inverse, 1.0, twiddles, scratchA,
                                 scratchB);
  else
    quellix_fft::StockhamFftSse2(input, fftOutput, log2n, inverse, 1.0, twiddles, scratchA,
                                 scratchB);
  return 0;
}

void TransformLine(bool forward, float* data, uint32_t n, double* work) {
  // Short lines stay as they are and must not run the kernel on a work array that
  // was never filled; unsupported sizes would be refused by ComplexFft anyway.
  if (n < 4 || n > static_cast<uint32_t>(kMaxSize) || (n & (n - 1)) != 0) return;
  if (n == 4) {
    for (uint32_t i = 0; i < 2 * n; ++i) work[i] = data[i];
    ComplexFft(4, forward ? -1 : 1, work);
    for (uint32_t i = 0; i < 2 * n; ++i) data[i] = static_cast<float>(fftOutput[i]);
    return;
  }
  // Longer lines are widened as the first pass reads them and rounded back as the last
  // pass writes fftOutput: the same numbers as ComplexFft of the widened line, without
  // two extra sweeps over memory (work is not needed).
  const int log2n = Log2OfSupportedSize(static_cast<int32_t>(n));
  const auto& twiddles = quellix_fft::DoubleStageTwiddles();
  if (quellix_fft::UseAvx2Kernels())
    quellix_fft::StockhamLineAvx2(data, fftOutput, data, log2n, !forward, twiddles, scratchA,
                                  scratchB);
  else
    quellix_fft::StockhamLineSse2(data, fftOutput, data, log2n, !forward, twiddles, scratchA,
                                  scratchB);
}
