// Channel load and write-back: the image's samples as complex values on the 16-bit scale in
// the run's transform buffer, and the real parts back as levels of the image's own depth.
#include "removal/channels.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/cpu_features.h"
#include "platform/ordered_sum.h"
#include "platform/status.h"
#include "platform/thread_pool.h"

namespace {

constexpr float kScale8To16 = 128.50197f;     // 32768 / 255
constexpr float kScale16To8 = 0.0077819820f;  // just below 1 / 128.50197

#if defined(__x86_64__)
// Channel c of 16 pixels of 8-bit samples at a time (Channels of them per pixel), picked out
// by byte shuffles and scaled as the plain loop scales them: float(v) * scale, one rounding.
// Returns the pixels done.
template <int Channels>
__attribute__((target("avx"))) int32_t BytesToFloatsAvx(const uint8_t* row, int32_t width, int32_t c,
                                                       float* out) {
  alignas(16) uint8_t pick[Channels][16];
  for (int k = 0; k < Channels; ++k)
    for (int i = 0; i < 16; ++i) {
      const int at = Channels * i + c - 16 * k;
      pick[k][i] = at >= 0 && at < 16 ? uint8_t(at) : 0x80;
    }
  const __m128 scale = _mm_set1_ps(kScale8To16);
  const __m128i zero = _mm_setzero_si128();
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint8_t* p = row + size_t(Channels) * size_t(x);
    __m128i bytes = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                     _mm_load_si128(reinterpret_cast<const __m128i*>(pick[0])));
    for (int k = 1; k < Channels; ++k)
      bytes = _mm_or_si128(bytes, _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)),
                                                   _mm_load_si128(reinterpret_cast<const __m128i*>(pick[k]))));
    const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
    const __m128i words[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                              _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
    for (int k = 0; k < 4; ++k) _mm_storeu_ps(out + x + 4 * k, _mm_mul_ps(_mm_cvtepi32_ps(words[k]), scale));
  }
  return x;
}
#endif

// Channel c of a row of pixels on the 16-bit scale. 8-bit samples the vector form leaves go
// through `levels`, the scaled value of each level: a byte load and a float copy each, where
// the compiler's own vector form of the plain conversion stalls on its shuffling.
template <typename Sample, int Channels>
void SamplesToFloats(const uint8_t* row, int32_t width, int32_t c, const float* levels, float* out) {
  const uint8_t* p = row + size_t(c) * sizeof(Sample);
  constexpr size_t kStep = Channels * sizeof(Sample);
  int32_t x = 0;
#if defined(__x86_64__)
  if constexpr (sizeof(Sample) == 1)
    if (ProcessorFeatures().avx) x = BytesToFloatsAvx<Channels>(row, width, c, out);
#endif
  for (; x < width; ++x) {
    if constexpr (sizeof(Sample) == 1) {
      out[x] = levels[p[kStep * size_t(x)]];
    } else {
      Sample v;
      std::memcpy(&v, p + kStep * size_t(x), sizeof v);
      out[x] = float(v);
    }
  }
}

void RowToFloats(const uint8_t* row, const RemovalRun& g, int32_t c, const float* levels, float* out) {
  if (g.deep) {
    if (g.channels == 1)
      SamplesToFloats<uint16_t, 1>(row, g.width, c, levels, out);
    else
      SamplesToFloats<uint16_t, 3>(row, g.width, c, levels, out);
  } else {
    if (g.channels == 1)
      SamplesToFloats<uint8_t, 1>(row, g.width, c, levels, out);
    else
      SamplesToFloats<uint8_t, 3>(row, g.width, c, levels, out);
  }
}

