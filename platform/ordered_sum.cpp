// The exact ordered sum: the real parts of a square complex buffer added up as one running
// double-precision sum in row order, shared out over threads with the same result.
#include "platform/ordered_sum.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/cpu_features.h"
#include "platform/memory.h"
#include "platform/thread_pool.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define QUELLIX_X86 1
#endif

namespace {

// sum + the real parts of `count` complex values, one double-precision addition after the
// other. When every real part is a whole number and no partial sum can reach 2^53, every
// addition is exact in any order, and independent chains give the same result faster.
double AddRealParts(double sum, const float* row, int count) {
  constexpr double kExact = 9007199254740992.0;  // 2^53
  if (sum == std::floor(sum) && std::fabs(sum) < kExact) {
    // Sum in four chains while checking that every value is whole; keep the result only if so.
    int x = 0;
    double fast = 0.0;
    bool whole = true;
    float largest = 0.0f;
#ifdef QUELLIX_X86
    __m128d s0 = _mm_setzero_pd(), s1 = s0;
    __m128 allWhole = _mm_castsi128_ps(_mm_set1_epi32(-1)), top = _mm_setzero_ps();
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    for (; x + 4 <= count; x += 4) {
      const __m128 a = _mm_loadu_ps(row + 2 * x), b = _mm_loadu_ps(row + 2 * x + 4);
      const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
      // Out of the int32 range or not a number, the round trip differs from the value.
      allWhole = _mm_and_ps(allWhole, _mm_cmpeq_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(re)), re));
      top = _mm_max_ps(top, _mm_and_ps(re, magnitude));
      s0 = _mm_add_pd(s0, _mm_cvtps_pd(re));
      s1 = _mm_add_pd(s1, _mm_cvtps_pd(_mm_movehl_ps(re, re)));
    }
    whole = _mm_movemask_ps(allWhole) == 0xF;
    float tops[4];
    _mm_storeu_ps(tops, top);
    largest = std::max(std::max(tops[0], tops[1]), std::max(tops[2], tops[3]));
    double lanes[4];
    _mm_storeu_pd(lanes, s0);
    _mm_storeu_pd(lanes + 2, s1);
    fast = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#endif
    for (; x < count; ++x) {
      const float v = row[2 * x];
      whole = whole && std::fabs(v) < 2147483648.0f && float(static_cast<int32_t>(v)) == v;
      largest = std::max(largest, std::fabs(v));
      fast += v;
    }
    if (whole && std::fabs(sum) + double(largest) * count < kExact) return sum + fast;
  }
  // Adding a zero of either sign leaves a sum unchanged unless the sum is -0, which a sum
  // started at +0 never is; so blocks of zeros are passed over and the other values are added
  // one after the other as before.
  int x = 0;
#ifdef QUELLIX_X86
  if (!(sum == 0.0 && std::signbit(sum))) {
    for (; x + 4 <= count; x += 4) {
      const __m128 a = _mm_loadu_ps(row + 2 * x), b = _mm_loadu_ps(row + 2 * x + 4);
      const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
      if (_mm_movemask_ps(_mm_cmpneq_ps(re, _mm_setzero_ps())) == 0) continue;
      for (int k = 0; k < 4; ++k) sum += row[2 * (x + k)];
    }
  }
#endif
  for (; x < count; ++x) sum += row[2 * x];
  return sum;
}


// The running sum over rows split among threads, with the same result as one double-precision
// addition after the other in row order. It works when every real part is a multiple of 2^-16
// below 2^20 in magnitude (16-bit samples, and 8-bit ones scaled to the 16-bit range, are):
// then every partial sum is a multiple of 2^-16, so an addition whose result stays below 2^37
// in magnitude is exact, and a row whose partial sums all lie in one binade [2^e, 2^(e+1)) above
// that changes the sum by an amount that depends only on the last bit of the sum it starts from.
// Each row's exact sum is formed in parallel, and for the rows above 2^37 the change from either
// last bit, by running the additions from a stand-in start in the same binade; a short pass in
// row order then puts them together. Rows that fit neither case are added one by one in it.
constexpr double kSumUnit = 65536.0;                  // 2^16
constexpr double kExactBelow = 137438953472.0;        // 2^37
constexpr double kSumSlack = 1048576.0;               // 2^20, above any rounding of a whole sum
constexpr double kLargestSummand = 1048576.0;         // 2^20

