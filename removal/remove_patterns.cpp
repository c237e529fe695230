// The removal run: analysis transforms of every channel into one 512 x 512 log spectrum, the
// dialog (or the caller's values), the notch mask, and the filtering transforms.
#include "removal/remove_patterns.h"

#include <chrono>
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

#include "buffers/convert_buffer.h"
#include "fft/spectrum_mask.h"
#include "fft/transform2d.h"
#include "host/picinfo.h"
#include "host/size_limit.h"
#include "platform/memory.h"
#include "platform/message_box.h"
#include "platform/thread_pool.h"
#include "removal/padding.h"
#include "removal/peak_detection.h"
#include "removal/removal_timing.h"
#include "ui/filter_dialog.h"

namespace {

constexpr int32_t kSpectrumSide = 512;
constexpr int32_t kSpectrumCentre = kSpectrumSide / 2;
constexpr float kScale8To16 = 128.50197f;     // 32768 / 255
constexpr float kScale16To8 = 0.0077819820f;  // just below 1 / 128.50197
constexpr float kThresholdPerPercent = 1.275f;

RemovalTimings* gTimingSink = nullptr;
RunMaskObserver gMaskObserver = nullptr;

using Clock = std::chrono::steady_clock;

// Adds the wall time of its scope to one field of the sink; without a sink it reads no clock.
class ScopedTimer {
 public:
  explicit ScopedTimer(double RemovalTimings::*field)
      : seconds_(gTimingSink ? &(gTimingSink->*field) : nullptr) {
    if (seconds_) start_ = Clock::now();
  }
  ~ScopedTimer() {
    if (seconds_) *seconds_ += std::chrono::duration<double>(Clock::now() - start_).count();
  }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

 private:
  double* seconds_;
  Clock::time_point start_{};
};

struct Complex32 {
  float re;
  float im;
};

// Everything a run owns, so that every way out releases the same set.
struct RunState {
  BufferId amplitudes = 0;  // "PSPEC"
  BufferId spectrum16 = 0;  // "PSPECgray16"
  BufferId spectrum8 = 0;   // "PSPECgray8"
  BufferId work = 0;        // "FFTbuf"
  BufferId mask = 0;        // "BigMASKgray8"
  BufferId stash = 0;       // filtered channels held back from a bound image, plane by plane
  // Work rows of each thread; the first thread's are those of a run without threads.
  int32_t threads = 1;
  uint8_t* outRow[kMaxThreads] = {};  // also a row of 512 spectrum values

  void Release() {
    FreeBuffer(amplitudes);
    FreeBuffer(spectrum8);
    FreeBuffer(spectrum16);
    FreeBuffer(mask);
    FreeBuffer(stash);
    FreeBuffer(work);
    amplitudes = spectrum8 = spectrum16 = mask = stash = work = 0;
    for (int32_t t = 0; t < kMaxThreads; ++t) {
      ReleaseBlock(outRow[t]);
      outRow[t] = nullptr;
    }
  }

