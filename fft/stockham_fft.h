// Radix-8/4 Stockham transform written against a vector type V, compiled once per
// instruction set. Everything here has internal linkage so that the copies built with
// different target flags never mix at link time.
//
// V supplies: T, Reg (kWidth complex values), Twiddle, and the static operations
// Load, Store, Splat, Add, Sub, Scale, AddJ (a + i·t), SubJ (a − i·t), LoadTwiddle<Inv>
// (kWidth consecutive twiddles), BroadcastTwiddle<Inv> (one twiddle for all lanes),
// Mul<Inv> (times the twiddle, or its conjugate when Inv), StoreTransposed4; double
// types also Load from floats (widening) and StoreNarrow (rounding to floats).
//
// A stage of length L and radix R over stride s (decimation in frequency):
//   y[q + s(Rp + k)] = W_L^(kp) · Σ_j x[q + s(p + jL/R)] · W_R^(jk),  p < L/R, q < s,
// followed by the stage of length L/R over stride R·s; the last stage has p = 0 only.
// The first stage has s = 1 and runs its vectors over p instead of q.
#pragma once

#include "fft/fft_dispatch.h"

namespace {

using quellix_fft::StageTwiddles;

template <class V>
using RegOf = typename V::Reg;

template <class V, bool Inv>
inline void Butterfly4(RegOf<V> a, RegOf<V> b, RegOf<V> c, RegOf<V> d, RegOf<V>& y0, RegOf<V>& y1,
                       RegOf<V>& y2, RegOf<V>& y3) {
  const auto apc = V::Add(a, c);
  const auto amc = V::Sub(a, c);
  const auto bpd = V::Add(b, d);
  const auto bmd = V::Sub(b, d);
  y0 = V::Add(apc, bpd);
  y2 = V::Sub(apc, bpd);
  if (Inv) {
    y1 = V::AddJ(amc, bmd);
    y3 = V::SubJ(amc, bmd);
  } else {
    y1 = V::SubJ(amc, bmd);
    y3 = V::AddJ(amc, bmd);
  }
}

// Radix 2 × 4: sums and differences of the halves, the differences turned by W_8^j,
// then a radix-4 butterfly on each half (even and odd outputs).
template <class V, bool Inv>
inline void Butterfly8(const RegOf<V>* a, RegOf<V>* y) {
  const auto r = V::Splat(typename V::T(0.70710678118654752440));
  const auto minusR = V::Splat(typename V::T(-0.70710678118654752440));
  const auto zero = V::Splat(typename V::T(0));
  const auto d1 = V::Sub(a[1], a[5]);
  const auto d2 = V::Sub(a[2], a[6]);
  const auto d3 = V::Sub(a[3], a[7]);
  RegOf<V> v1, v2, v3;
  if (Inv) {
    v1 = V::Scale(V::AddJ(d1, d1), r);       // (1 + i)/√2
    v2 = V::AddJ(zero, d2);                  // i
    v3 = V::Scale(V::SubJ(d3, d3), minusR);  // (−1 + i)/√2
  } else {
    v1 = V::Scale(V::SubJ(d1, d1), r);       // (1 − i)/√2
    v2 = V::SubJ(zero, d2);                  // −i
    v3 = V::Scale(V::AddJ(d3, d3), minusR);  // (−1 − i)/√2
  }
  Butterfly4<V, Inv>(V::Add(a[0], a[4]), V::Add(a[1], a[5]), V::Add(a[2], a[6]), V::Add(a[3], a[7]),
                     y[0], y[2], y[4], y[6]);
  Butterfly4<V, Inv>(V::Sub(a[0], a[4]), v1, v2, v3, y[1], y[3], y[5], y[7]);
}

template <class V, bool Inv, class In>
void FirstStage4(const In* x, typename V::T* y, int L, const typename V::T* const* w) {
  const int m = L / 4;
  for (int p = 0; p < m; p += V::kWidth) {
    RegOf<V> y0, y1, y2, y3;
    Butterfly4<V, Inv>(V::Load(x + 2 * p), V::Load(x + 2 * (p + m)), V::Load(x + 2 * (p + 2 * m)),
                       V::Load(x + 2 * (p + 3 * m)), y0, y1, y2, y3);
    y1 = V::template Mul<Inv>(y1, V::template LoadTwiddle<Inv>(w[0] + 2 * p));
    y2 = V::template Mul<Inv>(y2, V::template LoadTwiddle<Inv>(w[1] + 2 * p));
    y3 = V::template Mul<Inv>(y3, V::template LoadTwiddle<Inv>(w[2] + 2 * p));
    V::StoreTransposed4(y + 8 * p, 8, y0, y1, y2, y3);
  }
}

template <class V, bool Inv, class In>
void FirstStage8(const In* x, typename V::T* y, int L, const typename V::T* const* w) {
  const int m = L / 8;
  for (int p = 0; p < m; p += V::kWidth) {
    RegOf<V> a[8], out[8];
    for (int j = 0; j < 8; ++j) a[j] = V::Load(x + 2 * (p + j * m));
    Butterfly8<V, Inv>(a, out);
    for (int k = 1; k < 8; ++k)
      out[k] = V::template Mul<Inv>(out[k], V::template LoadTwiddle<Inv>(w[k - 1] + 2 * p));
    V::StoreTransposed4(y + 16 * p, 16, out[0], out[1], out[2], out[3]);
    V::StoreTransposed4(y + 16 * p + 8, 16, out[4], out[5], out[6], out[7]);
  }
}

template <class V, bool Inv>
void MiddleStage4(const typename V::T* x, typename V::T* y, int L, int s,
                  const typename V::T* const* w) {
  const int m = L / 4;
  const int quarter = 2 * s * m;  // distance between the four inputs, in T
  for (int p = 0; p < m; ++p) {
    const auto w1 = V::template BroadcastTwiddle<Inv>(w[0] + 2 * p);
    const auto w2 = V::template BroadcastTwiddle<Inv>(w[1] + 2 * p);
    const auto w3 = V::template BroadcastTwiddle<Inv>(w[2] + 2 * p);
    const typename V::T* in = x + 2 * s * p;
    typename V::T* out = y + 8 * s * p;
    for (int q = 0; q < s; q += V::kWidth) {
      RegOf<V> y0, y1, y2, y3;
      Butterfly4<V, Inv>(V::Load(in + 2 * q), V::Load(in + 2 * q + quarter),
                         V::Load(in + 2 * q + 2 * quarter), V::Load(in + 2 * q + 3 * quarter), y0,
                         y1, y2, y3);
      V::Store(out + 2 * q, y0);
      V::Store(out + 2 * q + 2 * s, V::template Mul<Inv>(y1, w1));
      V::Store(out + 2 * q + 4 * s, V::template Mul<Inv>(y2, w2));
      V::Store(out + 2 * q + 6 * s, V::template Mul<Inv>(y3, w3));
    }
  }
}

template <class V, bool Inv>
void MiddleStage8(const typename V::T* x, typename V::T* y, int L, int s,
                  const typename V::T* const* w) {
  const int m = L / 8;
  const int eighth = 2 * s * m;
  for (int p = 0; p < m; ++p) {
    typename V::Twiddle tw[7];
    for (int k = 0; k < 7; ++k) tw[k] = V::template BroadcastTwiddle<Inv>(w[k] + 2 * p);
    const typename V::T* in = x + 2 * s * p;
    typename V::T* out = y + 16 * s * p;
    for (int q = 0; q < s; q += V::kWidth) {
      RegOf<V> a[8], b[8];
      for (int j = 0; j < 8; ++j) a[j] = V::Load(in + 2 * q + j * eighth);
      Butterfly8<V, Inv>(a, b);
      V::Store(out + 2 * q, b[0]);
      for (int k = 1; k < 8; ++k)
        V::Store(out + 2 * q + 2 * k * s, V::template Mul<Inv>(b[k], tw[k - 1]));
    }
  }
}

// Where the last pass puts its results: the output array, each value scaled first when
// Scaled, and also rounded to float into `narrow` when Narrow.
template <class V, bool Scaled, bool Narrow>
struct Sink {
  typename V::T* out;
  float* narrow;
  typename V::T scale;

