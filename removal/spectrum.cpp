// The analysis spectrum of a run: transform amplitudes summed block by block, their log scale,
// and the energy a mask takes from a transformed channel.
#include "removal/spectrum.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define QUELLIX_X86 1
#endif

#include "platform/memory.h"
#include "platform/cpu_features.h"
#include "platform/portable_math.h"
#include "platform/status.h"
#include "platform/thread_pool.h"
#include "removal/channels.h"

namespace {

constexpr int32_t kSpectrumCentre = kSpectrumSide / 2;

#ifdef QUELLIX_X86
bool HasAvx() { return ProcessorFeatures().avx; }

// Eight at a time with AVX (no fused multiply-add): the same IEEE products, sums and square
// roots as the plain loop.
__attribute__((target("avx"))) size_t RowAmplitudesAvx(const Complex32* p, size_t n, float* out) {
  size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256 a = _mm256_loadu_ps(&p[x].re);      // coefficients 0 1 | 2 3
    const __m256 b = _mm256_loadu_ps(&p[x + 4].re);  // 4 5 | 6 7
    const __m256 lo = _mm256_permute2f128_ps(a, b, 0x20);  // 0 1 | 4 5
    const __m256 hi = _mm256_permute2f128_ps(a, b, 0x31);  // 2 3 | 6 7
    const __m256 re = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));  // 0 1 2 3 | 4 5 6 7
    const __m256 im = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    _mm256_storeu_ps(out + x,
                     _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(re, re), _mm256_mul_ps(im, im))));
  }
  return x;
}
#endif

// The amplitude of every coefficient of a transform row.
void RowAmplitudes(const Complex32* p, size_t n, float* amplitude) {
  size_t x = 0;
#ifdef QUELLIX_X86
  if (HasAvx()) x = RowAmplitudesAvx(p, n, amplitude);
#endif
#if defined(__SSE2__)
  // Four at a time; IEEE square roots, so the same values as the plain loop.
  for (; x + 4 <= n; x += 4) {
    const __m128 a = _mm_loadu_ps(&p[x].re);      // re0 im0 re1 im1
    const __m128 b = _mm_loadu_ps(&p[x + 2].re);  // re2 im2 re3 im3
    const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(amplitude + x, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im))));
  }
#endif
  for (; x < n; ++x) amplitude[x] = std::sqrt(p[x].re * p[x].re + p[x].im * p[x].im);
}

}  // namespace

void TakeColumnAmplitudes(void* context, uint32_t x0, uint32_t count, const float* lines,
                          std::size_t lineStride) {
  const auto& a = *static_cast<const AmplitudeSums*>(context);
  const int32_t k = a.k;
  const int32_t from = int32_t(x0), to = int32_t(x0 + count);
  // [column of the block][row of the spectrum pixel]: at most 16 columns, k at most 32.
  float amplitude[16][32];
  for (int32_t j = from / k; j * k < to; ++j) {
    // The pixel's columns within this block: all k of them, or one block's share of a pixel
    // wider than a block, whose shares come in order from the one thread that owns its columns.
    const int32_t c0 = j * k > from ? j * k : from;
    const int32_t c1 = j * k + k < to ? j * k + k : to;
    const float* columns = lines + size_t(c0 - from) * lineStride;
    for (int32_t i = 0; i < kSpectrumSide; ++i) {
      for (int32_t t = 0; t < c1 - c0; ++t)
        RowAmplitudes(reinterpret_cast<const Complex32*>(columns + size_t(t) * lineStride) + size_t(i) * k,
                      size_t(k), amplitude[t]);
      double* sum = a.sums + size_t(i) * kSpectrumSide + size_t(j);
      double v = *sum;
      for (int32_t r = 0; r < k; ++r)
        for (int32_t t = 0; t < c1 - c0; ++t) v += amplitude[t][r];
      *sum = v;
    }
  }
}