  // The rows of threads 1 … threads-1, each the size of the first thread's; false when memory
  // is short.
  bool TakeThreadRows(size_t outBytes) {
    for (int32_t t = 1; t < threads; ++t) {
      outRow[t] = static_cast<uint8_t*>(AllocateBlock(outBytes));
      if (!outRow[t]) return false;
    }
    return true;
  }
};

struct Geometry {
  int32_t width;
  int32_t height;
  int32_t bytesPerPixel;
  int32_t channels;
  bool deep;            // 16-bit samples
  int32_t side;         // N
  int32_t blockFactor;  // N / 512
};

// Channel c of a row of pixels as complex samples on the 16-bit scale, and (0, 0) from the
// image's width to the row's end `n`. The row is written with non-temporal stores: "FFTbuf" is
// far larger than any cache, so reading its old lines in first would only double the traffic.
// `out` is 16-byte aligned (store blocks are; rows are whole multiples of 16 bytes).
template <typename Sample, int Channels>
void SamplesToComplex(const uint8_t* row, int32_t width, int32_t c, int32_t n, Complex32* out) {
  const float scale = sizeof(Sample) == 1 ? kScale8To16 : 1.0f;
  const uint8_t* p = row + size_t(c) * sizeof(Sample);
  constexpr size_t kStep = Channels * sizeof(Sample);
  auto at = [&](int32_t x) {
    Sample v;
    std::memcpy(&v, p + kStep * size_t(x), sizeof v);
    return float(v) * scale;
  };
  int32_t x = 0;
#if defined(__SSE2__)
  if ((reinterpret_cast<uintptr_t>(out) & 15) == 0) {
    for (; x + 2 <= width; x += 2) _mm_stream_ps(&out[x].re, _mm_setr_ps(at(x), 0.0f, at(x + 1), 0.0f));
    if (x < width) {
      out[x] = {at(x), 0.0f};
      ++x;
    }
    if ((x & 1) != 0 && x < n) out[x++] = {0.0f, 0.0f};
    const __m128 zero = _mm_setzero_ps();
    for (; x + 2 <= n; x += 2) _mm_stream_ps(&out[x].re, zero);
    _mm_sfence();  // the row is whole before another thread may read it
  }
#endif
  for (; x < width; ++x) out[x] = {at(x), 0.0f};
  for (; x < n; ++x) out[x] = {0.0f, 0.0f};
}

void RowToComplex(const uint8_t* row, const Geometry& g, int32_t c, Complex32* out) {
  const int32_t n = g.side;
  if (g.deep) {
    if (g.channels == 1)
      SamplesToComplex<uint16_t, 1>(row, g.width, c, n, out);
    else
      SamplesToComplex<uint16_t, 3>(row, g.width, c, n, out);
  } else {
    if (g.channels == 1)
      SamplesToComplex<uint8_t, 1>(row, g.width, c, n, out);
    else
      SamplesToComplex<uint8_t, 3>(row, g.width, c, n, out);
  }
}

// Row y of a whole buffer of the store. Threads write rows this way rather than through
// PutRow, which also marks the buffer changed; the caller marks it once.
uint8_t* RowAt(BufferId id, int32_t y) {
  const BufferRecord& r = BufferRecordOf(id);
  return r.data + size_t(y) * r.width * r.bytesPerPixel;
}

// Channel c of the image into "FFTbuf": the real parts from the image, rows below it repeating
// its last row, and (0, 0) right of it. The image's rows are read where they lie. Rows are
// independent, so threads share them out.
void LoadChannel(RunState& s, BufferId image, const Geometry& g, int32_t c) {
  BufferRecordOf(s.work).changed = 1;
  auto load = [&](int32_t, int64_t item) {
    const int32_t y = int32_t(item);
    auto* out = reinterpret_cast<Complex32*>(RowAt(s.work, y));
    RowToComplex(RowAt(image, y < g.height ? y : g.height - 1), g, c, out);
  };
  ParallelFor(s.threads, g.side, load);
}

int32_t PadLoadedChannel(const RunState& s, const Geometry& g) {
  ScopedTimer timer(&RemovalTimings::paddingSeconds);
  if (gTimingSink) ++gTimingSink->paddings;
  return PadForTransform(s.work, g.side - g.width, g.side - g.height);
}

int32_t TimedTransform(bool forward, BufferId id, bool highPrecision, int32_t from, int32_t to,
                       int32_t scale, const ColumnBlockSink* sink = nullptr,
                       const RowPrelude* prelude = nullptr) {
  ScopedTimer timer(&RemovalTimings::transformSeconds);
  if (gTimingSink) ++gTimingSink->transforms;
  return forward ? ForwardTransform2DSeeingColumns(id, true, highPrecision, &gPicInfo, from, to, scale, sink)
                 : InverseTransform2DAfterRows(id, true, highPrecision, &gPicInfo, from, to, scale, prelude);
}

// Masks the transformed channel in "FFTbuf" and transforms it back. The mask's rows are
// applied as the inverse row pass reaches them, which saves a trip through the buffer and
// forms the same values as masking first.
int32_t MaskAndInvert(RunState& s, int32_t c) {
  if (s.work < 1 || s.work >= kBufferSlots || s.mask < 1 || s.mask >= kBufferSlots)
    return ApplySpectrumMask(s.work, s.mask);  // says what is wrong with them
  const BufferRecord& work = BufferRecordOf(s.work);
  const BufferRecord& mask = BufferRecordOf(s.mask);
  const bool byteMask = !work.free && !mask.free && work.data != nullptr && mask.data != nullptr &&
                        mask.bytesPerPixel == 1 && work.bytesPerPixel == 8 && mask.width == work.width &&
                        mask.height == work.height;
  if (!byteMask) {
    const int32_t status = ApplySpectrumMask(s.work, s.mask);
    return status != 0 ? status : TimedTransform(false, s.work, false, 2 * c + 9, 2 * c + 10, 16);
  }
  struct Rows {
    const uint8_t* mask;
    uint32_t width;
  } rows{mask.data, mask.width};
  const RowPrelude prelude{[](void* context, int32_t, uint32_t y, float* row) {
                             const Rows& r = *static_cast<const Rows*>(context);
                             ApplyByteMaskRow(row, r.mask + std::size_t(y) * r.width, r.width);
                           },
                           &rows};
  BufferRecordOf(s.work).changed = 1;
  return TimedTransform(false, s.work, false, 2 * c + 9, 2 * c + 10, 16, nullptr, &prelude);
}


#ifdef QUELLIX_X86
bool HasAvx() {
  static const bool has = __builtin_cpu_supports("avx");
  return has;
}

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

// Adds the amplitudes of every k x k block of the transform to its spectrum pixel, from the
// forward transform's column lines as each block of columns is finished (k divides the block
// width): the transform is not read a second time. Each spectrum pixel is summed by the one
// thread that owns its columns, over the block's rows in order and along each row in order,
// as a row-by-row pass would sum it.
struct AmplitudeSums {
  double* sums;  // "PSPEC"
  int32_t k;
};

void TakeColumnAmplitudes(void* context, uint32_t x0, uint32_t count, const float* lines,
                          std::size_t lineStride) {
  const auto& a = *static_cast<const AmplitudeSums*>(context);
  const int32_t k = a.k;
  float amplitude[16][16];  // [column of the block][row of the block]; k is at most 16
  for (int32_t j = int32_t(x0) / k; j < int32_t(x0 + count) / k; ++j) {
    const float* columns = lines + size_t(j * k - int32_t(x0)) * lineStride;
    for (int32_t i = 0; i < kSpectrumSide; ++i) {
      for (int32_t t = 0; t < k; ++t)
        RowAmplitudes(reinterpret_cast<const Complex32*>(columns + size_t(t) * lineStride) + size_t(i) * k,
                      size_t(k), amplitude[t]);
      double* sum = a.sums + size_t(i) * kSpectrumSide + size_t(j);
      double v = *sum;
      for (int32_t r = 0; r < k; ++r)
        for (int32_t t = 0; t < k; ++t) v += amplitude[t][r];
      *sum = v;
    }
  }
}

// "PSPEC" into "PSPECgray16": natural log between the extremes found off the cross through
// the zero frequency, onto 0..32768.
void ScaleSpectrumLogarithmically(const RunState& s) {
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
  const double logLo = std::log(lo);
  const double factor = 32768.0 * (1.0 / (std::log(hi) - logLo));
  uint16_t* row = reinterpret_cast<uint16_t*>(s.outRow[0]);
  for (int32_t y = 0; y < kSpectrumSide; ++y) {
    for (int32_t x = 0; x < kSpectrumSide; ++x) {
      const double a = v[y * kSpectrumSide + x];
      const double scaled = (std::log(a > lo ? a : lo) - logLo) * factor;
      if (!(scaled > 0.0))
        row[x] = 0;
      else if (scaled >= 32768.0)
        row[x] = 32768;
      else
        row[x] = uint16_t(scaled);
    }
    PutRow(s.spectrum16, 0, y, kSpectrumSide * 2, row);
  }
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

// The real parts of the image rectangle of "FFTbuf" into channel c of the image. With a stash,
// every channel but the last goes into its plane there, and the last channel's pass puts them
// all into the image: a run that fails part-way leaves the caller's pixels as they were.
void WriteBackChannel(RunState& s, BufferId image, const Geometry& g, int32_t c) {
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

int32_t TruncateToInt(float v) {
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return 0;
  return int32_t(v);
}

// The dialog's accepted values go into the run's record and the last-accepted preferences.
void KeepAcceptedValues(const float* p, ParamRecord* record) {
  if (record) {
    if (record->count > kEntryAcceptance)
      record->entries[kEntryAcceptance].l.value = TruncateToInt(p[kAcceptance]);
    if (record->count > kEntryNotchRadius)
      record->entries[kEntryNotchRadius].d.value = p[kNotchRadius];
    if (record->count > kEntryProtection)
      record->entries[kEntryProtection].d.value = p[kLowFrequencyProtection];
  }
  SetPrefFloat(kPrefLastAcceptance, p[kAcceptance]);
  SetPrefFloat(kPrefLastNotchRadius, p[kNotchRadius]);
  SetPrefFloat(kPrefLastProtectRadius, p[kLowFrequencyProtection]);
}

int32_t ChannelsFor(uint32_t bytesPerPixel) {
  switch (bytesPerPixel) {
    case 1:
    case 2:
      return 1;
    case 3:
    case 6:
      return 3;
    default:
      return 0;  // nothing of other layouts is converted, so none is filtered
  }
}

// The image's geometry and the run's buffers and rows. -128 over the size limit (after the
// message), -108 when memory is short; nothing is left allocated on failure.
int32_t StartRun(BufferId image, RunState& s, Geometry& g) {
  g = Geometry{};
  if (image >= 1 && image < kBufferSlots) {
    const BufferRecord& rec = BufferRecordOf(image);
    if (!rec.free && rec.data) {
      g.width = int32_t(rec.width);
      g.height = int32_t(rec.height);
      g.bytesPerPixel = int32_t(rec.bytesPerPixel);
    }
  }
  if (OverSideLimit(g.width, g.height)) {
    ShowMessageBox(kTooLargeCaption, kTooLargeText);
    return -128;
  }
  g.channels = (g.width > 0 && g.height > 0) ? ChannelsFor(uint32_t(g.bytesPerPixel)) : 0;
  g.deep = g.bytesPerPixel == 2 || g.bytesPerPixel == 6;
  g.side = TransformSizeFor(g.width > g.height ? g.width : g.height);
  g.blockFactor = g.side / kSpectrumSide;
  if (gTimingSink) gTimingSink->transformSize = g.side;

  const int32_t n = g.side;
  CreateBuffer("PSPEC", kSpectrumSide, kSpectrumSide, 8, &s.amplitudes);
  CreateBuffer("PSPECgray16", kSpectrumSide, kSpectrumSide, 2, &s.spectrum16);
  CreateBuffer("PSPECgray8", kSpectrumSide, kSpectrumSide, 1, &s.spectrum8);
  CreateBuffer("FFTbuf", uint32_t(n), uint32_t(n), 8, &s.work);
  const size_t pixelRowBytes = size_t(g.width) * size_t(g.bytesPerPixel);
  const size_t spectrumRowBytes = kSpectrumSide * sizeof(uint16_t);
  const size_t outRowBytes = pixelRowBytes > spectrumRowBytes ? pixelRowBytes : spectrumRowBytes;
  s.outRow[0] = static_cast<uint8_t*>(AllocateBlock(outRowBytes));
  s.threads = RunThreads();
  if (!s.amplitudes || !s.spectrum16 || !s.spectrum8 || !s.work || !s.outRow[0] ||
      !s.TakeThreadRows(outRowBytes)) {
    s.Release();
    return -108;
  }
  ClearBuffer(s.amplitudes);
  return 0;
}

// Channel c loaded into "FFTbuf", padded and transformed forward; in the analysis pass its
// amplitudes are added to "PSPEC" on the way.
int32_t TransformChannel(RunState& s, BufferId image, const Geometry& g, int32_t c, bool analysis) {
  LoadChannel(s, image, g, c);
  int32_t status = PadLoadedChannel(s, g);
  if (status != 0) return status;
  if (!analysis) return TimedTransform(true, s.work, false, 2 * c + 8, 2 * c + 9, 16);
  BufferRecordOf(s.amplitudes).changed = 1;
  AmplitudeSums sums{reinterpret_cast<double*>(BufferRecordOf(s.amplitudes).data), g.blockFactor};
  // Only the amplitudes are wanted: every pass after this one loads its channel afresh.
  const ColumnBlockSink sink{TakeColumnAmplitudes, &sums, true};
  return TimedTransform(true, s.work, true, c, c + 1, 6, &sink);
}

// The analysis pass: every channel's amplitudes summed into "PSPEC", the log spectrum in
// "PSPECgray16" and its plain 8-bit copy, then the peaks of the 16-bit one enhanced. Any step
// that lacks memory ends the run: the host's abort gives -128, work memory -108.
int32_t AnalysisPass(RunState& s, BufferId image, const Geometry& g) {
  for (int32_t c = 0; c < g.channels; ++c) {
    const int32_t status = TransformChannel(s, image, g, c, true);
    if (status != 0) return status;
  }
  ScaleSpectrumLogarithmically(s);
  // The 8-bit copy is the dialog's plain log spectrum, taken before the enhancement.
  int32_t status = ConvertBuffer(s.spectrum16, s.spectrum8);
  if (status == 0) status = EnhanceSpectrumPeaks(s.spectrum16, peakKernel);
  return status;
}

// "BigMASKgray8" for the values in `params`, through `smallMask` (0: the builder's own).
int32_t BuildRunMask(RunState& s, const float* params, BufferId smallMask) {
  if (CreateBuffer("BigMASKgray8", uint32_t(BufferRecordOf(s.work).width),
                   uint32_t(BufferRecordOf(s.work).height), 1, &s.mask) != 0)
    return -108;
  const float threshold = 255.0f - params[kAcceptance] * kThresholdPerPercent;
  const int32_t status = BuildNotchMask(s.spectrum16, threshold, params[kLowFrequencyProtection],
                                        params[kNotchRadius], smallMask, s.mask);
  if (status == 0 && gMaskObserver) gMaskObserver(s.mask, s.spectrum16);
  return status;
}

int32_t Run(BufferId image, LocalHandle filterParams, ParamRecord* record, bool noDialog) {
  RunState s;
  Geometry g;
  int32_t status = StartRun(image, s, g);
  if (status != 0) return status;
  float* params = FilterParamsData(filterParams);
  if (!params) {
    s.Release();
    return -108;
  }
  SetFilterParamsId(filterParams, kSpectrumGray16Id, s.spectrum16);
  SetFilterParamsId(filterParams, kSpectrumGray8Id, s.spectrum8);

  status = AnalysisPass(s, image, g);
  if (status != 0) {
    s.Release();
    return status;
  }

  if (!noDialog) {
    if (OpenFilterDialog(image, filterParams) != 0) {
      s.Release();
      return -128;
    }
    KeepAcceptedValues(params, record);
  }

  FreeBuffer(s.amplitudes);
  FreeBuffer(s.spectrum8);
  s.amplitudes = s.spectrum8 = 0;
  // From here on every failure ends the run before the channel concerned is written: a run
  // that cannot filter says so rather than hand back an image it did not filter.
  status = BuildRunMask(s, params, 0);
  // A bound image is the caller's own memory, which a failed run must leave as it was; the
  // channels filtered before the last one wait in the stash. An image of the store's own is
  // dropped by its owner on failure and is written channel by channel.
  if (status == 0 && g.channels > 1 && BufferRecordOf(image).bound)
    status = CreateBuffer("filtered channels", uint32_t(g.width),
                          uint32_t(g.height) * uint32_t(g.channels - 1), g.deep ? 2 : 1, &s.stash);
  if (status != 0) {
    s.Release();
    return status;
  }

  for (int32_t c = 0; c < g.channels; ++c) {
    status = TransformChannel(s, image, g, c, false);
    if (status == 0) status = MaskAndInvert(s, c);
    if (status != 0) {
      s.Release();
      return status;
    }
    WriteBackChannel(s, image, g, c);
  }

  s.Release();
  return 0;
}

// The energy of every coefficient of the transformed channel in "FFTbuf" but the zero
// frequency, and the part of it the mask takes away: each coefficient is scaled by
// g = 1 - m / 255 as the mask application scales it, so 1 - g^2 of its energy goes. Rows are
// summed on their own and then in order, so every thread count gives the same sums.
int32_t MeasureRemovedEnergy(RunState& s, const Geometry& g, double* total, double* removed) {
  const int32_t n = g.side;
  auto* rowTotals = static_cast<double*>(AllocateBlock(size_t(n) * sizeof(double)));
  auto* rowRemoved = static_cast<double*>(AllocateBlock(size_t(n) * sizeof(double)));
  if (!rowTotals || !rowRemoved) {
    ReleaseBlock(rowTotals);
    ReleaseBlock(rowRemoved);
    return -108;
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

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int32_t Analyse(BufferId image, const float* params, PatternAnalysis* out) {
  RunState s;
  Geometry g;
  const Clock::time_point start = Clock::now();
  int32_t status = StartRun(image, s, g);
  if (status != 0) return status;
  out->transformSize = g.side;
  out->channels = g.channels;
  status = AnalysisPass(s, image, g);
  BufferId small = 0;
  if (status == 0) status = CreateBuffer("TempMask", kSpectrumSide, kSpectrumSide, 1, &small);
  out->analysisSeconds = SecondsSince(start);
  const Clock::time_point maskStart = Clock::now();
  if (status == 0) {
    FreeBuffer(s.amplitudes);
    s.amplitudes = 0;
    status = BuildRunMask(s, params, small);
  }
  out->maskSeconds = SecondsSince(maskStart);
  const Clock::time_point energyStart = Clock::now();
  for (int32_t c = 0; status == 0 && c < g.channels; ++c) {
    status = TransformChannel(s, image, g, c, false);
    if (status == 0) status = MeasureRemovedEnergy(s, g, &out->energy[c], &out->removedEnergy[c]);
  }
  out->energySeconds = SecondsSince(energyStart);
  if (status != 0) {
    FreeBuffer(small);
    s.Release();
    return status;
  }
  // The spectra and both masks go to the caller; the rest is released here.
  out->spectrum8 = s.spectrum8;
  out->spectrum16 = s.spectrum16;
  out->mask = small;
  out->largeMask = s.mask;
  s.spectrum8 = s.spectrum16 = s.mask = 0;
  s.Release();
  return 0;
}

}  // namespace

int32_t TransformSizeFor(int32_t side) {
  if (side <= 774) return 1024;
  if (side <= 1748) return 2048;
  if (side <= 3700) return 4096;
  return 8192;
}

void SetRemovalTimingSink(RemovalTimings* sink) { gTimingSink = sink; }
void SetRunMaskObserver(RunMaskObserver observer) { gMaskObserver = observer; }

namespace {

// The thread count asked for when the run starts holds for the whole run (the dialog's
// preview included); outside a run everything stays on the caller's thread.
class RunThreadsScope {
 public:
  RunThreadsScope() { SetRunThreads(ResolveRequestedThreads()); }
  ~RunThreadsScope() { SetRunThreads(1); }
  RunThreadsScope(const RunThreadsScope&) = delete;
  RunThreadsScope& operator=(const RunThreadsScope&) = delete;
};

}  // namespace

int32_t RemovePatterns(BufferId image, LocalHandle filterParams, ParamRecord* record,
                       bool noDialog) {
  ScopedTimer timer(&RemovalTimings::totalSeconds);
  RunThreadsScope threads;
  return Run(image, filterParams, record, noDialog);
}

int32_t AnalysePatterns(BufferId image, const float params[3], PatternAnalysis* out) {
  if (!out) return -50;
  *out = PatternAnalysis{};
  RunThreadsScope threads;
  return Analyse(image, params, out);
}