  void Put(int index, RegOf<V> v, RegOf<V> factor) const {
    if constexpr (Scaled) v = V::Scale(v, factor);
    V::Store(out + index, v);
    if constexpr (Narrow) V::StoreNarrow(narrow + index, v);
  }
};

// Last stages (p = 0, no twiddles).
template <class V, bool Inv, class S>
void LastStage8(const typename V::T* x, const S& sink, int s) {
  const auto factor = V::Splat(sink.scale);
  for (int q = 0; q < s; q += V::kWidth) {
    RegOf<V> a[8], b[8];
    for (int j = 0; j < 8; ++j) a[j] = V::Load(x + 2 * (q + j * s));
    Butterfly8<V, Inv>(a, b);
    for (int k = 0; k < 8; ++k) sink.Put(2 * (q + k * s), b[k], factor);
  }
}

template <class V, bool Inv, class S>
void LastStage4(const typename V::T* x, const S& sink, int s) {
  const auto factor = V::Splat(sink.scale);
  for (int q = 0; q < s; q += V::kWidth) {
    RegOf<V> y0, y1, y2, y3;
    Butterfly4<V, Inv>(V::Load(x + 2 * q), V::Load(x + 2 * (q + s)), V::Load(x + 2 * (q + 2 * s)),
                       V::Load(x + 2 * (q + 3 * s)), y0, y1, y2, y3);
    sink.Put(2 * q, y0, factor);
    sink.Put(2 * (q + s), y1, factor);
    sink.Put(2 * (q + 2 * s), y2, factor);
    sink.Put(2 * (q + 3 * s), y3, factor);
  }
}

template <class V, class S>
void LastStage2(const typename V::T* x, const S& sink, int s) {
  const auto factor = V::Splat(sink.scale);
  for (int q = 0; q < s; q += V::kWidth) {
    const auto a = V::Load(x + 2 * q);
    const auto b = V::Load(x + 2 * (q + s));
    sink.Put(2 * q, V::Add(a, b), factor);
    sink.Put(2 * (q + s), V::Sub(a, b), factor);
  }
}

// The radix of each pass: 8 while more than 5 bits remain (radix 4 at 4 bits), then one
// last pass of radix 2, 4 or 8: 8192 takes five passes, 1024 four, 64 two. Eight
// samples take radix 4 then 2, since the first pass runs its vectors over butterflies
// and needs at least kWidth of them.
inline int PassRadixLog2(int pass, int remaining) {
  if (remaining <= 3 && pass > 0) return remaining;
  return remaining >= 5 ? 3 : 2;
}

inline int PassCount(int log2n) {
  int passes = 0;
  for (int remaining = log2n; remaining > 0; ++passes)
    remaining -= PassRadixLog2(passes, remaining);
  return passes;
}

// The passes alternate between `out` and scratchA, ending on `out`, so that a transform
// touches as little memory as possible; scratchB takes the first pass when that would
// otherwise overwrite the input.
template <class V, bool Inv, class S, class In>
void StockhamRun(const In* in, const S& sink, int log2n,
                 const StageTwiddles<typename V::T>& twiddles, typename V::T* scratchA,
                 typename V::T* scratchB) {
  using T = typename V::T;
  const int passes = PassCount(log2n);
  const T* src = nullptr;
  int remaining = log2n;  // log2 of the current stage length L
  int s = 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int log2Radix = PassRadixLog2(pass, remaining);
    if (pass == passes - 1) {
      if (log2Radix == 3)
        LastStage8<V, Inv>(src, sink, s);
      else if (log2Radix == 2)
        LastStage4<V, Inv>(src, sink, s);
      else
        LastStage2<V>(src, sink, s);
      return;
    }
    T* dst = (passes - 1 - pass) % 2 == 0 ? sink.out : scratchA;
    if (pass == 0 && static_cast<const void*>(dst) == static_cast<const void*>(in)) dst = scratchB;
    const int L = 1 << remaining;
    if (pass == 0) {
      if (log2Radix == 3)
        FirstStage8<V, Inv>(in, dst, L, twiddles.w8[remaining]);
      else
        FirstStage4<V, Inv>(in, dst, L, twiddles.w4[remaining]);
    } else {
      if (log2Radix == 3)
        MiddleStage8<V, Inv>(src, dst, L, s, twiddles.w8[remaining]);
      else
        MiddleStage4<V, Inv>(src, dst, L, s, twiddles.w4[remaining]);
    }
    src = dst;
    remaining -= log2Radix;
    s <<= log2Radix;
  }
}

