// Radix-8/4 Stockham transform written against a vector type V, compiled once per
// instruction set. Everything here has internal linkage so that the copies built with
// different target flags never mix at link time.
//
// V supplies: T, Reg (kWidth complex values), Twiddle, and the static operations
// Load, Store, Splat, Add, Sub, Scale, AddJ (a + i·t), SubJ (a − i·t), LoadTwiddle<Inv>
// (kWidth consecutive twiddles), BroadcastTwiddle<Inv> (one twiddle for all lanes),
// Mul<Inv> (times the twiddle, or its conjugate when Inv), StoreTransposed4.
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
inline void Butterfly4(RegOf<V> a, RegOf<V> b, RegOf<V> c, RegOf<V> d, RegOf<V>& y0,
                       RegOf<V>& y1, RegOf<V>& y2, RegOf<V>& y3) {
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

template <class V, bool Inv>
void FirstStage4(const typename V::T* x, typename V::T* y, int L, const typename V::T* const* w) {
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

template <class V, bool Inv>
void FirstStage8(const typename V::T* x, typename V::T* y, int L, const typename V::T* const* w) {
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
                               V::Load(in + 2 * q + 2 * quarter), V::Load(in + 2 * q + 3 * quarter),
                               y0, y1, y2, y3);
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
            for (int k = 1; k < 8; ++k) V::Store(out + 2 * q + 2 * k * s, V::template Mul<Inv>(b[k], tw[k - 1]));
        }
    }
}

// Last stages (p = 0, no twiddles), with the output scale folded in.
template <class V, bool Inv, bool Scaled>
void LastStage8(const typename V::T* x, typename V::T* y, int s, typename V::T scale) {
    const auto factor = V::Splat(scale);
    for (int q = 0; q < s; q += V::kWidth) {
        RegOf<V> a[8], b[8];
        for (int j = 0; j < 8; ++j) a[j] = V::Load(x + 2 * (q + j * s));
        Butterfly8<V, Inv>(a, b);
        for (int k = 0; k < 8; ++k) V::Store(y + 2 * (q + k * s), Scaled ? V::Scale(b[k], factor) : b[k]);
    }
}

template <class V, bool Inv, bool Scaled>
void LastStage4(const typename V::T* x, typename V::T* y, int s, typename V::T scale) {
    const auto factor = V::Splat(scale);
    for (int q = 0; q < s; q += V::kWidth) {
        RegOf<V> y0, y1, y2, y3;
        Butterfly4<V, Inv>(V::Load(x + 2 * q), V::Load(x + 2 * (q + s)), V::Load(x + 2 * (q + 2 * s)),
                           V::Load(x + 2 * (q + 3 * s)), y0, y1, y2, y3);
        if (Scaled) {
            y0 = V::Scale(y0, factor);
            y1 = V::Scale(y1, factor);
            y2 = V::Scale(y2, factor);
            y3 = V::Scale(y3, factor);
        }
        V::Store(y + 2 * q, y0);
        V::Store(y + 2 * (q + s), y1);
        V::Store(y + 2 * (q + 2 * s), y2);
        V::Store(y + 2 * (q + 3 * s), y3);
    }
}

template <class V, bool Scaled>
void LastStage2(const typename V::T* x, typename V::T* y, int s, typename V::T scale) {
    const auto factor = V::Splat(scale);
    for (int q = 0; q < s; q += V::kWidth) {
        const auto a = V::Load(x + 2 * q);
        const auto b = V::Load(x + 2 * (q + s));
        auto y0 = V::Add(a, b);
        auto y1 = V::Sub(a, b);
        if (Scaled) {
            y0 = V::Scale(y0, factor);
            y1 = V::Scale(y1, factor);
        }
        V::Store(y + 2 * q, y0);
        V::Store(y + 2 * (q + s), y1);
    }
}

template <class V, bool Inv, bool Scaled>
void LastStage(int log2Radix, const typename V::T* x, typename V::T* y, int s, typename V::T scale) {
    if (log2Radix == 3) LastStage8<V, Inv, Scaled>(x, y, s, scale);
    else if (log2Radix == 2) LastStage4<V, Inv, Scaled>(x, y, s, scale);
    else LastStage2<V, Scaled>(x, y, s, scale);
}

// Passes of radix 8 while more than 5 bits remain (radix 4 at 4 bits), then one last pass
// of radix 2, 4 or 8: 8192 takes five passes, 1024 four, 64 two. Eight samples take
// radix 4 then 2, since the first pass must run its vectors over at least kWidth
// butterflies.
template <class V, bool Inv>
void StockhamRun(const typename V::T* in, typename V::T* out, int log2n, typename V::T scale,
                 const StageTwiddles<typename V::T>& twiddles, typename V::T* scratchA,
                 typename V::T* scratchB) {
    using T = typename V::T;
    const T* src = in;
    int remaining = log2n;  // log2 of the current stage length L
    int s = 1;
    for (int pass = 0;; ++pass) {
        if (remaining <= 3 && pass > 0) {
            if (scale != T(1)) LastStage<V, Inv, true>(remaining, src, out, s, scale);
            else LastStage<V, Inv, false>(remaining, src, out, s, scale);
            return;
        }
        T* dst = pass % 2 == 0 ? scratchA : scratchB;
        const int log2Radix = remaining >= 5 ? 3 : 2;
        const int L = 1 << remaining;
        if (log2Radix == 3) {
            if (pass == 0) FirstStage8<V, Inv>(src, dst, L, twiddles.w8[remaining]);
            else MiddleStage8<V, Inv>(src, dst, L, s, twiddles.w8[remaining]);
        } else {
            if (pass == 0) FirstStage4<V, Inv>(src, dst, L, twiddles.w4[remaining]);
            else MiddleStage4<V, Inv>(src, dst, L, s, twiddles.w4[remaining]);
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
    if (inverse) StockhamRun<V, true>(in, out, log2n, scale, twiddles, scratchA, scratchB);
    else StockhamRun<V, false>(in, out, log2n, scale, twiddles, scratchA, scratchB);
}

}  // namespace
