// Transcendental functions from exact and correctly rounded IEEE operations only. No libm call,
// no fused multiply-add (the project builds with -ffp-contract=off), no long double: the bits
// depend on the source and the build flags alone.
#include "platform/portable_math.h"

#include <bit>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUELLIX_SSE2 1
#endif

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A double-double: the unevaluated sum hi + lo with |lo| at most half a unit of hi's last place.
// The helpers are templates so that the logarithm can run them on several values at once.
template <typename T>
struct Pair {
  T hi, lo;
};
using Dd = Pair<double>;

// a + b exactly.
template <typename T>
constexpr Pair<T> TwoSum(T a, T b) {
  const T s = a + b;
  const T bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// a + b exactly, for |a| >= |b| (or a = 0).
template <typename T>
constexpr Pair<T> FastTwoSum(T a, T b) {
  const T s = a + b;
  return {s, b - (s - a)};
}

// a as two halves of 26 bits, for |a| < 2^996.
template <typename T>
constexpr Pair<T> Split(T a) {
  const T t = T(134217729.0) * a;  // 2^27 + 1
  const T h = t - (t - a);
  return {h, a - h};
}

// a·b exactly, without a fused multiply-add.
template <typename T>
constexpr Pair<T> TwoProduct(T a, T b) {
  const T p = a * b;
  const Pair<T> x = Split(a), y = Split(b);
  return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

constexpr Dd Add(Dd a, Dd b) {
  Dd s = TwoSum(a.hi, b.hi);
  const Dd t = TwoSum(a.lo, b.lo);
  s = FastTwoSum(s.hi, s.lo + t.hi);
  return FastTwoSum(s.hi, s.lo + t.lo);
}

constexpr Dd Mul(Dd a, Dd b) {
  const Dd p = TwoProduct(a.hi, b.hi);
  return FastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

constexpr double Factorial(int n) {
  double f = 1.0;
  for (int i = 2; i <= n; ++i) f *= i;
  return f;
}

// ±1/n! to about 2^-106, for n! below 2^53 (n <= 18): the remainder of the division is exact.
constexpr Dd InverseFactorial(int n, int sign) {
  const double d = Factorial(n);
  const double h = 1.0 / d;
  const Dd p = TwoProduct(h, d);
  return {sign * h, sign * (((1.0 - p.hi) - p.lo) / d)};
}

// The series' small tail, where plain double rounding is far below what the double-double part
// carries: c[i] = (±) 1 / (step·j + offset)! for j = first + i, the sign (−1)^j when alternating.
template <int N>
struct TailSeries {
  double c[N];
  constexpr TailSeries(int first, int step, int offset, bool alternate) : c{} {
    for (int i = 0; i < N; ++i) {
      const int j = first + i;
      const double v = 1.0 / Factorial(step * j + offset);
      c[i] = (alternate && (j & 1)) ? -v : v;
    }
  }
  double operator()(double z) const {
    double t = c[N - 1];
    for (int i = N - 2; i >= 0; --i) t = t * z + c[i];
    return t;
  }
};

// π/4 to 106 bits: the double nearest to it and the double nearest to the rest.
constexpr Dd kQuarterPi = {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55};

// sin x and cos x for 0 <= x <= π/4 given to 106 bits, by their Taylor series with z = x^2: the
// terms up to z^4 in double-double, the rest (below 2^-25 of the sum) in double, so that the
// result is within about 2^-75 of its value. What is left out is below 2^-80.
void SinCosOfOctant(Dd x, double* sine, double* cosine) {
  const Dd z = Mul(x, x);
  constexpr Dd kSin[5] = {{1.0, 0.0}, InverseFactorial(3, -1), InverseFactorial(5, 1),
                          InverseFactorial(7, -1), InverseFactorial(9, 1)};
  constexpr Dd kCos[5] = {{1.0, 0.0}, {-0.5, 0.0}, InverseFactorial(4, 1),
                          InverseFactorial(6, -1), InverseFactorial(8, 1)};
  // sin: (−1)^j z^j / (2j + 1)! for j = 5 … 10; cos: (−1)^j z^j / (2j)! for j = 5 … 11.
  static constexpr TailSeries<6> kSinTail(5, 2, 1, true);
  static constexpr TailSeries<7> kCosTail(5, 2, 0, true);
  Dd s = {kSinTail(z.hi), 0.0};
  Dd c = {kCosTail(z.hi), 0.0};
  for (int j = 4; j >= 0; --j) {
    s = Add(Mul(s, z), kSin[j]);
    c = Add(Mul(c, z), kCos[j]);
  }
  s = Mul(s, x);
  *sine = s.hi;
  *cosine = c.hi;
}

// The logarithm's operations on one value: plain doubles, bits as an unsigned integer.
inline uint64_t AsBits(double x) { return std::bit_cast<uint64_t>(x); }
inline double AsDouble(uint64_t b) { return std::bit_cast<double>(b); }

#ifdef QUELLIX_SSE2
// The same operations on two values at once, lane by lane the same IEEE results.
struct Lanes {
  __m128d v;
  Lanes(__m128d x) : v(x) {}
  Lanes(double x) : v(_mm_set1_pd(x)) {}
};
struct LaneBits {
  __m128i v;
  LaneBits(__m128i x) : v(x) {}
  LaneBits(uint64_t x) : v(_mm_set1_epi64x(int64_t(x))) {}
};
inline Lanes operator+(Lanes a, Lanes b) { return _mm_add_pd(a.v, b.v); }
inline Lanes operator-(Lanes a, Lanes b) { return _mm_sub_pd(a.v, b.v); }
inline Lanes operator*(Lanes a, Lanes b) { return _mm_mul_pd(a.v, b.v); }
inline Lanes operator/(Lanes a, Lanes b) { return _mm_div_pd(a.v, b.v); }
inline Lanes operator-(Lanes a) { return _mm_xor_pd(a.v, _mm_set1_pd(-0.0)); }  // as -x: the sign bit
inline LaneBits operator+(LaneBits a, LaneBits b) { return _mm_add_epi64(a.v, b.v); }
inline LaneBits operator-(LaneBits a, LaneBits b) { return _mm_sub_epi64(a.v, b.v); }
inline LaneBits operator&(LaneBits a, LaneBits b) { return _mm_and_si128(a.v, b.v); }
inline LaneBits operator|(LaneBits a, LaneBits b) { return _mm_or_si128(a.v, b.v); }
inline LaneBits operator>>(LaneBits a, int n) { return _mm_srli_epi64(a.v, n); }
inline LaneBits AsBits(Lanes x) { return _mm_castpd_si128(x.v); }
inline Lanes AsDouble(LaneBits b) { return _mm_castsi128_pd(b.v); }
#endif

// The constants of the logarithm: ln 2 as a 32-bit head, whose products with exponents are
// exact, and a tail.
constexpr double kLn2Hi = 0x1.62e42fee00000p-1;
constexpr double kLn2Lo = 0x1.a39ef35793c76p-33;
constexpr uint64_t kHalfSqrt2Bits = 0x3fe6a09e667f3bcdull;  // √2/2

// ln(x·2^-shift) for positive normal x (`Log` below adds the other cases).
template <typename V>
[[gnu::always_inline]] inline V LogOfNormal(V x, V shift) {
  using Bits = decltype(AsBits(x));
  // x = 2^e·m with m in [√2/2, √2): offsetting the bits by 1 − √2/2 makes the exponent field
  // step up exactly where m reaches √2. The exponent becomes a double through the bits of
  // 2^52 + e + 1023, and f = m − 1 is exact.
  const Bits bits = AsBits(x);
  const Bits moved = bits + Bits(0x3ff0000000000000ull - kHalfSqrt2Bits);
  const Bits field = moved & Bits(0xfff0000000000000ull);
  const V m = AsDouble(bits - field + Bits(0x3ff0000000000000ull));
  const V e =
      AsDouble((moved >> 52) | Bits(0x4330000000000000ull)) - V(0x1p52 + 1023.0) - shift;
  const V f = m - V(1.0);
  // ln(1 + f) = 2·artanh(s) with s = f / (2 + f), |s| < 0.172, written as
  // f − f²/2 + s·(f²/2 + R), R = Σ 2z^j / (2j + 1) with z = s², up to z^10 (what is left out
  // is below 2^-60 of the result). e·ln 2 + f − f²/2 is summed exactly, so that only terms
  // below 2^-5 of the result are rounded before the last addition: f²/2 is split into an
  // exact head (f cut to 26 bits, squared) and a small rounded rest, and both sums are
  // ordered by size (|e·ln 2| >= |f| >= f²/2 unless e = 0). R runs by pairs of terms for a
  // shorter chain of dependent operations.
  const V fh = AsDouble(AsBits(f) & Bits(0xfffffffff8000000ull));
  const V fl = f - fh;
  const V hfsqHi = V(0.5) * fh * fh;
  const V hfsqLo = V(0.5) * fl * (f + fh);
  const V s = f / (V(2.0) + f);
  const V z = s * s;
  const V z2 = z * z;
  const V z4 = z2 * z2;
  const V p12 = V(2.0 / 3.0) + V(2.0 / 5.0) * z;
  const V p34 = V(2.0 / 7.0) + V(2.0 / 9.0) * z;
  const V p56 = V(2.0 / 11.0) + V(2.0 / 13.0) * z;
  const V p78 = V(2.0 / 15.0) + V(2.0 / 17.0) * z;
  const V p910 = V(2.0 / 19.0) + V(2.0 / 21.0) * z;
  const V r = z * ((p12 + z2 * p34) + z4 * ((p56 + z2 * p78) + z4 * p910));
  const Pair<V> a = FastTwoSum(e * V(kLn2Hi), f);
  const Pair<V> b = FastTwoSum(a.hi, -hfsqHi);
  return b.hi + ((((a.lo + b.lo) - hfsqLo) + e * V(kLn2Lo)) + s * ((hfsqHi + hfsqLo) + r));
}

// ln x for every x: subnormals are moved into the normal range first (exactly); −inf for ±0,
// +inf for +inf, NaN below 0 and for NaN.
double Log(double x) {
  if (x >= 0x1p-1022 && x < kInfinity) return LogOfNormal(x, 0.0);
  if (x == kInfinity) return x;
  if (x > 0.0) return LogOfNormal(x * 0x1p54, 54.0);
  if (x == 0.0) return -kInfinity;
  return x != x ? x : kNaN;
}

}  // namespace

void CosSinOfTurn(int64_t k, int64_t n, double* cosine, double* sine) {
  if (n < 1 || n > (int64_t(1) << 52)) {
    *cosine = *sine = kNaN;
    return;
  }
  int64_t r = k % n;
  if (r < 0) r += n;
  // 2πr/n = π/4·(octant + q8/n); odd octants are measured back from their upper end, so that
  // the angle φ = π/4·q/n lies in [0, π/4].
  const int64_t octant = 8 * r / n;
  const int64_t q8 = 8 * r - octant * n;
  const int64_t q = (octant & 1) ? n - q8 : q8;
  // q/n to 106 bits: the remainder of the rounded quotient is exact.
  const double qd = double(q), nd = double(n);
  const double th = qd / nd;
  const Dd p = TwoProduct(th, nd);
  const Dd t = {th, ((qd - p.hi) - p.lo) / nd};
  double c, s;
  SinCosOfOctant(Mul(kQuarterPi, t), &s, &c);
  double rc, rs;
  switch (octant) {
    case 0: rc = c, rs = s; break;
    case 1: rc = s, rs = c; break;
    case 2: rc = -s, rs = c; break;
    case 3: rc = -c, rs = s; break;
    case 4: rc = -c, rs = -s; break;
    case 5: rc = -s, rs = -c; break;
    case 6: rc = s, rs = -c; break;
    default: rc = c, rs = -s; break;
  }
  // Exact zeros (a quarter turn) come out as +0, whatever the octant's sign.
  *cosine = rc + 0.0;
  *sine = rs + 0.0;
}

double PortableExp(double x) {
  if (x != x) return x;
  if (x > 0x1.62e42fefa39efp+9) return kInfinity;  // e^x above the largest double
  if (x < -0x1.74910d52d3051p+9) return 0.0;       // below half the smallest subnormal
  // x = k·ln 2 + r with |r| <= ln 2 / 2: k·kLn2Hi and x − k·kLn2Hi are exact, and r carries
  // ln 2 to 86 bits.
  constexpr double kRound = 0x1.8p52;
  const double kf = (x * 0x1.71547652b82fep0 + kRound) - kRound;
  const Dd r = TwoSum(x - kf * kLn2Hi, -(kf * kLn2Lo));
  // e^r = Σ r^j / j!: the terms up to r^6 in double-double, r^7 … r^16 (below 2^-23 of the
  // sum) in double; what is left out is below 2^-74.
  constexpr Dd kTerms[7] = {{1.0, 0.0},           {1.0, 0.0},           {0.5, 0.0},
                            InverseFactorial(3, 1), InverseFactorial(4, 1), InverseFactorial(5, 1),
                            InverseFactorial(6, 1)};
  static constexpr TailSeries<10> kExpTail(7, 1, 0, false);
  Dd y = {kExpTail(r.hi), 0.0};
  for (int j = 6; j >= 0; --j) y = Add(Mul(y, r), kTerms[j]);
  // Scale by 2^k, exactly while the result is normal; subnormal results are rounded once more.
  const int k = int(kf);
  if (k > 1023) return y.hi * 0x1p1023 * 2.0;  // k = 1024
  if (k < -1022) return y.hi * std::bit_cast<double>(uint64_t(k + 1022 + 1023) << 52) * 0x1p-1022;
  return y.hi * std::bit_cast<double>(uint64_t(k + 1023) << 52);
}

float PortableExpF(float x) { return static_cast<float>(PortableExp(x)); }

double PortableLog(double x) { return Log(x); }

void PortableLogs(const double* in, double* out, std::size_t n) {
  std::size_t i = 0;
#ifdef QUELLIX_SSE2
  const __m128d smallest = _mm_set1_pd(0x1p-1022), infinity = _mm_set1_pd(kInfinity);
  // Four values a step, as two independent pairs; a step with any value that is not positive,
  // normal and finite takes them one at a time.
  for (; i + 4 <= n; i += 4) {
    const __m128d x0 = _mm_loadu_pd(in + i), x1 = _mm_loadu_pd(in + i + 2);
    const __m128d normal = _mm_and_pd(
        _mm_and_pd(_mm_cmpge_pd(x0, smallest), _mm_cmplt_pd(x0, infinity)),
        _mm_and_pd(_mm_cmpge_pd(x1, smallest), _mm_cmplt_pd(x1, infinity)));
    if (_mm_movemask_pd(normal) == 3) {
      const Lanes y0 = LogOfNormal(Lanes(x0), Lanes(0.0));
      const Lanes y1 = LogOfNormal(Lanes(x1), Lanes(0.0));
      _mm_storeu_pd(out + i, y0.v);
      _mm_storeu_pd(out + i + 2, y1.v);
    } else {
      double x[4];
      _mm_storeu_pd(x, x0);
      _mm_storeu_pd(x + 2, x1);
      for (int j = 0; j < 4; ++j) out[i + j] = Log(x[j]);
    }
  }
#endif
  for (; i < n; ++i) out[i] = Log(in[i]);
}
