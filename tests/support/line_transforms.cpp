#include "line_transforms.h"

#include <cmath>

#include "fft/complex_fft.h"
#include "fft/float_fft.h"

double fftOutput[2 * kLongestLine];

namespace {

constexpr int32_t kLongest = kLongestLine;

// The passes alternate between these and the output, so the input is only read.
alignas(64) double doubleA[2 * kLongest];
alignas(64) double doubleB[2 * kLongest];
alignas(64) float floatA[2 * kLongest];
alignas(64) float floatB[2 * kLongest];

}  // namespace

uint32_t ComplexFft(int32_t n, int32_t direction, const double* input) {
  return ComplexFftInto(n, direction, input, fftOutput, doubleA, doubleB);
}

void TransformLine(bool forward, float* data, uint32_t n, double* work) {
  TransformLineWith(forward, data, n, work, fftOutput, doubleA, doubleB);
}

int32_t PrepareFloatFft(int32_t* log2n, int32_t n, float* cosTable) {
  // The kernels know no other lengths; a table for one would only feed them a size they
  // cannot take (or overrun the caller's storage).
  if (n < 8 || n > kLongest) {
    *log2n = 0;
    return 1;
  }
  *log2n = static_cast<int32_t>(std::log(static_cast<float>(n)) / std::log(2.0f) + 0.5f);
  for (int32_t j = 0; j <= n / 4; ++j)
    cosTable[j] = static_cast<float>(std::cos(j * 6.283185307179586 / n));
  return 0;
}

void FloatFftForward(float* data, int32_t log2n, const float* /*cosTable*/) {
  FloatFftForwardWith(data, log2n, floatA, floatB);
}

void FloatFftInverse(float* data, int32_t log2n, const float* /*cosTable*/) {
  FloatFftInverseWith(data, log2n, floatA, floatB);
}