struct RowSum {
  double exact;      // the row's sum (exact: at most 16384 multiples of 2^-16 below 2^20)
  double magnitude;  // the sum of the magnitudes, also exact
  double end[2];     // from the stand-in start of binade `binade` with last bit 0 and 1
  int32_t binade;    // 0 when no stand-in run was made
  bool fits;         // every real part a multiple of 2^-16 below 2^20 in magnitude
};

// The exact sum and magnitude of the real parts of `count` complex values; false when one of
// them is no multiple of 2^-16 or not below 2^20 in magnitude (or not a number).
bool ExactRowSum(const float* row, int count, double* sum, double* magnitude) {
  // Adding and taking away 1.5 * 2^36 rounds a value below 2^20 to a multiple of 2^-16.
  constexpr double kGrid = 103079215104.0;
  double s[4] = {0, 0, 0, 0}, m[4] = {0, 0, 0, 0};
  bool fits = true;
  int x = 0;
  for (; x + 4 <= count; x += 4) {
    for (int k = 0; k < 4; ++k) {
      const double v = row[2 * (x + k)];
      const double a = std::fabs(v);
      fits &= (a < kLargestSummand) & ((v + kGrid) - kGrid == v);
      s[k] += v;
      m[k] += a;
    }
  }
  for (; x < count; ++x) {
    const double v = row[2 * x];
    const double a = std::fabs(v);
    fits &= (a < kLargestSummand) & ((v + kGrid) - kGrid == v);
    s[0] += v;
    m[0] += a;
  }
  *sum = (s[0] + s[1]) + (s[2] + s[3]);
  *magnitude = (m[0] + m[1]) + (m[2] + m[3]);
  return fits;
}

// The binade e >= 37 that holds every partial sum of a row starting anywhere within `slack` of
// `start`, or 0 when there is none.
int32_t BinadeOf(double start, double magnitude, double slack) {
  const double lo = start - magnitude - slack, hi = start + magnitude + slack;
  if (!(lo >= kExactBelow)) return 0;
  int e = 0;
  std::frexp(lo, &e);  // lo in [2^(e-1), 2^e)
  return hi < std::ldexp(1.0, e) ? e - 1 : 0;
}

// For each of `count` (at most 4) rows, the sum after the row from the stand-in starts
// 1.5 * 2^e + {0, 1} * ulp of its binade e, added value by value. The rows' chains of
// additions advance side by side, each in its own order.
void StandInRuns(const float* const* rows, int count, int n, const int32_t* binades, double (*end)[2]) {
  double a[4][2] = {};
  for (int i = 0; i < count; ++i) {
    a[i][0] = std::ldexp(1.5, binades[i]);
    a[i][1] = a[i][0] + std::ldexp(1.0, binades[i] - 52);
  }
  const float* r[4] = {rows[0], rows[0], rows[0], rows[0]};
  for (int i = 0; i < count; ++i) r[i] = rows[i];
  for (int x = 0; x < n; ++x)
    for (int i = 0; i < 4; ++i) {  // rows past `count` repeat the first, and are dropped
      const double v = r[i][2 * x];
      a[i][0] += v;
      a[i][1] += v;
    }
  for (int i = 0; i < count; ++i) {
    end[i][0] = a[i][0];
    end[i][1] = a[i][1];
  }
}

// The last bit of the significand of a positive double.
int LastBit(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return int(bits & 1);
}

// Rows go to the threads in bands of this many.
constexpr size_t kRowsPerBand = 16;
constexpr int32_t kFewThreads = 3;
int64_t Bands(size_t rows) { return int64_t((rows + kRowsPerBand - 1) / kRowsPerBand); }

}  // namespace

