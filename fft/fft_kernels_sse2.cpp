// The baseline kernels: SSE2 only, which every x86-64 processor has.
#include <emmintrin.h>

#include <cstdint>

#include "fft/stockham_fft.h"

namespace {

// Two complex floats per register.
struct Sse2Float {
  using T = float;
  using Reg = __m128;
  // The signs for the chosen direction are put into im once, when the twiddle is loaded, so Mul
  // needs only an addition; SSE2 has no instruction that subtracts and adds in alternate lanes.
  struct Twiddle {
    __m128 re;
    __m128 im;  // sign already set for the even (real) lanes
  };
  // Counted in complex values: four floats make two.
  static constexpr int kWidth = 2;

  static Reg Load(const float* p) { return _mm_loadu_ps(p); }
  static void Store(float* p, Reg v) { _mm_storeu_ps(p, v); }
  static Reg Add(Reg a, Reg b) { return _mm_add_ps(a, b); }
  static Reg Sub(Reg a, Reg b) { return _mm_sub_ps(a, b); }
  static Reg Splat(float v) { return _mm_set1_ps(v); }
  static Reg Scale(Reg a, Reg f) { return _mm_mul_ps(a, f); }
  // Exchanges the parts within each value: (r0, i0, r1, i1) becomes (i0, r0, i1, r1).
  static Reg Swap(Reg a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)); }
  // _mm_set_epi32 takes the highest lane first, so this marks lanes 0 and 2, the real parts.
  // INT32_MIN is the sign bit alone, and xor with it negates a float.
  static Reg EvenSign() { return _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN)); }
  static Reg OddSign() { return _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0)); }
  // a + i·t = (ar − ti, ai + tr)
  static Reg AddJ(Reg a, Reg t) { return _mm_add_ps(a, _mm_xor_ps(Swap(t), EvenSign())); }
  // a − i·t = (ar + ti, ai − tr)
  static Reg SubJ(Reg a, Reg t) { return _mm_add_ps(a, _mm_xor_ps(Swap(t), OddSign())); }
  // x·w = (xr·wr − xi·wi, xi·wr + xr·wi): im carries −wi in the even lanes; the
  // conjugate carries −wi in the odd ones.
  template <bool Inv>
  static Twiddle MakeTwiddle(Reg re, Reg im) {
    return {re, _mm_xor_ps(im, Inv ? OddSign() : EvenSign())};
  }
  template <bool Inv>
  static Twiddle LoadTwiddle(const float* w) {
    // Reads two neighbouring twiddles, one for each lane: (c0, s0, c1, s1) gives re (c0, c0, c1,
    // c1) and im (s0, s0, s1, s1).
    const Reg v = _mm_loadu_ps(w);
    return MakeTwiddle<Inv>(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 0, 0)),
                            _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 1, 1)));
  }
  template <bool Inv>
  static Twiddle BroadcastTwiddle(const float* w) {
    return MakeTwiddle<Inv>(_mm_set1_ps(w[0]), _mm_set1_ps(w[1]));
  }
  // Inv changes nothing here because MakeTwiddle has already settled the signs, so w must come
  // from a load with the same Inv. Forward, x = 3 + 4i and w = −i: im is (1, −1), Swap(x) is (4,
  // 3), and the sum is 4 − 3i. The inverse gives −4 + 3i.
  template <bool Inv>
  static Reg Mul(Reg x, const Twiddle& w) {
    return _mm_add_ps(_mm_mul_ps(x, w.re), _mm_mul_ps(Swap(x), w.im));
  }
  // Lanes hold p and p + 1; memory wants p's four results, then p + 1's.
  static void StoreTransposed4(float* y, int pitch, Reg y0, Reg y1, Reg y2, Reg y3) {
    Store(y, _mm_movelh_ps(y0, y1));
    Store(y + 4, _mm_movelh_ps(y2, y3));
    // movehl puts the upper half of its second operand first, hence the reversed arguments: y0's
    // upper value, then y1's. pitch counts floats, not complex values.
    Store(y + pitch, _mm_movehl_ps(y1, y0));
    Store(y + pitch + 4, _mm_movehl_ps(y3, y2));
  }
};

