#include "removal/peak_detection.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/memory.h"
#include "platform/status.h"
#include "platform/thread_pool.h"
#include "removal/notch_shaping.h"
#include "removal/row_bands.h"

// clang-format off
const float peakKernel[49] = {
    -0.2f,  -0.05f, 0.0f,  0.0f, 0.0f,  -0.05f, -0.2f,
    -0.05f, -0.05f, 0.0f,  0.0f, 0.0f,  -0.05f, -0.05f,
     0.0f,   0.0f,  0.0f,  0.1f, 0.0f,   0.0f,   0.0f,
     0.0f,   0.0f,  0.1f,  1.0f, 0.1f,   0.0f,   0.0f,
     0.0f,   0.0f,  0.0f,  0.1f, 0.0f,   0.0f,   0.0f,
    -0.05f, -0.05f, 0.0f,  0.0f, 0.0f,  -0.05f, -0.05f,
    -0.2f,  -0.05f, 0.0f,  0.0f, 0.0f,  -0.05f, -0.2f,
};
// clang-format on

namespace {

constexpr int kSide = 512;              // spectrum and small mask
constexpr int kCentre = kSide / 2;      // the zero frequency, in both directions
constexpr float kScale16 = 128.50197f;  // 8-bit units to 16-bit units

bool Usable(BufferId id) {
  if (id < 1 || id >= kBufferSlots) return false;
  const BufferRecord& r = BufferRecordOf(id);
  return !r.free && r.data && r.width > 0 && r.height > 0;
}

// The threshold in 16-bit units, truncated; kept inside what an unsigned sample can exceed.
int32_t SampleThreshold(float threshold) {
  const float t = threshold * kScale16;
  if (!(t > 0.0f)) return 0;
  if (t >= 65535.0f) return 65535;
  return static_cast<int32_t>(t);
}

}  // namespace

int32_t EnhanceSpectrumPeaks(BufferId id, const float* kernel, int32_t threads) {
  if (!Usable(id) || !kernel) return 0;
  const BufferRecord& rec = BufferRecordOf(id);
  const uint32_t bpp = rec.bytesPerPixel;
  if (bpp != 1 && bpp != 2 && bpp != 3 && bpp != 6) return 0;
  const bool wide = bpp == 2 || bpp == 6;
  const int channels = (bpp == 3 || bpp == 6) ? 3 : 1;
  const float offset = wide ? 16448.252f : 128.0f;
  const float ceiling = wide ? 32768.0f : 255.0f;
  const int W = static_cast<int>(rec.width), H = static_cast<int>(rec.height);
  const int rowSamples = W * channels;
  const int extSamples = (W + 6) * channels;
  const int rowBytes = W * static_cast<int>(bpp);

  // Only the non-zero weights contribute; skipping the others leaves every sum unchanged.
  int taps = 0;
  int tapRow[49], tapCol[49];
  float tapWeight[49];
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j)
      if (kernel[i * 7 + j] != 0.0f) {
        tapRow[taps] = i;
        tapCol[taps] = j;
        tapWeight[taps] = kernel[i * 7 + j];
        ++taps;
      }

  // Per worker seven extended float rows and one row of samples. Each output row comes from
  // the seven source rows round it alone, so bands of rows can go to the threads.
  const size_t workBytes = size_t(7) * extSamples * sizeof(float) + size_t(rowBytes);
  uint8_t* const pixels = rec.data;
  const size_t stride = size_t(rec.width) * bpp;
  auto band = [&](uint8_t* work, int y0, int y1, const uint8_t* source, size_t sourceStride) {
    auto* floats = reinterpret_cast<float*>(work);
    float* ring[7];
    for (int i = 0; i < 7; ++i) ring[i] = floats + size_t(i) * extSamples;
    uint8_t* samples = reinterpret_cast<uint8_t*>(floats + size_t(7) * extSamples);
    for (int t = y0 - 7; t < y1; ++t) {
      float* newest = ring[0];
      std::memmove(ring, ring + 1, 6 * sizeof(float*));
      ring[6] = newest;
      const uint8_t* in = source + size_t(std::clamp(t + 3, 0, H - 1)) * sourceStride;
      const auto* in16 = reinterpret_cast<const uint16_t*>(in);
      float* mid = newest + 3 * channels;
      for (int k = 0; k < rowSamples; ++k) {
        if (wide) {
          uint16_t v;
          std::memcpy(&v, in16 + k, sizeof v);
          mid[k] = float(v);
        } else {
          mid[k] = float(in[k]);
        }
      }
      for (int q = 0; q < 3; ++q)
        for (int c = 0; c < channels; ++c) {
          newest[q * channels + c] = mid[c];
          mid[rowSamples + q * channels + c] = mid[rowSamples - channels + c];
        }
      if (t < y0) continue;

      for (int k = 0; k < rowSamples; ++k) {
        float sum = 0.0f;
        for (int j = 0; j < taps; ++j) sum += tapWeight[j] * ring[tapRow[j]][k + tapCol[j] * channels];
        const float v = offset + sum;
        float out;
        if (v >= ceiling)
          out = ceiling;
        else if (v > 0.0f)
          out = v;
        else
          out = 0.0f;
        if (wide) {
          const auto level = static_cast<uint16_t>(out);
          std::memcpy(samples + 2 * size_t(k), &level, sizeof level);
        } else {
          samples[k] = static_cast<uint8_t>(out);
        }
      }
      std::memcpy(pixels + size_t(t) * stride, samples, size_t(rowBytes));  // as PutRow writes it
    }
  };
  return InPlaceRowBands(id, size_t(rowBytes), 16, workBytes, threads, band);
}