double SumRowsInOrder(const float* t, int N, int32_t threads, void (*rowWork)(void*, size_t),
                      void* context) {
  auto work = [&](size_t y) { rowWork(context, y); };
  const size_t n = size_t(N);
  double sum = 0.0;
  // On a few threads the exact sums and stand-in runs cost more than they share out: this
  // thread adds the rows up one after another while the others do the rows' work.
  if (threads > 1 && threads <= kFewThreads) {
    auto rowWork = [&](int32_t, int64_t item) {
      const size_t y1 = std::min(n, size_t(item + 1) * kRowsPerBand);
      for (size_t y = size_t(item) * kRowsPerBand; y < y1; ++y) work(y);
    };
    auto add = [&] {
      for (size_t y = 0; y < n; ++y) sum = AddRealParts(sum, t + y * n * 2, N);
    };
    ParallelForBeside(threads, Bands(n), rowWork, add);
    return sum;
  }
  RowSum* rows = nullptr;
  if (threads > 1 && N <= 16384) rows = static_cast<RowSum*>(AllocateBlock(n * sizeof(RowSum)));
  if (rows == nullptr) {
    for (size_t y = 0; y < n; ++y) {
      work(y);
      sum = AddRealParts(sum, t + y * n * 2, N);
    }
    return sum;
  }
  // Rows in bands among the threads: the work and the exact sums; then the stand-in
  // runs of the rows whose binade the exact sums before them tell; then the pass in row order.
  const int64_t items = Bands(n);
  auto first = [&](int32_t, int64_t item) {
    const size_t y1 = std::min(n, size_t(item + 1) * kRowsPerBand);
    for (size_t y = size_t(item) * kRowsPerBand; y < y1; ++y) {
      work(y);
      RowSum& r = rows[y];
      r.fits = ExactRowSum(t + y * n * 2, N, &r.exact, &r.magnitude);
      r.binade = 0;
    }
  };
  ParallelFor(threads, items, first);
  bool fits = true;
  for (size_t y = 0; y < n; ++y) fits = fits && rows[y].fits;
  if (!fits) {
    ReleaseBlock(rows);
    for (size_t y = 0; y < n; ++y) sum = AddRealParts(sum, t + y * n * 2, N);
    return sum;
  }
  // The exact sums before each row place it; rounding moves a whole sum by far less than the
  // slack.
  __int128 before = 0;  // in units of 2^-16: below 2^64 for 16384^2 summands below 2^20
  for (size_t y = 0; y < n; ++y) {
    rows[y].binade = BinadeOf(double(before) / kSumUnit, rows[y].magnitude, kSumSlack);
    before += __int128(rows[y].exact * kSumUnit);
  }
  auto second = [&](int32_t, int64_t item) {
    const size_t y1 = std::min(n, size_t(item + 1) * kRowsPerBand);
    const float* group[4];
    int32_t binades[4];
    size_t at[4];
    int count = 0;
    auto flush = [&] {
      double end[4][2];
      StandInRuns(group, count, N, binades, end);
      for (int i = 0; i < count; ++i) {
        rows[at[i]].end[0] = end[i][0];
        rows[at[i]].end[1] = end[i][1];
      }
      count = 0;
    };
    for (size_t y = size_t(item) * kRowsPerBand; y < y1; ++y) {
      if (!rows[y].binade) continue;
      group[count] = t + y * n * 2;
      binades[count] = rows[y].binade;
      at[count++] = y;
      if (count == 4) flush();
    }
    if (count > 0) flush();
  };
  ParallelFor(threads, items, second);
  for (size_t y = 0; y < n; ++y) {
    const RowSum& r = rows[y];
    if (std::fabs(sum) + r.magnitude < kExactBelow) {
      sum += r.exact;  // every partial sum of the row is a multiple of 2^-16 below 2^37
    } else if (r.binade && BinadeOf(sum, r.magnitude, kSumSlack) == r.binade) {
      const int bit = LastBit(sum);
      const double start = std::ldexp(1.5, r.binade) + (bit ? std::ldexp(1.0, r.binade - 52) : 0.0);
      sum += r.end[bit] - start;
    } else {
      sum = AddRealParts(sum, t + y * n * 2, N);
    }
  }
  ReleaseBlock(rows);
  return sum;
}

double SumOfRealParts(const float* complexValues, int32_t side, int32_t threads) {
  return SumRowsInOrder(complexValues, side, threads, [](void*, size_t) {}, nullptr);
}

