#include "fft/fft_dispatch.h"

#include <cmath>

#include "platform/cpu_features.h"

namespace quellix_fft {
namespace {

// Σ over L = 8 … 8192 of 3·(L/4) complex values, and over L = 16 … 8192 of 7·(L/8).
constexpr int kTwiddleValues =
    2 * 3 * ((2 << kMaxLog2) - 8) / 4 + 2 * 7 * ((2 << kMaxLog2) - 16) / 8;

template <typename T>
struct TwiddleStore {
  alignas(64) T values[kTwiddleValues];
  StageTwiddles<T> stages{};

  TwiddleStore() {
    T* next = values;
    for (int log2L = 3; log2L <= kMaxLog2; ++log2L) {
      for (int k = 1; k <= 3; ++k) stages.w4[log2L][k - 1] = Fill(next, log2L, k, 4);
      if (log2L < 4) continue;
      for (int k = 1; k <= 7; ++k) stages.w8[log2L][k - 1] = Fill(next, log2L, k, 8);
    }
  }

  // e^(−2πi·kp/L) for p < L/radix, from next onwards.
  static const T* Fill(T*& next, int log2L, int k, int radix) {
    const T* first = next;
    const int L = 1 << log2L;
    for (int p = 0; p < L / radix; ++p) {
      // kp < L: the angle stays in the first turn, so the double product is within
      // a rounding of the true angle.
      const double angle = -6.283185307179586476925 * (k * p) / L;
      *next++ = static_cast<T>(std::cos(angle));
      *next++ = static_cast<T>(std::sin(angle));
    }
    return first;
  }
};

bool forceBaseline = false;

bool ProcessorHasAvx2() { return ProcessorFeatures().avx2Fma; }

}  // namespace

const StageTwiddles<float>& FloatStageTwiddles() {
  static const TwiddleStore<float> store;
  return store.stages;
}

const StageTwiddles<double>& DoubleStageTwiddles() {
  static const TwiddleStore<double> store;
  return store.stages;
}

bool UseAvx2Kernels() { return !forceBaseline && ProcessorHasAvx2(); }

}  // namespace quellix_fft

void ForceBaselineKernels(bool force) { quellix_fft::forceBaseline = force; }
