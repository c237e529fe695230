// One-dimensional kernels: exact cases and accuracy against FFTW, under the dispatched
// SIMD kernels and under the forced SSE2 baseline.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fft/complex_fft.h"
#include "fft/fft_dispatch.h"
#include "fft/float_fft.h"
#include "line_transforms.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Both ends are included, so 2 and 4096 give twelve sizes. The start has to be a power of two
// itself, and positive: doubling 0 would never end the loop.
std::vector<int> PowersOfTwo(int from, int to) {
  std::vector<int> sizes;
  for (int n = from; n <= to; n *= 2) sizes.push_back(n);
  return sizes;
}

// Rounds up for other values, 1000 giving 10 like 1024, but the callers pass powers of two, where
// it is exact.
int Log2(int n) {
  int log2n = 0;
  while ((1 << log2n) < n) ++log2n;
  return log2n;
}

// A line is n complex values stored as 2n numbers, real part first. The draws are made in double
// for both types, so equal seeds give the same line up to rounding, and a failure can be repeated.
template <typename T>
std::vector<T> RandomLine(int n, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<T> line(2 * n);
  for (T& v : line) v = static_cast<T>(uniform(generator));
  return line;
}

// Exact-as-can-be reference: FFTW in double precision, e^(sign·2πi jk/n), unnormalised.
std::vector<double> ReferenceDft(const std::vector<double>& input, int n, int sign) {
  std::vector<double> in = input;
  std::vector<double> out(2 * n);
  // The casts work because fftw_complex is a pair of doubles, the same layout as the interleaved
  // line. FFTW_ESTIMATE matters: planning with FFTW_MEASURE would overwrite the input, which is
  // filled in before the plan is made.
  fftw_plan plan = fftw_plan_dft_1d(n, reinterpret_cast<fftw_complex*>(in.data()),
                                    reinterpret_cast<fftw_complex*>(out.data()),
                                    sign < 0 ? FFTW_FORWARD : FFTW_BACKWARD, FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  return out;
}

// Runs in place in single precision. The result is widened to double only so that MeasureError can
// compare it; its error is the yardstick for the float kernels.
std::vector<double> FftwfDft(const std::vector<float>& input, int n, int sign) {
  std::vector<float> line = input;
  fftwf_plan plan = fftwf_plan_dft_1d(n, reinterpret_cast<fftwf_complex*>(line.data()),
                                      reinterpret_cast<fftwf_complex*>(line.data()),
                                      sign < 0 ? FFTW_FORWARD : FFTW_BACKWARD, FFTW_ESTIMATE);
  fftwf_execute(plan);
  fftwf_destroy_plan(plan);
  return std::vector<double>(line.begin(), line.end());
}

struct ErrorMeasure {
  double relativeRms;  // ‖X − ref‖₂ / ‖ref‖₂
  double relativeMax;  // max |X_k − ref_k| / RMS |ref_k|
};

// The scale multiplies the reference, not the result, because FFTW doesn't normalise: a kernel
// that divides by n is compared with 1/n times the reference. The reference must not be all zero,
// since both measures divide by its size.
template <typename T>
ErrorMeasure MeasureError(const T* result, const std::vector<double>& reference, double scale) {
  const std::size_t count = reference.size();
  double errorSquares = 0.0, referenceSquares = 0.0, worst = 0.0;
  for (std::size_t i = 0; i + 1 < count; i += 2) {
    const double dr = result[i] - scale * reference[i];
    const double di = result[i + 1] - scale * reference[i + 1];
    const double e2 = dr * dr + di * di;
    errorSquares += e2;
    referenceSquares +=
        scale * scale * (reference[i] * reference[i] + reference[i + 1] * reference[i + 1]);
    // The worst error is the magnitude of the complex difference, so real and imaginary errors
    // count together. It is set against the RMS over count / 2 coefficients, which keeps a
    // coefficient near zero from blowing up the ratio.
    worst = std::max(worst, std::sqrt(e2));
  }
  const double rms = std::sqrt(referenceSquares / (count / 2));
  return {std::sqrt(errorSquares / referenceSquares), worst / rms};
}

// Runs each case under the SIMD kernels the processor selects and under the baseline.
class FftKernels : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ForceBaselineKernels(GetParam()); }
  // The choice of kernels outlives a test, so it is put back here; otherwise the plain TEST cases
  // could run on the baseline, depending on the order.
  void TearDown() override { ForceBaselineKernels(false); }
};

