// Double-precision line transforms.
#include "fft/complex_fft.h"

#include "fft/fft_dispatch.h"

namespace {

constexpr int kMaxSize = 1 << quellix_fft::kMaxLog2;

int Log2OfSupportedSize(int32_t n) {
  if (n < 2 || n > kMaxSize || (n & (n - 1)) != 0) return -1;
  int log2n = 0;
  while ((1 << log2n) < n) ++log2n;
  return log2n;
}

// Sizes 2 and 4 need no twiddles; every output is formed from registers, so input and
// out may even be the same array.
void SmallTransform(int n, bool inverse, const double* x, double* out) {
  if (n == 2) {
    const double r0 = x[0], i0 = x[1], r1 = x[2], i1 = x[3];
    out[0] = r0 + r1;
    out[1] = i0 + i1;
    out[2] = r0 - r1;
    out[3] = i0 - i1;
    return;
  }
  const double ar = x[0] + x[4], ai = x[1] + x[5];  // x0 + x2
  const double br = x[0] - x[4], bi = x[1] - x[5];  // x0 − x2
  const double cr = x[2] + x[6], ci = x[3] + x[7];  // x1 + x3
  // ±i·(x1 − x3): the forward sign takes −i.
  const double s = inverse ? 1.0 : -1.0;
  const double dr = -s * (x[3] - x[7]), di = s * (x[2] - x[6]);
  out[0] = ar + cr;
  out[1] = ai + ci;
  out[2] = br + dr;
  out[3] = bi + di;
  out[4] = ar - cr;
  out[5] = ai - ci;
  out[6] = br - dr;
  out[7] = bi - di;
}

}  // namespace

uint32_t ComplexFftInto(int32_t n, int32_t direction, const double* input, double* out,
                        double* a, double* b) {
  const int log2n = Log2OfSupportedSize(n);
  if (log2n < 0) return 1;
  const bool inverse = direction >= 0;
  if (n <= 4) {
    SmallTransform(n, inverse, input, out);
    return 0;
  }
  const auto& twiddles = quellix_fft::DoubleStageTwiddles();
  if (quellix_fft::UseAvx2Kernels())
    quellix_fft::StockhamFftAvx2(input, out, log2n, inverse, 1.0, twiddles, a, b);
  else
    quellix_fft::StockhamFftSse2(input, out, log2n, inverse, 1.0, twiddles, a, b);
  return 0;
}

void TransformLineWith(bool forward, float* data, uint32_t n, double* work, double* out,
                       double* a, double* b) {
  // Short lines stay as they are and must not run the kernel on a work array that
  // was never filled; unsupported sizes would be refused by ComplexFftInto anyway.
  if (n < 4 || n > static_cast<uint32_t>(kMaxSize) || (n & (n - 1)) != 0) return;
  if (n == 4) {
    for (uint32_t i = 0; i < 2 * n; ++i) work[i] = data[i];
    ComplexFftInto(4, forward ? -1 : 1, work, out, a, b);
    for (uint32_t i = 0; i < 2 * n; ++i) data[i] = static_cast<float>(out[i]);
    return;
  }
  // Longer lines are widened as the first pass reads them and rounded back as the last
  // pass writes the output: the same numbers as ComplexFftInto of the widened line, without
  // two extra sweeps over memory (work is not needed).
  const int log2n = Log2OfSupportedSize(static_cast<int32_t>(n));
  const auto& twiddles = quellix_fft::DoubleStageTwiddles();
  if (quellix_fft::UseAvx2Kernels())
    quellix_fft::StockhamLineAvx2(data, out, data, log2n, !forward, twiddles, a, b);
  else
    quellix_fft::StockhamLineSse2(data, out, data, log2n, !forward, twiddles, a, b);
}