// `width` values as the real parts of a row of n complex values, (0, 0) after them. The row is
// written with non-temporal stores: "FFTbuf" is far larger than any cache, so reading its old
// lines in first would only double the traffic. `out` is 16-byte aligned (store blocks are;
// rows are whole multiples of 16 bytes).
void FloatsToComplex(const float* values, int32_t width, int32_t n, Complex32* out) {
  int32_t x = 0;
#if defined(__SSE2__)
  if ((reinterpret_cast<uintptr_t>(out) & 15) == 0) {
    const __m128 zero = _mm_setzero_ps();
    for (; x + 4 <= width; x += 4) {
      const __m128 v = _mm_loadu_ps(values + x);
      _mm_stream_ps(&out[x].re, _mm_unpacklo_ps(v, zero));
      _mm_stream_ps(&out[x + 2].re, _mm_unpackhi_ps(v, zero));
    }
    for (; x + 2 <= width; x += 2) _mm_stream_ps(&out[x].re, _mm_setr_ps(values[x], 0.0f, values[x + 1], 0.0f));
    if (x < width) {
      out[x] = {values[x], 0.0f};
      ++x;
    }
    if ((x & 1) != 0 && x < n) out[x++] = {0.0f, 0.0f};
    for (; x + 2 <= n; x += 2) _mm_stream_ps(&out[x].re, zero);
    _mm_sfence();  // the row is whole before another thread may read it
  }
#endif
  for (; x < width; ++x) out[x] = {values[x], 0.0f};
  for (; x < n; ++x) out[x] = {0.0f, 0.0f};
}

// Rounds to the nearest level, so that a sample the mask leaves alone comes back as it was.
// The clamps are written as selections so that they compile to min/max without branches;
// a value that is not a number goes to 0.
uint8_t Level8(float r) {
  float v = r * kScale16To8;
  v = v > 0.0f ? v : 0.0f;
  v = v < 255.0f ? v : 255.0f;
  return uint8_t(v + 0.5f);
}

uint16_t Level16(float r) {
  float v = r > 0.0f ? r : 0.0f;
  v = v < 32768.0f ? v : 32768.0f;
  return uint16_t(v + 0.5f);
}

// The levels of the real parts of `width` complex values, as Level8 or Level16 forms them.
// The vector forms keep the selections' results exactly: max(v, 0) gives 0 for a v that is not
// a number or not above 0, min(v, top) gives top for v not below it.
void RealsToLevels8(const Complex32* in, int32_t width, uint8_t* out) {
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128 scale = _mm_set1_ps(kScale16To8), zero = _mm_setzero_ps(),
               top = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
  auto four = [&](int32_t at) {
    const __m128 a = _mm_loadu_ps(&in[at].re), b = _mm_loadu_ps(&in[at + 2].re);
    __m128 v = _mm_mul_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), scale);
    v = _mm_min_ps(_mm_max_ps(v, zero), top);
    return _mm_cvttps_epi32(_mm_add_ps(v, half));
  };
  for (; x + 16 <= width; x += 16) {
    const __m128i lo = _mm_packs_epi32(four(x), four(x + 4));
    const __m128i hi = _mm_packs_epi32(four(x + 8), four(x + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; x < width; ++x) out[x] = Level8(in[x].re);
}

void RealsToLevels16(const Complex32* in, int32_t width, uint8_t* out) {
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(32768.0f), half = _mm_set1_ps(0.5f);
  const __m128i bias = _mm_set1_epi32(32768), flip = _mm_set1_epi16(int16_t(0x8000));
  auto four = [&](int32_t at) {
    const __m128 a = _mm_loadu_ps(&in[at].re), b = _mm_loadu_ps(&in[at + 2].re);
    __m128 v = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    v = _mm_min_ps(_mm_max_ps(v, zero), top);
    // 0 … 32768 less 32768 packs without saturating; the top bit flipped restores the level.
    return _mm_sub_epi32(_mm_cvttps_epi32(_mm_add_ps(v, half)), bias);
  };
  for (; x + 8 <= width; x += 8) {
    const __m128i levels = _mm_xor_si128(_mm_packs_epi32(four(x), four(x + 4)), flip);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * size_t(x)), levels);
  }
#endif
  for (; x < width; ++x) {
    const uint16_t v = Level16(in[x].re);
    std::memcpy(out + 2 * size_t(x), &v, sizeof v);
  }
}

