// The separable blur's row kernels, in its two rounding variants:
//  - single-precision taps: each product rounded to float, added to a float sum tap by tap from
//    tap 0 (the padding's blur, and the vertical pass of the mask's softening);
//  - taps rounded per tap: each product and sum formed in double precision from double weights
//    and the sum rounded to float after every tap (the horizontal pass of the mask's softening).
// The vector forms run across neighbouring outputs, never across the taps of one output, and
// no multiply-add is fused, so each output sees the scalar sequence exactly.
#include "removal/separable_blur.h"

#include "platform/cpu_features.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define QUELLIX_X86 1
#endif

namespace {

#ifdef QUELLIX_X86
bool gBaselineOnly = false;

bool HasAvx() { return ProcessorFeatures().avx && !gBaselineOnly; }
#endif

// out[x] = sum over i < taps of src[x + i] * w[i], for x < n.
void HorizontalTapsScalar(const float* src, const float* w, int taps, float* out, int from, int n) {
  for (int x = from; x < n; ++x) {
    float acc = 0.0f;
    for (int i = 0; i < taps; ++i) acc += src[x + i] * w[i];
    out[x] = acc;
  }
}

// out[x] = sum over i < taps of w[i] * rows[i][x], for x < n.
void VerticalTapsScalar(const float* const* rows, const float* w, int taps, float* out, int from,
                        int n) {
  for (int x = from; x < n; ++x) {
    float acc = 0.0f;
    for (int i = 0; i < taps; ++i) acc += w[i] * rows[i][x];
    out[x] = acc;
  }
}

#ifdef QUELLIX_X86
// Eight independent accumulators per block keep the adders busy; a block of single vectors
// and the scalar loop take the rest of the row.
#define QUELLIX_TAP_KERNELS(SUFFIX, ATTR, VEC, LANES, ZERO, SET1, LOADU, STOREU, ADD, MUL)       \
  ATTR void HorizontalTaps##SUFFIX(const float* src, const float* w, int taps, float* out,       \
                                   int n) {                                                      \
    int x = 0;                                                                                   \
    for (; x + 8 * LANES <= n; x += 8 * LANES) {                                                 \
      VEC acc[8];                                                                                \
      for (int k = 0; k < 8; ++k) acc[k] = ZERO();                                               \
      const float* s = src + x;                                                                  \
      for (int i = 0; i < taps; ++i) {                                                           \
        const VEC wi = SET1(w[i]);                                                               \
        for (int k = 0; k < 8; ++k) acc[k] = ADD(acc[k], MUL(LOADU(s + i + k * LANES), wi));     \
      }                                                                                          \
      for (int k = 0; k < 8; ++k) STOREU(out + x + k * LANES, acc[k]);                           \
    }                                                                                            \
    for (; x + LANES <= n; x += LANES) {                                                         \
      VEC acc = ZERO();                                                                          \
      for (int i = 0; i < taps; ++i) acc = ADD(acc, MUL(LOADU(src + x + i), SET1(w[i])));        \
      STOREU(out + x, acc);                                                                      \
    }                                                                                            \
    HorizontalTapsScalar(src, w, taps, out, x, n);                                               \
  }                                                                                              \
  ATTR void VerticalTaps##SUFFIX(const float* const* rows, const float* w, int taps, float* out, \
                                 int from, int n) {                                              \
    int x = from;                                                                                \
    for (; x + 8 * LANES <= n; x += 8 * LANES) {                                                 \
      VEC acc[8];                                                                                \
      for (int k = 0; k < 8; ++k) acc[k] = ZERO();                                               \
      for (int i = 0; i < taps; ++i) {                                                           \
        const VEC wi = SET1(w[i]);                                                               \
        const float* r = rows[i] + x;                                                            \
        for (int k = 0; k < 8; ++k) acc[k] = ADD(acc[k], MUL(wi, LOADU(r + k * LANES)));         \
      }                                                                                          \
      for (int k = 0; k < 8; ++k) STOREU(out + x + k * LANES, acc[k]);                           \
    }                                                                                            \
    for (; x + LANES <= n; x += LANES) {                                                         \
      VEC acc = ZERO();                                                                          \
      for (int i = 0; i < taps; ++i) acc = ADD(acc, MUL(SET1(w[i]), LOADU(rows[i] + x)));        \
      STOREU(out + x, acc);                                                                      \
    }                                                                                            \
    VerticalTapsScalar(rows, w, taps, out, x, n);                                                \
  }

