// The module's own transcendental functions against the C library's long double ones (64-bit
// significands, far finer than the double results judged), over the arguments the module
// passes and well beyond, and their special values.
#include "platform/portable_math.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr long double kPiL = 3.141592653589793238462643383279502884L;

// The error of y in units of the last place of a double next to the exact value ref.
double UlpError(double y, long double ref) {
  const long double a = fabsl(ref);
  const long double ulp = a < DBL_MIN ? 0x1p-1074L : ldexpl(1.0L, ilogbl(a) - 52);
  return double(fabsl((long double)y - ref) / ulp);
}

double FloatUlpError(float y, long double ref) {
  const long double a = fabsl(ref);
  const long double ulp = a < FLT_MIN ? 0x1p-149L : ldexpl(1.0L, ilogbl(a) - 23);
  return double(fabsl((long double)y - ref) / ulp);
}

double Bits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

uint64_t BitsOf(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Arguments of a sweep: `count` values uniform in [lo, hi], or uniform in log scale, or the
// `count` consecutive doubles from lo on.
enum class Spread { kUniform, kLogUniform, kConsecutive };
struct Sweep {
  const char* what;
  double lo, hi;
  Spread spread;
  int count;
  double limit;  // largest error allowed, in units of the last place
};

std::vector<double> Arguments(const Sweep& s, unsigned seed) {
  std::vector<double> xs;
  std::mt19937_64 g(seed);
  for (int i = 0; i < s.count; ++i) {
    switch (s.spread) {
      case Spread::kUniform:
        xs.push_back(std::uniform_real_distribution<double>(s.lo, s.hi)(g));
        break;
      case Spread::kLogUniform:
        xs.push_back(std::exp(std::uniform_real_distribution<double>(std::log(s.lo), std::log(s.hi))(g)));
        break;
      case Spread::kConsecutive:
        xs.push_back(Bits(BitsOf(s.lo) + uint64_t(i)));
        break;
    }
  }
  return xs;
}

void Report(const char* function, const Sweep& s, double worst, double at) {
  std::printf("%s %s: largest error %.4f ulp (at %.17g) over %d values\n", function, s.what, worst,
              at, s.count);
}

TEST(PortableExp, WithinAUnitOfTheExactValue) {
  const Sweep sweeps[] = {
      {"notch softening weights [-6, 0]", -6.0, 0.0, Spread::kUniform, 200000, 1.0},
      {"decimal powers [-110, 110]", -110.0, 110.0, Spread::kUniform, 200000, 1.0},
      {"normal results [-708.39, 709.78]", -708.39, 709.78, Spread::kUniform, 400000, 1.0},
      {"near 0", -1e-6, 1e-6, Spread::kUniform, 100000, 1.0},
      {"from the reduction's first step ln2/2 on", 0.34657359027997264, 0, Spread::kConsecutive, 50000, 1.0},
      // The subnormal results are rounded once more, to their coarser grid.
      {"subnormal results [-745.13, -708.4]", -745.13, -708.4, Spread::kUniform, 100000, 1.0},
  };
  unsigned seed = 1;
  for (const Sweep& s : sweeps) {
    double worst = 0.0, at = 0.0;
    for (double x : Arguments(s, seed++)) {
      const double e = UlpError(PortableExp(x), expl((long double)x));
      if (e > worst) worst = e, at = x;
    }
    Report("exp", s, worst, at);
    EXPECT_LT(worst, s.limit) << s.what << " at " << at;
  }
}

TEST(PortableExp, FloatsAreTheNearestFloat) {
  // The padding's blur weights take every float from the argument range of its kernels (down
  // to -(r/sigma)^2 for the smallest sigma with 3 taps) and far below, into subnormal floats.
  std::mt19937 g(7);
  std::uniform_real_distribution<float> any(-103.9f, 88.7f);
  int notNearest = 0;
  double worst = 0.0;
  for (int i = 0; i < 400000; ++i) {
    const float x = i < 200000 ? -float(i) / 200000.0f * 4.0f : any(g);
    const long double ref = expl((long double)x);
    const float y = PortableExpF(x);
    const double e = FloatUlpError(y, ref);
    worst = std::max(worst, e);
    if (e > 0.5) ++notNearest;
  }
  std::printf("expf: largest error %.6f ulp of float, %d of 400000 not the nearest\n", worst, notNearest);
  EXPECT_LE(worst, 0.5 + 1e-6);
  EXPECT_EQ(PortableExpF(0.0f), 1.0f);
  EXPECT_EQ(PortableExpF(-200.0f), 0.0f);
  EXPECT_EQ(PortableExpF(89.0f), std::numeric_limits<float>::infinity());
}

TEST(PortableExp, SpecialValues) {
  struct Case {
    double x, expected;
  };
  const Case cases[] = {
      {0.0, 1.0},
      {-0.0, 1.0},
      {1e-300, 1.0},
      {-1e-300, 1.0},
      {-kInf, 0.0},
      {kInf, kInf},
      {-745.14, 0.0},
      {709.79, kInf},
      {0x1.62e42fefa39efp+9, 0x1.fffffffffff2ap+1023},  // the largest argument with a finite result
      {-0x1.74385446d71c3p+9, 0x1p-1074},               // the smallest subnormal
  };
  for (const Case& c : cases) EXPECT_EQ(PortableExp(c.x), c.expected) << c.x;
  EXPECT_TRUE(std::isnan(PortableExp(std::numeric_limits<double>::quiet_NaN())));
  // e^1 is the double nearest to e.
  EXPECT_EQ(PortableExp(1.0), 2.718281828459045);
}

TEST(PortableLog, WithinAUnitOfTheExactValue) {
  const Sweep sweeps[] = {
      {"[0.5, 2]", 0.5, 2.0, Spread::kUniform, 300000, 0.75},
      {"spectrum amplitude sums [1e-3, 1e13]", 1e-3, 1e13, Spread::kLogUniform, 300000, 0.75},
      {"consecutive from 1", 1.0, 0, Spread::kConsecutive, 50000, 0.75},
      {"consecutive below 1", 1.0 - 50000 * 0x1p-53, 0, Spread::kConsecutive, 50000, 0.75},
      {"consecutive from sqrt(2)/2, where the reduction steps", Bits(0x3fe6a09e667f3bcdull - 25000), 0,
       Spread::kConsecutive, 50000, 0.75},
      {"consecutive from sqrt(2)", Bits(0x3ff6a09e667f3bcdull - 25000), 0, Spread::kConsecutive, 50000, 0.75},
      {"subnormal", 0x1p-1074, 0x1p-1023, Spread::kLogUniform, 50000, 0.75},
      {"every binade", 0x1p-1022, DBL_MAX, Spread::kLogUniform, 300000, 0.75},
  };
  unsigned seed = 100;
  for (const Sweep& s : sweeps) {
    double worst = 0.0, at = 0.0;
    for (double x : Arguments(s, seed++)) {
      const long double ref = logl((long double)x);
      const double y = PortableLog(x);
      if (ref == 0.0L) {
        EXPECT_EQ(y, 0.0);
        continue;
      }
      const double e = UlpError(y, ref);
      if (e > worst) worst = e, at = x;
    }
    Report("log", s, worst, at);
    EXPECT_LT(worst, s.limit) << s.what << " at " << at;
  }
}

TEST(PortableLog, SpecialValues) {
  struct Case {
    double x, expected;
  };
  const Case cases[] = {
      {1.0, 0.0},
      {0.0, -kInf},
      {-0.0, -kInf},
      {kInf, kInf},
      {2.0, 0.6931471805599453},
      {0x1p-1074, -744.4400719213812},
      {DBL_MAX, 709.782712893384},
  };
  for (const Case& c : cases) EXPECT_EQ(PortableLog(c.x), c.expected) << c.x;
  for (double x : {-1.0, -0x1p-1074, -kInf, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_TRUE(std::isnan(PortableLog(x))) << x;
}

// The batch takes pairs of values through vector registers and falls back to one at a time
// for any pair with a special value; both must give the scalar's bits, also in place.
TEST(PortableLog, BatchGivesTheScalarBits) {
  std::mt19937_64 g(5);
  std::vector<double> in;
  for (int i = 0; i < 20000; ++i) {
    const uint64_t b = g();
    in.push_back(i % 3 ? std::fabs(Bits(b)) : Bits(b));  // NaNs, infinities, subnormals, negatives
  }
  const double specials[] = {0.0, -0.0, kInf, -kInf, 0x1p-1074, DBL_MIN, 1.0, -1.0};
  for (int i = 0; i < 8; ++i) in[size_t(i) * 97 + 3] = specials[i];
  for (size_t n : {size_t(0), size_t(1), size_t(3), size_t(5), in.size() - 1, in.size()}) {
    std::vector<double> out(n), same(in.begin(), in.begin() + ptrdiff_t(n));
    PortableLogs(in.data(), out.data(), n);
    PortableLogs(same.data(), same.data(), n);
    for (size_t i = 0; i < n; ++i) {
      const uint64_t expected = BitsOf(PortableLog(in[i]));
      ASSERT_EQ(BitsOf(out[i]) == expected || (std::isnan(out[i]) && std::isnan(PortableLog(in[i]))), true)
          << "n " << n << " i " << i << " x " << in[i];
      ASSERT_EQ(BitsOf(same[i]), BitsOf(out[i])) << "in place, n " << n << " i " << i;
    }
  }
}

// cos and sin of 2πk/n in long double, the turn first reduced exactly to the nearest quarter:
// only the small rest goes through the long double angle, so the reference stays accurate
// next to the zeros too.
void ReferenceTurn(int64_t k, int64_t n, long double* c, long double* s) {
  const __int128 k4 = 4 * (__int128)k;
  __int128 quarter = (k4 + n / 2) / n;
  if (k4 + n / 2 < 0 && (k4 + n / 2) % n != 0) --quarter;  // floor
  const __int128 rest = k4 - quarter * n;                // the angle 2π·rest/(4n), |rest| <= n/2
  const long double d = 2.0L * kPiL * (long double)rest / (4.0L * (long double)n);
  const long double cd = cosl(d), sd = sinl(d);
  switch (int(((quarter % 4) + 4) % 4)) {
    case 0: *c = cd, *s = sd; break;
    case 1: *c = -sd, *s = cd; break;
    case 2: *c = -cd, *s = -sd; break;
    default: *c = sd, *s = -cd; break;
  }
}

TEST(CosSinOfTurn, WithinHalfAUnitOfTheExactValue) {
  struct Case {
    int64_t n;
    int64_t count;  // k = 0 … count − 1, or random k when count is 0
  };
  const Case cases[] = {
      {8192, 8192},    {1024, 1024},      {8, 8},          {3, 3},           {5, 5},
      {6, 6},          {7, 7},            {12, 12},        {360, 360},       {1000, 1000},
      {12345, 12345},  {1 << 20, 0},      {999999937, 0},  {int64_t(1) << 40, 0},
      {(int64_t(1) << 52) - 1, 0}, {int64_t(1) << 52, 0},
  };
  std::mt19937_64 g(11);
  for (const Case& c : cases) {
    double worst = 0.0;
    int64_t at = 0;
    const int64_t count = c.count ? c.count : 20000;
    for (int64_t i = 0; i < count; ++i) {
      const int64_t k = c.count ? i : int64_t(g() >> 1) - (int64_t(1) << 62);
      double y[2];
      CosSinOfTurn(k, c.n, &y[0], &y[1]);
      long double ref[2];
      ReferenceTurn(k, c.n, &ref[0], &ref[1]);
      for (int j = 0; j < 2; ++j) {
        if (ref[j] == 0.0L) {
          ASSERT_EQ(BitsOf(y[j]), BitsOf(0.0)) << "k " << k << " n " << c.n;  // exact, and +0
          continue;
        }
        const double e = UlpError(y[j], ref[j]);
        if (e > worst) worst = e, at = k;
      }
    }
    std::printf("cos, sin of 2pi k/%lld: largest error %.4f ulp (k = %lld) over %lld turns\n",
                (long long)c.n, worst, (long long)at, (long long)count);
    // Correctly rounded, but for the long double reference's own error.
    EXPECT_LT(worst, 0.501) << "n " << c.n << " k " << at;
  }
}

TEST(CosSinOfTurn, ExactValuesAndSymmetries) {
  struct Case {
    int64_t k, n;
    double c, s;
  };
  const Case cases[] = {
      {0, 1, 1.0, 0.0},     {1, 4, 0.0, 1.0},      {2, 4, -1.0, 0.0},   {3, 4, 0.0, -1.0},
      {-1, 4, 0.0, -1.0},   {4096, 8192, -1.0, 0.0},
      // The nearest doubles to sqrt(3)/2 and 1/2 (libm's cos(pi/6) gives 0.8660254037844387).
      {1, 12, 0.8660254037844386, 0.5}, {1, 6, 0.5, 0.8660254037844386},
      {5, 12, -0.8660254037844386, 0.5}, {int64_t(1) << 50, int64_t(1) << 52, 0.0, 1.0},
      // Reduced modulo n exactly; values from an arbitrary-precision evaluation.
      {7 + 3 * 1000000007LL, 1000000007, 0.999999999999999, 4.3982296842381014e-08},
  };
  for (const Case& t : cases) {
    double c, s;
    CosSinOfTurn(t.k, t.n, &c, &s);
    EXPECT_EQ(BitsOf(c), BitsOf(t.c)) << t.k << "/" << t.n;
    EXPECT_EQ(BitsOf(s), BitsOf(t.s)) << t.k << "/" << t.n;
  }
  // cos(2πk/n) = cos(−2πk/n) = sin(2π(n/4 − k)/n) and sin(2πk/n) = −sin(−2πk/n), bit for bit.
  for (int64_t n : {8, 360, 1024, 8192}) {
    for (int64_t k = 0; k < n; ++k) {
      double c, s, cm, sm, cq, sq;
      CosSinOfTurn(k, n, &c, &s);
      CosSinOfTurn(-k, n, &cm, &sm);
      CosSinOfTurn(n / 4 - k, n, &cq, &sq);
      ASSERT_EQ(BitsOf(c), BitsOf(cm)) << k << "/" << n;
      ASSERT_EQ(s, -sm) << k << "/" << n;
      if (n % 4 == 0) {
        ASSERT_EQ(BitsOf(c), BitsOf(sq)) << k << "/" << n;
      }
    }
  }
  double c = 0.0, s = 0.0;
  for (int64_t n : {int64_t(0), int64_t(-8), (int64_t(1) << 52) + 1}) {
    CosSinOfTurn(1, n, &c, &s);
    EXPECT_TRUE(std::isnan(c) && std::isnan(s)) << n;
  }
}

}  // namespace
