// Radix-4 Stockham transform written against a vector type V, compiled once per
// instruction set. Everything here has internal linkage so that the copies built with
// different target flags never mix at link time.
//
// V supplies: T, Reg (kWidth complex values), Twiddle, and the static operations
// Load, Store, Add, Sub, Scale, AddJ (a + i·t), SubJ (a − i·t), LoadTwiddle<Inv>
// (kWidth consecutive twiddles), BroadcastTwiddle<Inv> (one twiddle for all lanes),
// Mul<Inv> (times the twiddle, or its conjugate when Inv), StoreTransposed4.
#pragma once

#include "fft/fft_dispatch.h"

namespace {

using quellix_fft::StageTwiddles;

// Stage of length L over stride s (Stockham, decimation in frequency):
//   y[q + s(4p + k)] = W_L^(kp) · Σ_j x[q + s(p + jL/4)] · W_4^(jk)
// for p < L/4 and q < s; the next stage has length L/4 and stride 4s.
template <class V, bool Inv>
inline void Butterfly4(typename V::Reg a, typename V::Reg b, typename V::Reg c, typename V::Reg d,
                       typename V::Reg& y0, typename V::Reg& y1, typename V::Reg& y2,
                       typename V::Reg& y3) {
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

// First stage (s = 1): the vector runs over p, so the twiddles differ per lane and the
// four results of each lane are stored next to each other.
template <class V, bool Inv>
void FirstStage(const typename V::T* x, typename V::T* y, int L, const typename V::T* const* w) {
    const int m = L / 4;
    for (int p = 0; p < m; p += V::kWidth) {
        typename V::Reg y0, y1, y2, y3;
        Butterfly4<V, Inv>(V::Load(x + 2 * p), V::Load(x + 2 * (p + m)), V::Load(x + 2 * (p + 2 * m)),
                           V::Load(x + 2 * (p + 3 * m)), y0, y1, y2, y3);
        y1 = V::template Mul<Inv>(y1, V::template LoadTwiddle<Inv>(w[0] + 2 * p));
        y2 = V::template Mul<Inv>(y2, V::template LoadTwiddle<Inv>(w[1] + 2 * p));
        y3 = V::template Mul<Inv>(y3, V::template LoadTwiddle<Inv>(w[2] + 2 * p));
        V::StoreTransposed4(y + 8 * p, y0, y1, y2, y3);
    }
}

// Later stages (s >= 4 >= kWidth): the vector runs over q, one twiddle per p.
template <class V, bool Inv>
void MiddleStage(const typename V::T* x, typename V::T* y, int L, int s,
                 const typename V::T* const* w) {
    const int m = L / 4;
    const int quarter = 2 * s * m;  // distance between the four inputs, in T
    for (int q = 0; q < s; q += V::kWidth) {
        const typename V::T* in = x + 2 * q;
        typename V::T* out = y + 2 * q;
        typename V::Reg y0, y1, y2, y3;
        Butterfly4<V, Inv>(V::Load(in), V::Load(in + quarter), V::Load(in + 2 * quarter),
                           V::Load(in + 3 * quarter), y0, y1, y2, y3);
        V::Store(out, y0);
        V::Store(out + 2 * s, y1);
        V::Store(out + 4 * s, y2);
        V::Store(out + 6 * s, y3);
    }
    for (int p = 1; p < m; ++p) {
        const auto w1 = V::template BroadcastTwiddle<Inv>(w[0] + 2 * p);
        const auto w2 = V::template BroadcastTwiddle<Inv>(w[1] + 2 * p);
        const auto w3 = V::template BroadcastTwiddle<Inv>(w[2] + 2 * p);
        const typename V::T* in = x + 2 * s * p;
        typename V::T* out = y + 8 * s * p;
        for (int q = 0; q < s; q += V::kWidth) {
            typename V::Reg y0, y1, y2, y3;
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

// Last stage of length 4 (p = 0, no twiddles), with the output scale folded in.
template <class V, bool Inv, bool Scaled>
void LastStage4(const typename V::T* x, typename V::T* y, int s, typename V::T scale) {
    const auto factor = V::Splat(scale);
    for (int q = 0; q < s; q += V::kWidth) {
        typename V::Reg y0, y1, y2, y3;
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

// Last stage of length 2, for odd log2n.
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

template <class V, bool Inv>
void StockhamRun(const typename V::T* in, typename V::T* out, int log2n, typename V::T scale,
                 const StageTwiddles<typename V::T>& twiddles, typename V::T* scratchA,
                 typename V::T* scratchB) {
    using T = typename V::T;
    const int n = 1 << log2n;
    const int passes = (log2n + 1) / 2;
    const T* src = in;
    int L = n;
    int s = 1;
    for (int pass = 0; pass < passes; ++pass) {
        T* dst = pass == passes - 1 ? out : (pass % 2 == 0 ? scratchA : scratchB);
        if (pass == passes - 1) {
            const bool scaled = scale != T(1);
            if (L == 4) {
                if (scaled) LastStage4<V, Inv, true>(src, dst, s, scale);
                else LastStage4<V, Inv, false>(src, dst, s, scale);
            } else {
                if (scaled) LastStage2<V, true>(src, dst, s, scale);
                else LastStage2<V, false>(src, dst, s, scale);
            }
        } else {
            int log2L = 0;
            while ((1 << log2L) < L) ++log2L;
            if (pass == 0) FirstStage<V, Inv>(src, dst, L, twiddles.w[log2L]);
            else MiddleStage<V, Inv>(src, dst, L, s, twiddles.w[log2L]);
        }
        src = dst;
        L /= 4;
        s *= 4;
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