void ScaleSpectrumLogarithmically(const RemovalRun& s) {
  const BufferRecord& rec = BufferRecordOf(s.amplitudes);
  const double* v = reinterpret_cast<const double*>(rec.data);
  double lo = v[0];
  double hi = v[0];
  for (int32_t y = 0; y < kSpectrumSide; ++y) {
    if (y == kSpectrumCentre) continue;
    for (int32_t x = 0; x < kSpectrumSide; ++x) {
      if (x == kSpectrumCentre) continue;
      const double a = v[y * kSpectrumSide + x];
      if (a < lo) lo = a;
      if (a > hi) hi = a;
    }
  }
  if (std::isnan(lo)) lo = 1e-9;
  if (!(hi >= lo)) hi = lo + 1e-9;
  const double logLo = PortableLog(lo);
  const double factor = 32768.0 * (1.0 / (PortableLog(hi) - logLo));
  // Rows on their own, so that every thread count gives the same image; the logarithms of a
  // row are taken together, several at once.
  BufferRecordOf(s.spectrum16).changed = 1;
  auto scaleRow = [&](int32_t, int64_t item) {
    const int32_t y = int32_t(item);
    const double* a = v + size_t(y) * kSpectrumSide;
    double logs[kSpectrumSide];
    for (int32_t x = 0; x < kSpectrumSide; ++x) logs[x] = a[x] > lo ? a[x] : lo;
    PortableLogs(logs, logs, kSpectrumSide);
    uint16_t* row = reinterpret_cast<uint16_t*>(RowAt(s.spectrum16, y));
    for (int32_t x = 0; x < kSpectrumSide; ++x) {
      const double scaled = (logs[x] - logLo) * factor;
      if (!(scaled > 0.0))
        row[x] = 0;
      else if (scaled >= 32768.0)
        row[x] = 32768;
      else
        row[x] = uint16_t(scaled);
    }
  };
  ParallelFor(s.threads, kSpectrumSide, scaleRow);
}

// Each coefficient is scaled by g = 1 - m / 255 as the mask application scales it, so 1 - g^2
// of its energy goes. Rows are summed on their own and then in order, so every thread count
// gives the same sums.
int32_t MeasureRemovedEnergy(const RemovalRun& s, double* total, double* removed) {
  const RemovalRun& g = s;
  const int32_t n = g.side;
  auto* rowTotals = static_cast<double*>(AllocateBlock(size_t(n) * sizeof(double)));
  auto* rowRemoved = static_cast<double*>(AllocateBlock(size_t(n) * sizeof(double)));
  if (!rowTotals || !rowRemoved) {
    ReleaseBlock(rowTotals);
    ReleaseBlock(rowRemoved);
    return kStatusNoMemory;
  }
  const uint8_t* spectrum = BufferRecordOf(s.work).data;
  const uint8_t* mask = BufferRecordOf(s.mask).data;
  auto measure = [&](int32_t, int64_t item) {
    const int32_t y = int32_t(item);
    const Complex32* p = reinterpret_cast<const Complex32*>(spectrum + size_t(y) * size_t(n) * 8);
    const uint8_t* m = mask + size_t(y) * size_t(n);
    double all = 0.0, gone = 0.0;
    for (int32_t x = 0; x < n; ++x) {
      if (y == n / 2 && x == n / 2) continue;
      const double e = double(p[x].re) * p[x].re + double(p[x].im) * p[x].im;
      const double keep = 1.0 - m[x] * 0.00392156862745098;
      all += e;
      gone += e * (1.0 - keep * keep);
    }
    rowTotals[y] = all;
    rowRemoved[y] = gone;
  };
  ParallelFor(s.threads, n, measure);
  for (int32_t y = 0; y < n; ++y) {
    *total += rowTotals[y];
    *removed += rowRemoved[y];
  }
  ReleaseBlock(rowTotals);
  ReleaseBlock(rowRemoved);
  return 0;
}