namespace {

#ifdef QUELLIX_X86
// ExactPlainSum eight values at a time. Every partial sum of values that fit is exact, so
// the lanes may add in any order; values that do not fit make the result unused.
__attribute__((target("avx"))) bool ExactPlainSumAvx(const float* v, int count, double* sum,
                                                     double* magnitude, int* done) {
  const __m256 grid = _mm256_set1_ps(65536.0f), below = _mm256_set1_ps(float(kLargestSummand));
  const __m256 magnitudeBits = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  __m256d s0 = _mm256_setzero_pd(), s1 = s0, m0 = s0, m1 = s0;
  __m256 fits = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m256 d = _mm256_loadu_ps(v + x);
    const __m256 a = _mm256_and_ps(d, magnitudeBits);
    // On the grid of 2^-16 when 65536 times the value is whole (the scaling is exact).
    const __m256 scaled = _mm256_mul_ps(d, grid);
    const __m256 whole = _mm256_cmp_ps(_mm256_round_ps(scaled, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC),
                                       scaled, _CMP_EQ_OQ);
    fits = _mm256_and_ps(fits, _mm256_and_ps(whole, _mm256_cmp_ps(a, below, _CMP_LT_OQ)));
    s0 = _mm256_add_pd(s0, _mm256_cvtps_pd(_mm256_castps256_ps128(d)));
    s1 = _mm256_add_pd(s1, _mm256_cvtps_pd(_mm256_extractf128_ps(d, 1)));
    m0 = _mm256_add_pd(m0, _mm256_cvtps_pd(_mm256_castps256_ps128(a)));
    m1 = _mm256_add_pd(m1, _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1)));
  }
  double lanes[8];
  _mm256_storeu_pd(lanes, _mm256_add_pd(s0, s1));
  _mm256_storeu_pd(lanes + 4, _mm256_add_pd(m0, m1));
  *sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  *magnitude = (lanes[4] + lanes[5]) + (lanes[6] + lanes[7]);
  *done = x;
  return _mm256_movemask_ps(fits) == 0xFF;
}
#endif

// ExactRowSum over plain values.
bool ExactPlainSum(const float* v, int count, double* sum, double* magnitude) {
  constexpr double kGrid = 103079215104.0;  // 1.5 * 2^36, as in ExactRowSum
  double s[4] = {0, 0, 0, 0}, m[4] = {0, 0, 0, 0};
  bool fits = true;
  int x = 0;
#ifdef QUELLIX_X86
  if (ProcessorFeatures().avx) fits = ExactPlainSumAvx(v, count, &s[0], &m[0], &x);
#endif
  for (; x + 4 <= count; x += 4) {
    for (int k = 0; k < 4; ++k) {
      const double d = v[x + k];
      const double a = std::fabs(d);
      fits &= (a < kLargestSummand) & ((d + kGrid) - kGrid == d);
      s[k] += d;
      m[k] += a;
    }
  }
  for (; x < count; ++x) {
    const double d = v[x];
    const double a = std::fabs(d);
    fits &= (a < kLargestSummand) & ((d + kGrid) - kGrid == d);
    s[0] += d;
    m[0] += a;
  }
  *sum = (s[0] + s[1]) + (s[2] + s[3]);
  *magnitude = (m[0] + m[1]) + (m[2] + m[3]);
  return fits;
}

// StandInRuns over plain values: both starts of a row in one pair of lanes, which adds them
// exactly as two scalar additions would.
void PlainStandInRuns(const float* const* rows, int count, int n, const int32_t* binades,
                      double (*end)[2]) {
#ifdef QUELLIX_X86
  __m128d a[4];
  const float* r[4];
  for (int i = 0; i < 4; ++i) {
    const int k = i < count ? i : 0;  // rows past `count` repeat the first, and are dropped
    const double start = std::ldexp(1.5, binades[k]);
    a[i] = _mm_setr_pd(start, start + std::ldexp(1.0, binades[k] - 52));
    r[i] = rows[k];
  }
  for (int x = 0; x < n; ++x)
    for (int i = 0; i < 4; ++i) a[i] = _mm_add_pd(a[i], _mm_set1_pd(double(r[i][x])));
  for (int i = 0; i < count; ++i) _mm_storeu_pd(end[i], a[i]);
#else
  for (int i = 0; i < count; ++i) {
    double a0 = std::ldexp(1.5, binades[i]);
    double a1 = a0 + std::ldexp(1.0, binades[i] - 52);
    for (int x = 0; x < n; ++x) {
      a0 += rows[i][x];
      a1 += rows[i][x];
    }
    end[i][0] = a0;
    end[i][1] = a1;
  }
#endif
}

}  // namespace