// SSE2 is part of every x86-64 processor; AVX (without FMA) is used where the processor has it.
QUELLIX_TAP_KERNELS(Sse, , __m128, 4, _mm_setzero_ps, _mm_set1_ps, _mm_loadu_ps, _mm_storeu_ps,
                    _mm_add_ps, _mm_mul_ps)
QUELLIX_TAP_KERNELS(Avx, __attribute__((target("avx"))), __m256, 8, _mm256_setzero_ps,
                    _mm256_set1_ps, _mm256_loadu_ps, _mm256_storeu_ps, _mm256_add_ps, _mm256_mul_ps)
#undef QUELLIX_TAP_KERNELS

#endif

}  // namespace

void HorizontalTaps(const float* src, const float* w, int taps, float* out, int n) {
#ifdef QUELLIX_X86
  if (HasAvx()) return HorizontalTapsAvx(src, w, taps, out, n);
  return HorizontalTapsSse(src, w, taps, out, n);
#else
  HorizontalTapsScalar(src, w, taps, out, 0, n);
#endif
}

void VerticalTaps(const float* const* rows, const float* w, int taps, float* out, int from, int n) {
#ifdef QUELLIX_X86
  if (HasAvx()) return VerticalTapsAvx(rows, w, taps, out, from, n);
  return VerticalTapsSse(rows, w, taps, out, from, n);
#else
  VerticalTapsScalar(rows, w, taps, out, from, n);
#endif
}

namespace {

void BlurRowScalar(const float* ext, const double* w, float* out, int from, int to) {
  for (int x = from; x < to; ++x) {
    float acc = 0.0f;
    for (int i = 0; i < 21; ++i) acc = static_cast<float>(double(acc) + double(ext[x + i]) * w[i]);
    out[x] = acc;
  }
}

#ifdef QUELLIX_X86
void BlurRowSse2(const float* ext, const double* w, float* out, int from, int to) {
  int x = from;
  for (; x + 8 <= to; x += 8) {
    __m128d acc[4];
    for (auto& a : acc) a = _mm_setzero_pd();
    for (int i = 0; i < 21; ++i) {
      const __m128d wi = _mm_set1_pd(w[i]);
      for (int k = 0; k < 4; ++k) {
        const __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ext + x + i + 2 * k));
        const __m128d v = _mm_cvtps_pd(_mm_castsi128_ps(two));
        acc[k] = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(acc[k], _mm_mul_pd(v, wi))));
      }
    }
    for (int k = 0; k < 4; k += 2)
      _mm_storeu_ps(out + x + 2 * k, _mm_movelh_ps(_mm_cvtpd_ps(acc[k]), _mm_cvtpd_ps(acc[k + 1])));
  }
  BlurRowScalar(ext, w, out, x, to);
}

__attribute__((target("avx"))) void BlurRowAvx(const float* ext, const double* w, float* out,
                                               int from, int to) {
  int x = from;
  for (; x + 16 <= to; x += 16) {
    __m256d acc[4];
    for (auto& a : acc) a = _mm256_setzero_pd();
    for (int i = 0; i < 21; ++i) {
      const __m256d wi = _mm256_set1_pd(w[i]);
      for (int k = 0; k < 4; ++k) {
        const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(ext + x + i + 4 * k));
        acc[k] = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(acc[k], _mm256_mul_pd(v, wi))));
      }
    }
    for (int k = 0; k < 4; ++k) _mm_storeu_ps(out + x + 4 * k, _mm256_cvtpd_ps(acc[k]));
  }
  BlurRowSse2(ext, w, out, x, to);
}
#endif

}  // namespace

void BlurRowRoundedPerTap(const float* ext, const double* w, float* out, int from, int to) {
#ifdef QUELLIX_X86
  if (HasAvx()) return BlurRowAvx(ext, w, out, from, to);
  return BlurRowSse2(ext, w, out, from, to);
#else
  BlurRowScalar(ext, w, out, from, to);
#endif
}

void UseBaselineBlurKernels(bool baselineOnly) {
#ifdef QUELLIX_X86
  gBaselineOnly = baselineOnly;
#else
  (void)baselineOnly;
#endif
}