namespace {

int32_t HardNotches(BufferId spectrumId, float threshold, float lowFrequencyProtection,
                    float notchRadius, BufferId maskId) {
  const float r0 = float(kCentre) / lowFrequencyProtection;
  const float r0sq = r0 * r0;
  const int32_t limit = SampleThreshold(threshold);

  // The spectrum row, the mask row and its point reflection.
  auto* block = static_cast<uint8_t*>(AllocateBlock(kSide * sizeof(uint16_t) + 2 * kSide));
  if (!block) return kStatusNoMemory;
  auto* spectrumRow = reinterpret_cast<uint16_t*>(block);
  uint8_t* row = block + kSide * sizeof(uint16_t);
  uint8_t* mirror = row + kSide;  // element 0 is never written: column 0 of the lower half is 0

  // Only the upper half is examined; the lower half is its reflection through the centre.
  for (int y = 0; y <= kCentre; ++y) {
    GetRow(spectrumId, 0, y, kSide * int(sizeof(uint16_t)), spectrumRow);
    for (int x = 0; x < kSide; ++x) {
      const int d2 = (x - kCentre) * (x - kCentre) + (y - kCentre) * (y - kCentre);
      uint8_t mark = 0;
      if (!(float(d2) < r0sq) && int32_t(spectrumRow[x]) > limit) mark = 255;
      row[x] = mark;
      if (x > 0) mirror[kSide - x] = mark;  // the partner of column 0 lies past the row
    }
    PutRow(maskId, 0, y, kSide, row);
    if (y > 0) PutRow(maskId, 0, kSide - y, kSide, mirror);
  }

  int32_t status = DilateByDistance(maskId, notchRadius);
  if (status != 0) {
    ReleaseBlock(block);
    return status;
  }

  // The dilation grows notches into the protected disc; take them out again. The reach is
  // bounded so that a huge or undefined radius cannot overflow the row arithmetic.
  const float reachF = std::fabs(r0);
  const int reach = reachF >= float(kSide) ? kSide : (reachF >= 0.0f ? int(reachF) : 0);
  uint8_t* lower = mirror;
  for (int y = std::max(0, kCentre - reach - 1); y <= std::min(kSide - 1, kCentre + reach); ++y) {
    const bool partner = y > 0;
    GetRow(maskId, 0, y, kSide, row);
    if (partner) GetRow(maskId, 0, kSide - y, kSide, lower);
    bool changed = false;
    for (int x = 0; x < kSide; ++x) {
      const int d2 = (x - kCentre) * (x - kCentre) + (y - kCentre) * (y - kCentre);
      if (!(float(d2) < r0sq)) continue;
      if (row[x] != 0 || (partner && lower[x] != 0)) changed = true;
      row[x] = 0;
      if (partner) lower[x] = 0;
    }
    if (changed) {
      PutRow(maskId, 0, y, kSide, row);
      if (partner) PutRow(maskId, 0, kSide - y, kSide, lower);
    }
  }

  ReleaseBlock(block);
  return 0;
}

}  // namespace

int32_t SoftenNotches(BufferId maskId, int32_t threads) {
  const int32_t status = SoftenMask(maskId, threads);
  if (status == 0) {
    const uint8_t keep = 0;
    PutRow(maskId, kCentre, kCentre, 1, &keep);
  }
  return status;
}

int32_t DetectPatternPeaks(BufferId spectrumId, float threshold, float lowFrequencyProtection,
                           float notchRadius, BufferId maskId, int32_t threads) {
  const int32_t status = HardNotches(spectrumId, threshold, lowFrequencyProtection, notchRadius, maskId);
  return status != 0 ? status : SoftenNotches(maskId, threads);
}