INSTANTIATE_TEST_SUITE_P(Paths, FftKernels, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Baseline" : "Dispatched");
                         });

// Otherwise the "Dispatched" cases would quietly test the baseline a second time.
TEST_P(FftKernels, ProcessorWithAvx2RunsTheAvx2KernelsUnlessForced) {
  __builtin_cpu_init();
  // AVX2 alone isn't enough: the kernels are expected only where FMA is there too. On a processor
  // without both, the two parameter values expect the same answer, false.
  const bool hasAvx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  EXPECT_EQ(quellix_fft::UseAvx2Kernels(), hasAvx2 && !GetParam());
}

TEST_P(FftKernels, ImpulseAtOneGivesPowersOfTheRootOfUnity) {
  for (int direction : {-1, 1}) {
    double x[16] = {};
    x[2] = 1.0;  // x[1] = 1 + 0i
    // With a single 1 at index 1 the sum has one term, so output k is e^(direction * 2 * pi * i *
    // k / 8). For direction -1 and k = 2 that is -i, which a swapped sign would turn into i.
    ASSERT_EQ(ComplexFft(8, direction, x), 0u);
    for (int k = 0; k < 8; ++k) {
      const double angle = direction * 2.0 * kPi * k / 8;
      EXPECT_NEAR(fftOutput[2 * k], std::cos(angle), 1e-15)
          << "direction " << direction << " k " << k;
      EXPECT_NEAR(fftOutput[2 * k + 1], std::sin(angle), 1e-15)
          << "direction " << direction << " k " << k;
    }
  }
}

// The sum is 1.75 + 1i and the difference 1.25 - 5i. All these values are exact in binary, so the
// comparison needs no tolerance. The only twiddle factor is 1 or -1, so the direction can't
// matter.
TEST_P(FftKernels, SizeTwoIsSumAndDifferenceInBothSigns) {
  const double x[4] = {1.5, -2.0, 0.25, 3.0};
  for (int direction : {-1, 0, 1}) {
    ASSERT_EQ(ComplexFft(2, direction, x), 0u);
    EXPECT_EQ(fftOutput[0], 1.75);
    EXPECT_EQ(fftOutput[1], 1.0);
    EXPECT_EQ(fftOutput[2], 1.25);
    EXPECT_EQ(fftOutput[3], -5.0);
  }
}

TEST_P(FftKernels, ConstantLineGoesToZeroFrequencyInEveryKernel) {
  const double c = 0.75, ci = -0.5;
  for (int n : PowersOfTwo(2, kLongestLine)) {
    SCOPED_TRACE("n = " + std::to_string(n));
    std::vector<double> line(2 * n);
    for (int j = 0; j < n; ++j) line[2 * j] = c, line[2 * j + 1] = ci;
    for (int direction : {-1, 1}) {
      ASSERT_EQ(ComplexFft(n, direction, line.data()), 0u);
      // ComplexFft doesn't divide by n in either direction, so entry 0 grows with the length, to
      // 16 * 0.75 = 12 for n = 16, and the tolerance grows with it.
      EXPECT_NEAR(fftOutput[0], n * c, 1e-12 * n);
      EXPECT_NEAR(fftOutput[1], n * ci, 1e-12 * n);
      double worst = 0.0;
      for (int k = 2; k < 2 * n; ++k) worst = std::max(worst, std::fabs(fftOutput[k]));
      EXPECT_LT(worst, 1e-12 * n) << "direction " << direction;
    }
    // The float kernels start at length 8; the shorter lines are checked in double only.
    if (n < 8) continue;
    // The float kernels share a table of a quarter wave, n / 4 + 1 entries with both ends
    // included. PrepareFloatFft has to fill it, and set log2n, before either transform runs.
    std::vector<float> table(n / 4 + 1);
    int32_t log2n = 0;
    PrepareFloatFft(&log2n, n, table.data());
    std::vector<float> forward(2 * n), inverse(2 * n);
    for (int j = 0; j < n; ++j) {
      forward[2 * j] = inverse[2 * j] = static_cast<float>(c);
      forward[2 * j + 1] = inverse[2 * j + 1] = static_cast<float>(ci);
    }
    FloatFftForward(forward.data(), log2n, table.data());
    FloatFftInverse(inverse.data(), log2n, table.data());
    EXPECT_NEAR(forward[0], n * c, 1e-6 * n);
    EXPECT_NEAR(forward[1], n * ci, 1e-6 * n);
    // Unlike ComplexFft, the float inverse divides by n, so the constant itself comes back and the
    // tolerance doesn't grow with the length.
    EXPECT_NEAR(inverse[0], c, 1e-6);
    EXPECT_NEAR(inverse[1], ci, 1e-6);
    double worstForward = 0.0, worstInverse = 0.0;
    for (int k = 2; k < 2 * n; ++k) {
      worstForward = std::max(worstForward, std::fabs(static_cast<double>(forward[k])));
      worstInverse = std::max(worstInverse, std::fabs(static_cast<double>(inverse[k])));
    }
    EXPECT_LT(worstForward, 1e-6 * n);
    EXPECT_LT(worstInverse, 1e-6);
  }
}

