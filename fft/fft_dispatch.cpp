#include "fft/fft_dispatch.h"

#include "platform/cpu_features.h"
#include "platform/portable_math.h"

namespace quellix_fft {
namespace {

constexpr int kTurn = 1 << kMaxLog2;

// cos and sin of 2πm/16384 for the first quarter turn, m = 0 … 4096: every twiddle of every
// stage length is one of these turned by whole quarters, which is exact. CosSinOfTurn(2m, 2n)
// gives the bits of CosSinOfTurn(m, n), so the shorter stages' twiddles do not depend on the
// longest length.
class QuarterTurn {
 public:
  QuarterTurn() {
    for (int m = 0; m <= kTurn / 4; ++m) CosSinOfTurn(m, kTurn, &values[2 * m], &values[2 * m + 1]);
  }

  // cos and sin of 2πm/16384 for 0 <= m < 16384, the same bits as CosSinOfTurn(m, 16384): a
  // quarter turn takes (c, s) to (−s, c), and adding 0 keeps its exact zeros positive.
  void At(int m, double* c, double* s) const {
    double x = values[2 * (m % (kTurn / 4))], y = values[2 * (m % (kTurn / 4)) + 1];
    for (int q = m / (kTurn / 4); q > 0; --q) {
      const double turned = -y + 0.0;
      y = x;
      x = turned;
    }
    *c = x;
    *s = y;
  }

 private:
  double values[2 * (kTurn / 4 + 1)];
};

const QuarterTurn& FirstQuarterTurn() {
  static const QuarterTurn quarter;
  return quarter;
}

// Σ over L = 8 … 16384 of 3·(L/4) complex values, and over L = 16 … 16384 of 7·(L/8).
constexpr int kTwiddleValues =
    2 * 3 * ((2 << kMaxLog2) - 8) / 4 + 2 * 7 * ((2 << kMaxLog2) - 16) / 8;

template <typename T>
struct TwiddleStore {
  alignas(64) T values[kTwiddleValues];
  StageTwiddles<T> stages{};

  TwiddleStore() {
    const QuarterTurn& quarter = FirstQuarterTurn();
    T* next = values;
    for (int log2L = 3; log2L <= kMaxLog2; ++log2L) {
      for (int k = 1; k <= 3; ++k) stages.w4[log2L][k - 1] = Fill(next, quarter, log2L, k, 4);
      if (log2L < 4) continue;
      for (int k = 1; k <= 7; ++k) stages.w8[log2L][k - 1] = Fill(next, quarter, log2L, k, 8);
    }
  }

  // e^(−2πi·kp/L) for p < L/radix, from next onwards: the turn −kp/L is −kp·(16384/L)/16384
  // exactly, taken as the whole turn less that.
  static const T* Fill(T*& next, const QuarterTurn& quarter, int log2L, int k, int radix) {
    const T* first = next;
    const int L = 1 << log2L;
    for (int p = 0; p < L / radix; ++p) {
      double c, s;
      quarter.At((kTurn - k * p * (kTurn / L)) % kTurn, &c, &s);
      *next++ = static_cast<T>(c);
      *next++ = static_cast<T>(s);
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