int32_t EnlargeNotchMask(BufferId smallMaskId, BufferId largeMaskId, int32_t runThreads) {
  if (largeMaskId == 0 || !Usable(largeMaskId)) return 0;
  const int L = static_cast<int>(BufferRecordOf(largeMaskId).width);
  const int f = std::max(1, L / kSide);
  const int built = kSide * f;               // pixels the interpolation produces per row
  const int rowLength = std::max(L, built);  // zero beyond `built` when L is no multiple
  // Per thread two small rows extended by one element each, and one large row. Every large
  // row comes from one pair of small rows, so threads share the small rows out; they write the
  // large rows straight into the buffer, which is marked changed once.
  int32_t threads = WorkersHere(runThreads);
  const size_t own = (2 * (kSide + 1) + size_t(rowLength) + 63) / 64 * 64;
  // Rows for fewer threads than asked give the same bytes.
  uint8_t* block = static_cast<uint8_t*>(AllocateBlock(own * size_t(threads)));
  while (!block && threads > 1) {
    threads /= 2;
    block = static_cast<uint8_t*>(AllocateBlock(own * size_t(threads)));
  }
  if (!block) return kStatusNoMemory;  // the large mask keeps what it held
  BufferRecord& large = BufferRecordOf(largeMaskId);
  const size_t largeRowBytes = size_t(large.width) * large.bytesPerPixel;
  const int largeRows = static_cast<int>(large.height);
  large.changed = 1;
  auto enlarge = [&](int32_t worker, int64_t item) {
    const int i = int(item);
    uint8_t* a = block + own * size_t(worker);
    uint8_t* b = a + kSide + 1;
    uint8_t* big = b + kSide + 1;
    GetRow(smallMaskId, 0, i, kSide, a);
    GetRow(smallMaskId, 0, std::min(i + 1, kSide - 1), kSide, b);
    a[kSide] = a[kSide - 1];
    b[kSide] = b[kSide - 1];
    for (int s = 0; s < f; ++s) {
      const int y = i * f + s;
      if (y >= L) break;
      const float ty = float(s) / float(f);
      for (int j = 0; j < kSide; ++j) {
        uint8_t* dst = big + j * f;
        if ((a[j] | a[j + 1] | b[j] | b[j + 1]) == 0) {  // exactly 0 whatever the weights
          std::memset(dst, 0, size_t(f));
          continue;
        }
        const float a0 = a[j], a1 = a[j + 1], b0 = b[j], b1 = b[j + 1];
        for (int t = 0; t < f; ++t) {
          const float tx = float(t) / float(f);
          const float v =
              ((1.0f - tx) * a0 + tx * a1) * (1.0f - ty) + ((1.0f - tx) * b0 + tx * b1) * ty;
          dst[t] = v > 0.0f ? (v >= 255.0f ? 255 : static_cast<uint8_t>(v)) : 0;
        }
      }
      // As PutRow(large, 0, y, L, big) writes it.
      if (y < largeRows)
        std::memcpy(large.data + size_t(y) * largeRowBytes, big, std::min(size_t(L), largeRowBytes));
    }
  };
  ParallelFor(threads, kSide, enlarge);
  ReleaseBlock(block);
  return 0;
}

int32_t DetectNotchMask(BufferId spectrumId, float threshold, float lowFrequencyProtection,
                        float notchRadius, BufferId smallMaskId, int32_t threads) {
  if (lowFrequencyProtection >= 127.9f) lowFrequencyProtection = 127.9f;
  return DetectPatternPeaks(spectrumId, threshold, lowFrequencyProtection, notchRadius, smallMaskId,
                            threads);
}

int32_t DetectHardNotches(BufferId spectrumId, float threshold, float lowFrequencyProtection,
                          float notchRadius, BufferId smallMaskId) {
  if (lowFrequencyProtection >= 127.9f) lowFrequencyProtection = 127.9f;
  return HardNotches(spectrumId, threshold, lowFrequencyProtection, notchRadius, smallMaskId);
}

int32_t BuildNotchMask(BufferId spectrumId, float threshold, float lowFrequencyProtection,
                       float notchRadius, BufferId smallMaskId, BufferId largeMaskId,
                       int32_t threads) {
  BufferId own = 0;
  if (smallMaskId == 0) {
    const int32_t status = CreateBuffer("Temp Mask", kSide, kSide, 1, &own);
    if (status != 0) return status;
    smallMaskId = own;
  }
  // A mask that stopped half-way (undilated marks, hard edges) would filter the wrong
  // frequencies; it is not enlarged, and the caller learns of the shortage.
  int32_t status =
      DetectNotchMask(spectrumId, threshold, lowFrequencyProtection, notchRadius, smallMaskId, threads);
  if (status == 0) status = EnlargeNotchMask(smallMaskId, largeMaskId, threads);

  if (own != 0) FreeBuffer(own);
  return status;
}