TEST_P(FftKernels, UnsupportedSizesReturnOneAndWriteNothing) {
  const std::vector<double> input = RandomLine<double>(kLongestLine, 7);
  // Besides odd, zero and negative lengths there are near misses: 24576 is 3 * 8192, 16383 is one
  // short of a power of two, and 32768 is a power of two but too long. The smallest int32 has a
  // single bit set, so a bit test for powers of two alone would let it through.
  for (int n : {1, 3, 96, 0, -4, 32768, 16383, 24576, std::numeric_limits<int32_t>::min()}) {
    // Each entry gets its own value, so a shifted or partly copied output would be noticed as well
    // as an overwritten one.
    for (int i = 0; i < 2 * kLongestLine; ++i) fftOutput[i] = 1000.0 + i;
    std::vector<double> copy = input;
    EXPECT_EQ(ComplexFft(n, -1, copy.data()), 1u) << "n = " << n;
    EXPECT_EQ(ComplexFft(n, 1, copy.data()), 1u) << "n = " << n;
    bool untouched = true;
    for (int i = 0; i < 2 * kLongestLine; ++i) untouched = untouched && fftOutput[i] == 1000.0 + i;
    EXPECT_TRUE(untouched) << "n = " << n;
    EXPECT_EQ(copy, input);
  }
}

// fftOutput is one shared array for all lengths, and a transform of n values may write only its
// first 2n numbers. The rest is checked up to the end of the array for a different fill per entry.
TEST_P(FftKernels, EntriesFromNUpAndTheInputStayAsTheyWere) {
  for (int n : PowersOfTwo(2, 4096)) {
    for (int i = 0; i < 2 * kLongestLine; ++i) fftOutput[i] = -7.0 - i;
    const std::vector<double> input = RandomLine<double>(n, n);
    std::vector<double> copy = input;
    ASSERT_EQ(ComplexFft(n, -1, copy.data()), 0u);
    EXPECT_EQ(copy, input) << "n = " << n;
    bool untouched = true;
    for (int i = 2 * n; i < 2 * kLongestLine; ++i) untouched = untouched && fftOutput[i] == -7.0 - i;
    EXPECT_TRUE(untouched) << "n = " << n;
  }
}

// Only the sign of the direction counts, and 0 goes with the positive ones. The results have to be
// equal bit for bit, since the same kernel should run on the same input.
TEST_P(FftKernels, DirectionZeroIsTheInverseSign) {
  for (int n : PowersOfTwo(2, kLongestLine)) {
    const std::vector<double> input = RandomLine<double>(n, 3);
    ASSERT_EQ(ComplexFft(n, 1, input.data()), 0u);
    // A copy is needed because the next ComplexFft call writes over fftOutput.
    const std::vector<double> plus(fftOutput, fftOutput + 2 * n);
    ASSERT_EQ(ComplexFft(n, 0, input.data()), 0u);
    EXPECT_EQ(std::vector<double>(fftOutput, fftOutput + 2 * n), plus) << "n = " << n;
    ASSERT_EQ(ComplexFft(n, 12345, input.data()), 0u);
    EXPECT_EQ(std::vector<double>(fftOutput, fftOutput + 2 * n), plus) << "n = " << n;
    ASSERT_EQ(ComplexFft(n, -12345, input.data()), 0u);
    const std::vector<double> farMinus(fftOutput, fftOutput + 2 * n);
    ASSERT_EQ(ComplexFft(n, -1, input.data()), 0u);
    EXPECT_EQ(std::vector<double>(fftOutput, fftOutput + 2 * n), farMinus) << "n = " << n;
  }
}

