// Single-precision in-place line transforms.
#include "fft/float_fft.h"

#include "fft/fft_dispatch.h"

namespace {

constexpr int32_t kShortestLog2 = 3;   // 8 samples
constexpr int32_t kLongestLog2 = 14;  // 16384 samples: the kernels' scratch and twiddle tables

void Transform(float* data, int32_t log2n, bool inverse, float scale, float* a, float* b) {
  // Below 8 samples the first pass has no butterflies to run; above 16384 the scratch lines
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

void FloatFftForwardWith(float* data, int32_t log2n, float* a, float* b) {
  Transform(data, log2n, false, 1.0f, a, b);
}

void FloatFftInverseWith(float* data, int32_t log2n, float* a, float* b) {
  if (log2n < kShortestLog2 || log2n > kLongestLog2) return;
  Transform(data, log2n, true, static_cast<float>(1.0 / (1 << log2n)), a, b);
}