// One complex double per register.
struct Sse2Double {
  using T = double;
  using Reg = __m128d;
  struct Twiddle {
    __m128d re;
    __m128d im;
  };
  static constexpr int kWidth = 1;

  static Reg Load(const double* p) { return _mm_loadu_pd(p); }
  // Reads just the 8 bytes of one complex float; a 16-byte load would run past the last sample of
  // a line.
  static Reg Load(const float* p) {
    return _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p))));
  }
  // Writes only the low 8 bytes, since a full store would overwrite the next sample.
  static void StoreNarrow(float* p, Reg v) {
    _mm_store_sd(reinterpret_cast<double*>(p), _mm_castps_pd(_mm_cvtpd_ps(v)));
  }
  static void Store(double* p, Reg v) { _mm_storeu_pd(p, v); }
  static Reg Add(Reg a, Reg b) { return _mm_add_pd(a, b); }
  static Reg Sub(Reg a, Reg b) { return _mm_sub_pd(a, b); }
  static Reg Splat(double v) { return _mm_set1_pd(v); }
  static Reg Scale(Reg a, Reg f) { return _mm_mul_pd(a, f); }
  static Reg Swap(Reg a) { return _mm_shuffle_pd(a, a, 1); }
  static Reg EvenSign() { return _mm_castsi128_pd(_mm_set_epi64x(0, INT64_MIN)); }
  static Reg OddSign() { return _mm_castsi128_pd(_mm_set_epi64x(INT64_MIN, 0)); }
  // With a = (1, 2) and t = (3, 4), AddJ gives (−3, 5) and SubJ gives (5, −1).
  static Reg AddJ(Reg a, Reg t) { return _mm_add_pd(a, _mm_xor_pd(Swap(t), EvenSign())); }
  static Reg SubJ(Reg a, Reg t) { return _mm_add_pd(a, _mm_xor_pd(Swap(t), OddSign())); }
  template <bool Inv>
  static Twiddle MakeTwiddle(Reg re, Reg im) {
    return {re, _mm_xor_pd(im, Inv ? OddSign() : EvenSign())};
  }
  template <bool Inv>
  static Twiddle LoadTwiddle(const double* w) {
    return MakeTwiddle<Inv>(_mm_set1_pd(w[0]), _mm_set1_pd(w[1]));
  }
  template <bool Inv>
  static Twiddle BroadcastTwiddle(const double* w) {
    return LoadTwiddle<Inv>(w);
  }
  template <bool Inv>
  static Reg Mul(Reg x, const Twiddle& w) {
    return _mm_add_pd(_mm_mul_pd(x, w.re), _mm_mul_pd(Swap(x), w.im));
  }
  // A register holds a single p, so there is no second group to place at pitch.
  static void StoreTransposed4(double* y, int /*pitch*/, Reg y0, Reg y1, Reg y2, Reg y3) {
    Store(y, y0);
    Store(y + 2, y1);
    Store(y + 4, y2);
    Store(y + 6, y3);
  }
};

}  // namespace

namespace quellix_fft {

// Lines of 8 samples come here even when the AVX2 kernels are in use, because the AVX2 float
// kernel starts at 16.
void StockhamFftSse2(const float* in, float* out, int log2n, bool inverse, float scale,
                     const StageTwiddles<float>& twiddles, float* scratchA, float* scratchB) {
  Stockham<Sse2Float>(in, out, log2n, inverse, scale, twiddles, scratchA, scratchB);
}

void StockhamFftSse2(const double* in, double* out, int log2n, bool inverse, double scale,
                     const StageTwiddles<double>& twiddles, double* scratchA, double* scratchB) {
  Stockham<Sse2Double>(in, out, log2n, inverse, scale, twiddles, scratchA, scratchB);
}

// Takes no scale, so an inverse line comes back unnormalised. TransformLineWith passes the same
// array as in and narrowed.
void StockhamLineSse2(const float* in, double* out, float* narrowed, int log2n, bool inverse,
                      const StageTwiddles<double>& twiddles, double* scratchA, double* scratchB) {
  StockhamLine<Sse2Double>(in, out, narrowed, log2n, inverse, twiddles, scratchA, scratchB);
}

}  // namespace quellix_fft