// Relative RMS error within a few ε·log2 n of FFTW in double precision, and no single
// coefficient off by more than a small multiple of that.
TEST_P(FftKernels, DoubleKernelsMatchFftwAtEverySize) {
  const double eps = std::numeric_limits<double>::epsilon();
  for (int n : PowersOfTwo(2, kLongestLine)) {
    for (int direction : {-1, 1}) {
      SCOPED_TRACE("n = " + std::to_string(n) + " direction " + std::to_string(direction));
      const std::vector<double> input = RandomLine<double>(n, 100 + n + direction);
      const std::vector<double> reference = ReferenceDft(input, n, direction);
      ASSERT_EQ(ComplexFft(n, direction, input.data()), 0u);
      const ErrorMeasure error = MeasureError(fftOutput, reference, 1.0);
      // For n = 1024 the bound is 2 * 2.2e-16 * 10, about 4.4e-15. Rounding errors gather over the
      // log2 n passes, so the bound follows them rather than n.
      EXPECT_LT(error.relativeRms, 2.0 * eps * Log2(n));
      EXPECT_LT(error.relativeMax, 8.0 * eps * Log2(n));
    }
  }
}

// The float kernels against the double-precision reference, and against fftwf's own
// error on the same input so that the bound tracks what single precision can give.
TEST_P(FftKernels, FloatKernelsMatchFftwAtEverySize) {
  const double eps = std::numeric_limits<float>::epsilon();
  for (int n : PowersOfTwo(8, kLongestLine)) {
    std::vector<float> table(n / 4 + 1);
    int32_t log2n = 0;
    PrepareFloatFft(&log2n, n, table.data());
    ASSERT_EQ(log2n, Log2(n));
    for (int direction : {-1, 1}) {
      SCOPED_TRACE("n = " + std::to_string(n) + " direction " + std::to_string(direction));
      const std::vector<float> input = RandomLine<float>(n, 200 + n + direction);
      const std::vector<double> reference =
          ReferenceDft(std::vector<double>(input.begin(), input.end()), n, direction);
      std::vector<float> line = input;
      // The float inverse is normalised and the FFTW reference isn't, so the reference is divided
      // by n for that direction only.
      const double scale = direction < 0 ? 1.0 : 1.0 / n;
      if (direction < 0)
        FloatFftForward(line.data(), log2n, table.data());
      else
        FloatFftInverse(line.data(), log2n, table.data());
      const ErrorMeasure error = MeasureError(line.data(), reference, scale);
      const std::vector<double> fftwf = FftwfDft(input, n, direction);
      // FFTW leaves out the factor 1/n in single precision too, so the scale is 1 in both
      // directions here.
      const ErrorMeasure fftwfError = MeasureError(fftwf.data(), reference, 1.0);
      EXPECT_LT(error.relativeRms, 1.0 * eps * Log2(n));
      EXPECT_LT(error.relativeMax, 5.0 * eps * Log2(n));
      // Half an epsilon is added because fftwf can be nearly exact on a short line, where twice
      // its error would leave almost no room.
      EXPECT_LT(error.relativeRms, 2.0 * fftwfError.relativeRms + 0.5 * eps);
    }
  }
}

