// The kernels' twiddle tables hold e^(−2πi·kp/L) at its exact angle: the values of the
// portable routine for the turn −kp/L, rounded to the table's precision, bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "fft/fft_dispatch.h"
#include "platform/portable_math.h"

namespace {

template <typename T>
void ExpectExactTwiddles(const quellix_fft::StageTwiddles<T>& tables) {
  for (int log2L = 3; log2L <= quellix_fft::kMaxLog2; ++log2L) {
    const int L = 1 << log2L;
    for (int radix : {4, 8}) {
      if (radix == 8 && log2L < 4) continue;
      for (int k = 1; k < radix; ++k) {
        const T* w = radix == 4 ? tables.w4[log2L][k - 1] : tables.w8[log2L][k - 1];
        for (int p = 0; p < L / radix; ++p) {
          double c, s;
          CosSinOfTurn(-int64_t(k) * p, L, &c, &s);
          const T expected[2] = {static_cast<T>(c), static_cast<T>(s)};
          ASSERT_EQ(std::memcmp(w + 2 * p, expected, sizeof expected), 0)
              << "L " << L << " radix " << radix << " k " << k << " p " << p << ": " << w[2 * p]
              << ", " << w[2 * p + 1] << " for " << c << ", " << s;
        }
      }
    }
  }
}

TEST(Twiddles, DoubleTablesAreTheExactAngles) { ExpectExactTwiddles(quellix_fft::DoubleStageTwiddles()); }

TEST(Twiddles, FloatTablesAreTheExactAnglesRounded) { ExpectExactTwiddles(quellix_fft::FloatStageTwiddles()); }

}  // namespace