// One row's levels of channel c into a row of three-channel pixels, with the planes of the
// channels before it (when they were held back) put in beside it. Samples are copied as bytes:
// a caller's image need not be aligned for 16-bit access.
template <size_t Bytes>
void InterleaveRow(const uint8_t* levels, const uint8_t* const* planes, int32_t c, int32_t width,
                   uint8_t* row) {
  constexpr size_t kPixel = 3 * Bytes;
  if (planes == nullptr) {
    for (int32_t x = 0; x < width; ++x)
      std::memcpy(row + kPixel * size_t(x) + Bytes * size_t(c), levels + Bytes * size_t(x), Bytes);
  } else {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = row + kPixel * size_t(x);
      for (int32_t q = 0; q < c; ++q) std::memcpy(p + Bytes * size_t(q), planes[q] + Bytes * size_t(x), Bytes);
      std::memcpy(p + Bytes * size_t(c), levels + Bytes * size_t(x), Bytes);
    }
  }
}

}  // namespace

uint8_t* RowAt(BufferId id, int32_t y) {
  const BufferRecord& r = BufferRecordOf(id);
  return r.data + size_t(y) * r.width * r.bytesPerPixel;
}

// The image's rows are read where they lie. Rows are independent, so threads share them out;
// the ordered sum the padding needs is formed from the same values on the way, which spares it
// a pass over the whole buffer.
int32_t LoadChannel(RemovalRun& s, BufferId image, int32_t c, double* sum, bool* summed) {
  const RemovalRun& g = s;
  BufferRecordOf(s.work).changed = 1;
  struct Load {
    const RemovalRun* g;
    BufferId work;
    BufferId image;
    int32_t c;
    float levels[256];
  } load{&g, s.work, image, c, {}};
  for (int32_t v = 0; v < 256; ++v) load.levels[v] = float(v) * kScale8To16;
  const FormedRows rows{
      size_t(g.side), size_t(g.height), g.width,
      [](void* context, size_t y, float* values) {
        const Load& l = *static_cast<const Load*>(context);
        const int32_t row = int32_t(y) < l.g->height ? int32_t(y) : l.g->height - 1;
        RowToFloats(RowAt(l.image, row), *l.g, l.c, l.levels, values);
      },
      [](void* context, size_t y, const float* values) {
        const Load& l = *static_cast<const Load*>(context);
        FloatsToComplex(values, l.g->width, l.g->side,
                        reinterpret_cast<Complex32*>(RowAt(l.work, int32_t(y))));
      },
      &load};
  const FormedSum formed = SumFormedRowsInOrder(rows, s.threads, sum);
  *summed = formed == FormedSum::kSummed;
  return formed == FormedSum::kNoMemory ? kStatusNoMemory : 0;
}

void WriteBackChannel(RemovalRun& s, BufferId image, int32_t c) {
  const RemovalRun& g = s;
  const uint8_t* spectrum = BufferRecordOf(s.work).data;
  const size_t workRowBytes = size_t(g.side) * sizeof(Complex32);
  const size_t sampleBytes = g.deep ? 2 : 1;
  const size_t planeRowBytes = size_t(g.width) * sampleBytes;
  uint8_t* stash = s.stash ? BufferRecordOf(s.stash).data : nullptr;
  const bool held = stash && c < g.channels - 1;
  if (!held) BufferRecordOf(image).changed = 1;
  auto levels = [&](const Complex32* in, uint8_t* out) {
    if (g.deep)
      RealsToLevels16(in, g.width, out);
    else
      RealsToLevels8(in, g.width, out);
  };
  // Each row is written in place by one thread: channel c and, on the last pass over a bound
  // image, the stashed channels; the other samples keep their values.
  auto write = [&](int32_t worker, int64_t item) {
    const int32_t y = int32_t(item);
    const Complex32* in = reinterpret_cast<const Complex32*>(spectrum + size_t(y) * workRowBytes);
    if (held) {
      levels(in, stash + (size_t(c) * size_t(g.height) + size_t(y)) * planeRowBytes);
      return;
    }
    uint8_t* row = RowAt(image, y);
    if (g.channels == 1) {
      levels(in, row);
      return;
    }
    uint8_t* own = s.outRow[worker];
    levels(in, own);
    const uint8_t* planes[2] = {};
    for (int32_t p = 0; stash && p < c; ++p)
      planes[p] = stash + (size_t(p) * size_t(g.height) + size_t(y)) * planeRowBytes;
    if (g.deep)
      InterleaveRow<2>(own, stash ? planes : nullptr, c, g.width, row);
    else
      InterleaveRow<1>(own, stash ? planes : nullptr, c, g.width, row);
  };
  ParallelFor(s.threads, g.height, write);
}