TEST_P(FftKernels, FloatKernelsStayWithinTheLineAndTakeUnalignedLines) {
  for (int n : PowersOfTwo(8, kLongestLine)) {
    std::vector<float> table(n / 4 + 1);
    int32_t log2n = 0;
    PrepareFloatFft(&log2n, n, table.data());
    const std::vector<float> input = RandomLine<float>(n, 5);
    // One complex value before and after the line as guards, and a line that starts
    // 8 bytes past any 16- or 32-byte boundary.
    std::vector<float> storage(2 * n + 8, 42.0f);
    // Two floats in is one complex value. For n = 8 the storage has 24 floats: the line takes 2 to
    // 17, and the guards checked are 0, 1, 18, 19 and 23.
    float* line = storage.data() + 2;
    std::memcpy(line, input.data(), sizeof(float) * 2 * n);
    FloatFftForward(line, log2n, table.data());
    FloatFftInverse(line, log2n, table.data());
    for (int i : {0, 1, 2 * n + 2, 2 * n + 3, 2 * n + 7}) EXPECT_EQ(storage[i], 42.0f) << "n " << n;
    double worst = 0.0;
    // The forward pass doesn't scale and the inverse divides by n, so the pair has to give back
    // the input, which also shows that unaligned lines are transformed correctly.
    for (int i = 0; i < 2 * n; ++i) worst = std::max(worst, std::fabs(double(line[i]) - input[i]));
    EXPECT_LT(worst, 1e-5) << "n = " << n;
  }
}

TEST_P(FftKernels, DoubleForwardThenInverseGivesNTimesTheInput) {
  for (int n : {8, 1024, 8192, 16384}) {
    const std::vector<double> input = RandomLine<double>(n, 11);
    ASSERT_EQ(ComplexFft(n, -1, input.data()), 0u);
    // The spectrum is taken out of fftOutput first; passed directly, the second transform would
    // read its input from the array it writes.
    const std::vector<double> spectrum(fftOutput, fftOutput + 2 * n);
    ASSERT_EQ(ComplexFft(n, 1, spectrum.data()), 0u);
    double worst = 0.0;
    for (int i = 0; i < 2 * n; ++i) worst = std::max(worst, std::fabs(fftOutput[i] - n * input[i]));
    EXPECT_LT(worst, 1e-13 * n) << "n = " << n;
  }
}

TEST_P(FftKernels, TransformLineIsComplexFftRoundedToFloat) {
  for (int n : PowersOfTwo(4, kLongestLine)) {
    for (bool forward : {true, false}) {
      const std::vector<float> input = RandomLine<float>(n, 17);
      std::vector<float> line = input;
      std::vector<double> work(2 * n);
      // The fill of -1 marks the entries that TransformLine must leave alone, those from 2n up.
      for (int i = 0; i < 2 * kLongestLine; ++i) fftOutput[i] = -1.0;
      TransformLine(forward, line.data(), static_cast<uint32_t>(n), work.data());
      // fftOutput holds the double-precision result, as after ComplexFft itself.
      const std::vector<double> left(fftOutput, fftOutput + 2 * kLongestLine);
      const std::vector<double> widened(input.begin(), input.end());
      // This call replaces the first 2n entries with the direct result, so what TransformLine left
      // there had to be saved before. The line is then compared with the direct result rounded to
      // float, and the saved entries with it in full precision.
      ASSERT_EQ(ComplexFft(n, forward ? -1 : 1, widened.data()), 0u);
      bool same = true;
      for (int i = 0; i < 2 * n; ++i) same = same && line[i] == static_cast<float>(fftOutput[i]);
      EXPECT_TRUE(same) << "n = " << n << (forward ? " forward" : " inverse");
      EXPECT_TRUE(std::equal(left.begin(), left.begin() + 2 * n, fftOutput)) << "n = " << n;
      EXPECT_TRUE(std::all_of(left.begin() + 2 * n, left.end(), [](double v) { return v == -1.0; }))
          << "n = " << n;
    }
  }
}

// TransformLine starts at length 4, so 2 is left alone here although ComplexFft accepts it.
// Neither the line nor the first entries of fftOutput may change, in either direction.
TEST(TransformLine, ShortAndUnsupportedLinesAreLeftUnchanged) {
  for (uint32_t n : {0u, 1u, 2u, 3u, 96u, 32768u}) {
    // At least one complex value is allocated, so that n = 0 still passes real pointers and a
    // stray write to the first value would be seen.
    const std::vector<float> input = RandomLine<float>(static_cast<int>(std::max(n, 1u)), 23);
    std::vector<float> line = input;
    std::vector<double> work(2 * std::max(n, 1u), 99.0);
    for (int i = 0; i < 8; ++i) fftOutput[i] = 5.0 + i;
    TransformLine(true, line.data(), n, work.data());
    TransformLine(false, line.data(), n, work.data());
    EXPECT_EQ(line, input) << "n = " << n;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(fftOutput[i], 5.0 + i) << "n = " << n;
  }
}

