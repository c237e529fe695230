// The AVX2+FMA kernels. This file alone is compiled with -mavx2 -mfma; it is only
// entered after the processor was found to have both.
#include <immintrin.h>

#include "fft/stockham_fft.h"

namespace {

// x·w with w's real and imaginary parts spread over all lanes:
// (xr·wr ∓ xi·wi, xi·wr ± xr·wi), the lower signs for the conjugate.

// Four complex floats per register.
struct Avx2Float {
  using T = float;
  using Reg = __m256;
  struct Twiddle {
    __m256 re;
    __m256 im;
  };
  static constexpr int kWidth = 4;

  static Reg Load(const float* p) { return _mm256_loadu_ps(p); }
  static void Store(float* p, Reg v) { _mm256_storeu_ps(p, v); }
  static Reg Add(Reg a, Reg b) { return _mm256_add_ps(a, b); }
  static Reg Sub(Reg a, Reg b) { return _mm256_sub_ps(a, b); }
  static Reg Splat(float v) { return _mm256_set1_ps(v); }
  static Reg Scale(Reg a, Reg f) { return _mm256_mul_ps(a, f); }
  static Reg Swap(Reg a) { return _mm256_permute_ps(a, _MM_SHUFFLE(2, 3, 0, 1)); }
  // a + i·t = (ar − ti, ai + tr)
  static Reg AddJ(Reg a, Reg t) { return _mm256_addsub_ps(a, Swap(t)); }
  // a − i·t = (ar + ti, ai − tr)
  static Reg SubJ(Reg a, Reg t) { return _mm256_fmsubadd_ps(a, _mm256_set1_ps(1.0f), Swap(t)); }
  template <bool Inv>
  static Twiddle LoadTwiddle(const float* w) {
    const Reg v = _mm256_loadu_ps(w);
    return {_mm256_moveldup_ps(v), _mm256_movehdup_ps(v)};
  }
  template <bool Inv>
  static Twiddle BroadcastTwiddle(const float* w) {
    return {_mm256_broadcast_ss(w), _mm256_broadcast_ss(w + 1)};
  }
  template <bool Inv>
  static Reg Mul(Reg x, const Twiddle& w) {
    const Reg t = _mm256_mul_ps(Swap(x), w.im);
    return Inv ? _mm256_fmsubadd_ps(x, w.re, t) : _mm256_fmaddsub_ps(x, w.re, t);
  }
  // A 4 × 4 transpose of 64-bit complex values: lane j's values of y0 … y3 go to
  // y + j·pitch, one after another.
  static void StoreTransposed4(float* y, int pitch, Reg y0, Reg y1, Reg y2, Reg y3) {
    const __m256d a0 = _mm256_castps_pd(y0), a1 = _mm256_castps_pd(y1);
    const __m256d a2 = _mm256_castps_pd(y2), a3 = _mm256_castps_pd(y3);
    const __m256d t0 = _mm256_unpacklo_pd(a0, a1);
    const __m256d t1 = _mm256_unpackhi_pd(a0, a1);
    const __m256d t2 = _mm256_unpacklo_pd(a2, a3);
    const __m256d t3 = _mm256_unpackhi_pd(a2, a3);
    _mm256_storeu_pd(reinterpret_cast<double*>(y), _mm256_permute2f128_pd(t0, t2, 0x20));
    _mm256_storeu_pd(reinterpret_cast<double*>(y + pitch), _mm256_permute2f128_pd(t1, t3, 0x20));
    _mm256_storeu_pd(reinterpret_cast<double*>(y + 2 * pitch),
                     _mm256_permute2f128_pd(t0, t2, 0x31));
    _mm256_storeu_pd(reinterpret_cast<double*>(y + 3 * pitch),
                     _mm256_permute2f128_pd(t1, t3, 0x31));
  }
};

// Two complex doubles per register.
struct Avx2Double {
  using T = double;
  using Reg = __m256d;
  struct Twiddle {
    __m256d re;
    __m256d im;
  };
  static constexpr int kWidth = 2;

  static Reg Load(const double* p) { return _mm256_loadu_pd(p); }
  static Reg Load(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
  static void StoreNarrow(float* p, Reg v) { _mm_storeu_ps(p, _mm256_cvtpd_ps(v)); }
  static void Store(double* p, Reg v) { _mm256_storeu_pd(p, v); }
  static Reg Add(Reg a, Reg b) { return _mm256_add_pd(a, b); }
  static Reg Sub(Reg a, Reg b) { return _mm256_sub_pd(a, b); }
  static Reg Splat(double v) { return _mm256_set1_pd(v); }
  static Reg Scale(Reg a, Reg f) { return _mm256_mul_pd(a, f); }
  static Reg Swap(Reg a) { return _mm256_permute_pd(a, 0x5); }
  static Reg AddJ(Reg a, Reg t) { return _mm256_addsub_pd(a, Swap(t)); }
  static Reg SubJ(Reg a, Reg t) { return _mm256_fmsubadd_pd(a, _mm256_set1_pd(1.0), Swap(t)); }
  template <bool Inv>
  static Twiddle LoadTwiddle(const double* w) {
    const Reg v = _mm256_loadu_pd(w);
    return {_mm256_movedup_pd(v), _mm256_permute_pd(v, 0xF)};
  }
  template <bool Inv>
  static Twiddle BroadcastTwiddle(const double* w) {
    return {_mm256_broadcast_sd(w), _mm256_broadcast_sd(w + 1)};
  }
  template <bool Inv>
  static Reg Mul(Reg x, const Twiddle& w) {
    const Reg t = _mm256_mul_pd(Swap(x), w.im);
    return Inv ? _mm256_fmsubadd_pd(x, w.re, t) : _mm256_fmaddsub_pd(x, w.re, t);
  }
  // Lanes hold p and p + 1 (one per 128-bit half).
  static void StoreTransposed4(double* y, int pitch, Reg y0, Reg y1, Reg y2, Reg y3) {
    Store(y, _mm256_permute2f128_pd(y0, y1, 0x20));
    Store(y + 4, _mm256_permute2f128_pd(y2, y3, 0x20));
    Store(y + pitch, _mm256_permute2f128_pd(y0, y1, 0x31));
    Store(y + pitch + 4, _mm256_permute2f128_pd(y2, y3, 0x31));
  }
};

}  // namespace

namespace quellix_fft {

void StockhamFftAvx2(const float* in, float* out, int log2n, bool inverse, float scale,
                     const StageTwiddles<float>& twiddles, float* scratchA, float* scratchB) {
  Stockham<Avx2Float>(in, out, log2n, inverse, scale, twiddles, scratchA, scratchB);
}

void StockhamFftAvx2(const double* in, double* out, int log2n, bool inverse, double scale,
                     const StageTwiddles<double>& twiddles, double* scratchA, double* scratchB) {
  Stockham<Avx2Double>(in, out, log2n, inverse, scale, twiddles, scratchA, scratchB);
}

void StockhamLineAvx2(const float* in, double* out, float* narrowed, int log2n, bool inverse,
                      const StageTwiddles<double>& twiddles, double* scratchA, double* scratchB) {
  StockhamLine<Avx2Double>(in, out, narrowed, log2n, inverse, twiddles, scratchA, scratchB);
}

}  // namespace quellix_fft