FormedSum SumFormedRowsInOrder(const FormedRows& f, int32_t threads, double* result) {
  const size_t n = f.rows;
  const int count = f.count < 0 ? 0 : f.count;
  threads = WorkersHere(threads);
  // Four rows of values for each worker, each on cache lines of its own.
  const size_t rowFloats = (size_t(count) + 15) / 16 * 16;
  auto* rows = static_cast<RowSum*>(AllocateBlock(n * sizeof(RowSum)));
  auto* space = static_cast<float*>(
      rows ? AllocateBlock((4 * rowFloats * size_t(threads) + 16) * sizeof(float)) : nullptr);
  if (!space) {
    ReleaseBlock(rows);
    return FormedSum::kNoMemory;
  }
  auto* values = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(space) + 63) / 64 * 64);
  auto scratch = [&](int32_t worker, int i) { return values + (size_t(worker) * 4 + size_t(i)) * rowFloats; };
  const int64_t items = Bands(n);
  // Every row's exact sum; then, with the sums before each row placing it, the stand-in runs
  // of the rows that need them, with every row stored; then the pass in row order.
  const size_t distinct = std::max<size_t>(1, std::min(n, f.distinct));
  auto first = [&](int32_t worker, int64_t item) {
    const size_t y1 = std::min(distinct, size_t(item + 1) * kRowsPerBand);
    float* v = scratch(worker, 0);
    for (size_t y = size_t(item) * kRowsPerBand; y < y1; ++y) {
      f.form(f.context, y, v);
      RowSum& r = rows[y];
      r.fits = ExactPlainSum(v, count, &r.exact, &r.magnitude);
      r.binade = 0;
    }
  };
  ParallelFor(threads, Bands(distinct), first);
  for (size_t y = distinct; y < n; ++y) rows[y] = rows[distinct - 1];
  bool fits = true;
  for (size_t y = 0; y < n; ++y) fits = fits && rows[y].fits;
  // Where the running sum stands before each row; only an estimate past 2^53 units, which the
  // pass in row order checks against the real sum before it uses a stand-in run.
  double before = 0.0;
  for (size_t y = 0; fits && y < n; ++y) {
    rows[y].binade = BinadeOf(before, rows[y].magnitude, kSumSlack);
    before += rows[y].exact;
  }
  auto second = [&](int32_t worker, int64_t item) {
    const size_t y0 = size_t(item) * kRowsPerBand, y1 = std::min(n, y0 + kRowsPerBand);
    for (size_t g = y0; g < y1; g += 4) {
      const float* group[4];
      int32_t binades[4];
      size_t at[4];
      int runs = 0;
      const size_t g1 = std::min(y1, g + 4);
      for (size_t y = g; y < g1; ++y) {
        float* v = scratch(worker, int(y - g));
        f.form(f.context, y, v);
        if (rows[y].binade) {
          group[runs] = v;
          binades[runs] = rows[y].binade;
          at[runs++] = y;
        }
      }
      if (runs > 0) {
        double end[4][2];
        PlainStandInRuns(group, runs, count, binades, end);
        for (int i = 0; i < runs; ++i) {
          rows[at[i]].end[0] = end[i][0];
          rows[at[i]].end[1] = end[i][1];
        }
      }
      for (size_t y = g; y < g1; ++y) f.store(f.context, y, scratch(worker, int(y - g)));
    }
  };
  ParallelFor(threads, items, second);
  if (!fits) {
    ReleaseBlock(space);
    ReleaseBlock(rows);
    return FormedSum::kStored;
  }
  double sum = 0.0;
  for (size_t y = 0; y < n; ++y) {
    const RowSum& r = rows[y];
    if (std::fabs(sum) + r.magnitude < kExactBelow) {
      sum += r.exact;
    } else if (r.binade && BinadeOf(sum, r.magnitude, kSumSlack) == r.binade) {
      const int bit = LastBit(sum);
      const double start = std::ldexp(1.5, r.binade) + (bit ? std::ldexp(1.0, r.binade - 52) : 0.0);
      sum += r.end[bit] - start;
    } else {
      float* v = scratch(0, 0);
      f.form(f.context, y, v);
      for (int x = 0; x < count; ++x) sum += v[x];
    }
  }
  ReleaseBlock(space);
  ReleaseBlock(rows);
  *result = sum;
  return FormedSum::kSummed;
}