TEST_P(FftKernels, FloatForwardThenInverseGivesTheInput) {
  const int n = 1024;
  std::vector<float> table(n / 4 + 1);
  int32_t log2n = 0;
  PrepareFloatFft(&log2n, n, table.data());
  const std::vector<float> input = RandomLine<float>(n, 29);
  std::vector<float> line = input;
  FloatFftForward(line.data(), log2n, table.data());
  FloatFftInverse(line.data(), log2n, table.data());
  const ErrorMeasure error =
      MeasureError(line.data(), std::vector<double>(input.begin(), input.end()), 1.0);
  // Two transforms of 10 passes each are allowed twice the error bound of one.
  EXPECT_LT(error.relativeRms, 2.0 * std::numeric_limits<float>::epsilon() * log2n);
}

TEST(PrepareFloatFft, QuarterWaveTableFor1024) {
  std::vector<float> table(300, -3.0f);
  int32_t log2n = -1;
  EXPECT_EQ(PrepareFloatFft(&log2n, 1024, table.data()), 0);
  EXPECT_EQ(log2n, 10);
  EXPECT_EQ(table[0], 1.0f);
  // The cosine of the double nearest to pi / 2 is about 6e-17, not 0, and the table is expected to
  // keep that value. Entry 256 is the last, so 257 must still hold the fill.
  EXPECT_EQ(table[256], static_cast<float>(std::cos(kPi / 2)));
  EXPECT_EQ(table[257], -3.0f);
}

// Entry j is cos(2 * pi * j / n), worked out in double and rounded once. The comparison is exact,
// so a table built by a recurrence in float would fail. The extra element at the end catches a
// write past n / 4.
TEST(PrepareFloatFft, EveryEntryIsTheRoundedDoubleCosine) {
  for (int n : PowersOfTwo(8, kLongestLine)) {
    std::vector<float> table(n / 4 + 2, -3.0f);
    int32_t log2n = -1;
    PrepareFloatFft(&log2n, n, table.data());
    EXPECT_EQ(log2n, Log2(n));
    for (int j = 0; j <= n / 4; ++j)
      ASSERT_EQ(table[j], static_cast<float>(std::cos(j * 6.283185307179586 / n))) << n << " " << j;
    EXPECT_EQ(table[n / 4 + 1], -3.0f);
  }
}

// Lengths the single-precision kernels cannot take are refused: the table is not written and
// the line is left as it was (no pass of a size below 8, no table beyond 16384).
TEST(FloatFftSizes, LengthsOutsideEightTo16384AreRefused) {
  for (int n : {-4, 0, 1, 2, 4, 7, 16385, 32768, 1 << 20}) {
    // Eight entries are far fewer than a length of 32768 would need, so the refusal has to come
    // before the first write.
    std::vector<float> table(8, -3.0f);
    int32_t log2n = -1;
    EXPECT_EQ(PrepareFloatFft(&log2n, n, table.data()), 1) << n;
    // A refused length sets log2n to 0, which the transforms refuse in turn, so a caller that
    // ignores the return value still gets its line back unchanged.
    EXPECT_EQ(log2n, 0) << n;
    EXPECT_EQ(table, std::vector<float>(8, -3.0f)) << n;
  }
  for (int n : {8, 16384}) {
    std::vector<float> table(n / 4 + 1);
    int32_t log2n = -1;
    EXPECT_EQ(PrepareFloatFft(&log2n, n, table.data()), 0) << n;
  }
  // Length 8 needs 8 / 4 + 1 = 3 entries.
  std::vector<float> table(3);
  int32_t unused = 0;
  PrepareFloatFft(&unused, 8, table.data());
  // Accepted values run from 3 to 14, that is 8 to 16384. The line holds only 8 complex values, so
  // a kernel that took 15 would run far past it, and 31 would overflow a signed shift if the
  // length were worked out first.
  for (int32_t log2n : {-1, 0, 1, 2, 15, 20, 31}) {
    const std::vector<float> input = RandomLine<float>(8, 3);
    std::vector<float> line = input;
    FloatFftForward(line.data(), log2n, table.data());
    EXPECT_EQ(line, input) << log2n;
    FloatFftInverse(line.data(), log2n, table.data());
    EXPECT_EQ(line, input) << log2n;
  }
}

}  // namespace
