// Single-precision in-place line transforms.
#include "fft/float_fft.h"

#include <cmath>

#include "fft/fft_dispatch.h"

int32_t PrepareFloatFft(int32_t* log2n, int32_t n, float* cosTable) {
  *log2n = static_cast<int32_t>(std::log(static_cast<float>(n)) / std::log(2.0f) + 0.5f);
  for (int32_t j = 0; j <= n / 4; ++j)
    cosTable[j] = static_cast<float>(std::cos(j * 6.283185307179586 / n));
  return 0;
}

namespace {

constexpr int kMaxSize = 1 << quellix_fft::kMaxLog2;

// The kernels take their twiddles from tables of their own, which hold every factor to
// float rounding; the caller's quarter-wave table is therefore not read.
alignas(64) float scratchA[2 * kMaxSize];
alignas(64) float scratchB[2 * kMaxSize];

void Transform(float* data, int32_t log2n, bool inverse, float scale) {
  const auto& twiddles = quellix_fft::FloatStageTwiddles();
  // The AVX2 float kernel's first pass covers four butterflies at once: 16 samples.
  if (log2n >= 4 && quellix_fft::UseAvx2Kernels())
    quellix_fft::StockhamFftAvx2(data, data, log2n, inverse, scale, twiddles, scratchA, scratchB);
  else
    quellix_fft::StockhamFftSse2(data, data, log2n, inverse, scale, twiddles, scratchA, scratchB);
}

}  // namespace

void FloatFftForward(float* data, int32_t log2n, const float* /*cosTable*/) {
  Transform(data, log2n, false, 1.0f);
}

void FloatFftInverse(float* data, int32_t log2n, const float* /*cosTable*/) {
  Transform(data, log2n, true, static_cast<float>(1.0 / (1 << log2n)));
}
