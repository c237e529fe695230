// Single-precision in-place line transforms.
#include "fft/float_fft.h"

#include <cmath>

#include "fft/fft_dispatch.h"

namespace {
constexpr int32_t kShortestLog2 = 3;   // 8 samples
constexpr int32_t kLongestLog2 = 13;  // 8192 samples: the kernels' scratch and twiddle tables
}  // namespace

int32_t PrepareFloatFft(int32_t* log2n, int32_t n, float* cosTable) {
  // The kernels know no other lengths; a table for one would only feed them a size they
  // cannot take (or overrun the caller's storage).
  if (n < (1 << kShortestLog2) || n > (1 << kLongestLog2)) {
    *log2n = 0;
    return 1;
  }
  *log2n = static_cast<int32_t>(std::log(static_cast<float>(n)) / std::log(2.0f) + 0.5f);
  for (int32_t j = 0; j <= n / 4; ++j)
    cosTable[j] = static_cast<float>(std::cos(j * 6.283185307179586 / n));
  return 0;
}

namespace {

constexpr int kMaxSize = 1 << quellix_fft::kMaxLog2;

alignas(64) float scratchA[2 * kMaxSize];
alignas(64) float scratchB[2 * kMaxSize];

void Transform(float* data, int32_t log2n, bool inverse, float scale, float* a, float* b) {
  // Below 8 samples the first pass has no butterflies to run; above 8192 the scratch lines
  // and twiddle tables end. Such a line is left as it is.
  if (log2n < kShortestLog2 || log2n > kLongestLog2) return;
  static_assert(kLongestLog2 <= quellix_fft::kMaxLog2);
  const auto& twiddles = quellix_fft::FloatStageTwiddles();
  // The AVX2 float kernel's first pass covers four butterflies at once: 16 samples.
  if (log2n >= 4 && quellix_fft::UseAvx2Kernels())
    quellix_fft::StockhamFftAvx2(data, data, log2n, inverse, scale, twiddles, a, b);
  else
    quellix_fft::StockhamFftSse2(data, data, log2n, inverse, scale, twiddles, a, b);
}

}  // namespace

// The kernels take their twiddles from tables of their own, which hold every factor to
// float rounding; the caller's quarter-wave table is therefore not read.
void FloatFftForward(float* data, int32_t log2n, const float* /*cosTable*/) {
  Transform(data, log2n, false, 1.0f, scratchA, scratchB);
}

void FloatFftInverse(float* data, int32_t log2n, const float* /*cosTable*/) {
  if (log2n < kShortestLog2 || log2n > kLongestLog2) return;  // before 1 << log2n is formed
  Transform(data, log2n, true, static_cast<float>(1.0 / (1 << log2n)), scratchA, scratchB);
}

void FloatFftForwardWith(float* data, int32_t log2n, float* a, float* b) {
  Transform(data, log2n, false, 1.0f, a, b);
}

void FloatFftInverseWith(float* data, int32_t log2n, float* a, float* b) {
  if (log2n < kShortestLog2 || log2n > kLongestLog2) return;
  Transform(data, log2n, true, static_cast<float>(1.0 / (1 << log2n)), a, b);
}