template <class V>
void Stockham(const typename V::T* in, typename V::T* out, int log2n, bool inverse,
              typename V::T scale, const StageTwiddles<typename V::T>& twiddles,
              typename V::T* scratchA, typename V::T* scratchB) {
  if (scale != typename V::T(1)) {
    const Sink<V, true, false> sink{out, nullptr, scale};
    if (inverse)
      StockhamRun<V, true>(in, sink, log2n, twiddles, scratchA, scratchB);
    else
      StockhamRun<V, false>(in, sink, log2n, twiddles, scratchA, scratchB);
  } else {
    const Sink<V, false, false> sink{out, nullptr, scale};
    if (inverse)
      StockhamRun<V, true>(in, sink, log2n, twiddles, scratchA, scratchB);
    else
      StockhamRun<V, false>(in, sink, log2n, twiddles, scratchA, scratchB);
  }
}

// Double-precision transform of a line of floats: widened as it is read, the result in
// `out` and rounded to float into `narrowed`.
template <class V>
void StockhamLine(const float* in, typename V::T* out, float* narrowed, int log2n, bool inverse,
                  const StageTwiddles<typename V::T>& twiddles, typename V::T* scratchA,
                  typename V::T* scratchB) {
  const Sink<V, false, true> sink{out, narrowed, 1};
  if (inverse)
    StockhamRun<V, true>(in, sink, log2n, twiddles, scratchA, scratchB);
  else
    StockhamRun<V, false>(in, sink, log2n, twiddles, scratchA, scratchB);
}

}  // namespace
