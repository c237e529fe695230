#include "removal/notch_shaping.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "platform/memory.h"
#include "platform/portable_math.h"
#include "platform/status.h"
#include "platform/thread_pool.h"
#include "removal/row_bands.h"
#include "removal/separable_blur.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define QUELLIX_X86 1
#endif

namespace {

// Chamfer steps: axial, diagonal and knight's move, in units of 1/41 pixel.
constexpr int kAxial = 41;
constexpr int kDiagonal = 58;
constexpr int kKnight = 92;
constexpr int kUnreached = 65280;
constexpr int kFarthest = 10455;  // 255 pixels

bool OneByteBuffer(BufferId id, uint32_t& w, uint32_t& h) {
  if (id < 1 || id >= kBufferSlots) return false;
  const BufferRecord& r = BufferRecordOf(id);
  if (r.free || !r.data || r.bytesPerPixel != 1 || r.width == 0 || r.height == 0) return false;
  w = r.width;
  h = r.height;
  return true;
}

// Radius in chamfer units, truncated; out-of-range radii mark nothing or everything reachable.
int32_t DistanceThreshold(float radius) {
  const float d = radius * 41.0f;
  if (!(d > 0.0f)) return 0;
  if (d >= 65535.0f) return 65535;
  return static_cast<int32_t>(d);
}

// steps[x] = min(65280, up1[p] + 41, up1[p ± 1] + 58, up1[p ± 2] + 92, up2[p ± 1] + 92) with
// p = x + 2, for x < W: every chamfer step into a pixel from the two rows on one side.
void StepsFromRows(const uint16_t* up1, const uint16_t* up2, uint16_t* steps, int W) {
  int x = 0;
#ifdef QUELLIX_X86
  // Unsigned minima through the signed instruction: flipping the top bit keeps the order.
  const __m128i flip = _mm_set1_epi16(int16_t(0x8000));
  auto load = [&](const uint16_t* q, int add) {
    return _mm_xor_si128(_mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)),
                                       _mm_set1_epi16(int16_t(add))),
                         flip);
  };
  const __m128i unreached = _mm_xor_si128(_mm_set1_epi16(int16_t(kUnreached)), flip);
  for (; x + 8 <= W; x += 8) {
    const uint16_t* a = up1 + x;  // a[2] is up1[p]
    const uint16_t* b = up2 + x;
    __m128i v = _mm_min_epi16(unreached, load(a + 2, kAxial));
    v = _mm_min_epi16(v, _mm_min_epi16(load(a + 1, kDiagonal), load(a + 3, kDiagonal)));
    v = _mm_min_epi16(v, _mm_min_epi16(load(a, kKnight), load(a + 4, kKnight)));
    v = _mm_min_epi16(v, _mm_min_epi16(load(b + 1, kKnight), load(b + 3, kKnight)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(steps + x), _mm_xor_si128(v, flip));
  }
#endif
  for (; x < W; ++x) {
    const int p = x + 2;
    int v = std::min(kUnreached, up1[p] + kAxial);
    v = std::min({v, up1[p - 1] + kDiagonal, up1[p + 1] + kDiagonal});
    v = std::min({v, up1[p - 2] + kKnight, up1[p + 2] + kKnight});
    v = std::min({v, up2[p - 1] + kKnight, up2[p + 1] + kKnight});
    steps[x] = uint16_t(v);
  }
}

// Per column q of the framed rows: p0 = 3 (r-2 + r+2) + 5 (r-1 + r+1) + 8 r0,
// p1 = (r-2 + r+2) + 4 (r-1 + r+1) + 5 r0, p2 = (r-1 + r+1) + 3 r0.
void ColumnSums(const uint16_t* m2, const uint16_t* m1, const uint16_t* c, const uint16_t* d1,
                const uint16_t* d2, int32_t* p0, int32_t* p1, int32_t* p2, int n) {
  for (int q = 0; q < n; ++q) {
    const int32_t two = int32_t(m2[q]) + d2[q];
    const int32_t one = int32_t(m1[q]) + d1[q];
    const int32_t mid = c[q];
    p0[q] = 3 * two + 5 * one + 8 * mid;
    p1[q] = two + 4 * one + 5 * mid;
    p2[q] = one + 3 * mid;
  }
}

}  // namespace

void UseBaselineMaskKernels(bool baselineOnly) { UseBaselineBlurKernels(baselineOnly); }

int32_t DilateByDistance(BufferId maskId, float notchRadius) {
  uint32_t uw, uh;
  if (!OneByteBuffer(maskId, uw, uh)) return 0;
  const int W = static_cast<int>(uw), H = static_cast<int>(uh);
  const int stride = W + 4;
  const int32_t limit = DistanceThreshold(notchRadius);

  // Six distance rows (three per pass) and one mask row.
  const size_t rowBytes = size_t(stride) * sizeof(uint16_t);
  auto* work = static_cast<uint8_t*>(AllocateBlock(6 * rowBytes + size_t(W)));
  if (!work) return kStatusNoMemory;
  uint16_t* rows[6];
  for (int i = 0; i < 6; ++i) rows[i] = reinterpret_cast<uint16_t*>(work + i * rowBytes);
  uint8_t* maskRow = work + 6 * rowBytes;

  BufferId mapId = 0;
  const int32_t status = CreateBuffer("EDM-Erode", uint32_t(stride), uint32_t(H + 4), 2, &mapId);
  if (status != 0) {
    ReleaseBlock(work);
    return status;
  }
  auto* map = reinterpret_cast<uint16_t*>(BufferRecordOf(mapId).data);
  auto mapRow = [&](int r) { return map + size_t(r) * stride; };
  for (int r : {0, 1, H + 2, H + 3}) std::fill_n(mapRow(r), stride, uint16_t(kUnreached));

  // Forward pass, top-left to bottom-right. Index 2 + x holds mask column x. The steps from
  // the rows above do not depend on the row being made, so they are taken first across the
  // whole row; only the step from the left neighbour runs pixel by pixel. Minima do not
  // depend on their order, and no sum can pass 65280 + 92, so the 16-bit lanes never wrap.
  {
    uint16_t* up2 = rows[0];
    uint16_t* up1 = rows[1];
    uint16_t* cur = rows[2];
    for (int i = 0; i < 3; ++i) std::fill_n(rows[i], stride, uint16_t(kUnreached));
    for (int y = 0; y < H; ++y) {
      GetRow(maskId, 0, y, W, maskRow);
      StepsFromRows(up1, up2, cur + 2, W);
      int left = cur[1];
      for (int x = 0; x < W; ++x) {
        const int p = x + 2;
        const int v = maskRow[x] == 255 ? 0 : std::min<int>(cur[p], left + kAxial);
        cur[p] = uint16_t(v);
        left = v;
      }
      std::memcpy(mapRow(y + 2), cur, rowBytes);
      uint16_t* recycled = up2;  // its frame places still read "unreached"
      up2 = up1;
      up1 = cur;
      cur = recycled;
    }
  }

  // Backward pass, bottom-right to top-left, over the forward result. Seeds are 0 and stay 0
  // under the minimum, so they need no test.
  {
    uint16_t* dn2 = rows[3];
    uint16_t* dn1 = rows[4];
    uint16_t* cur = rows[5];
    uint16_t* steps = rows[2];  // free again after the forward pass
    std::fill_n(dn2, stride, uint16_t(kUnreached));
    std::fill_n(dn1, stride, uint16_t(kUnreached));
    for (int y = H - 1; y >= 0; --y) {
      std::memcpy(cur, mapRow(y + 2), rowBytes);
      // The rows below, mirrored: dn1[p + 2] + 92 ... dn1[p - 2] + 92 is the same set of steps.
      StepsFromRows(dn1, dn2, steps, W);
      int right = cur[W + 2];
      for (int x = W - 1; x >= 0; --x) {
        const int p = x + 2;
        const int v = std::min({int(cur[p]), int(steps[x]), right + kAxial});
        cur[p] = uint16_t(v);
        right = v;
      }
      std::memcpy(mapRow(y + 2), cur, rowBytes);
      uint16_t* recycled = dn2;
      dn2 = dn1;
      dn1 = cur;
      cur = recycled;
    }
  }

  // 5 x 5 weighted average of the finished map with its edges repeated outwards, then the
  // threshold. The average only feeds the threshold, so it is not stored back in the map.
  // The window's weights by row are (0 1 3 1 0), (1 4 5 4 1), (3 5 8 5 3), (1 4 5 4 1),
  // (0 1 3 1 0): column sums of the rows two apart, one apart and the centre row, weighted
  // per column offset, give the same integer sum.
  for (int y = 0; y < H; ++y) {
    uint16_t* r = mapRow(y + 2);
    r[0] = r[1] = r[2];
    r[W + 2] = r[W + 3] = r[W + 1];
  }
  auto* sums = reinterpret_cast<int32_t*>(rows[0]);  // 3 x stride ints over rows 0 ... 5
  int32_t* p0 = sums;
  int32_t* p1 = sums + stride;
  int32_t* p2 = sums + 2 * stride;
  const bool seedsMarked = 1 <= limit;
  for (int y = 0; y < H; ++y) {
    auto row = [&](int k) { return mapRow(std::clamp(y + k, 0, H - 1) + 2); };
    ColumnSums(row(-2), row(-1), row(0), row(1), row(2), p0, p1, p2, stride);
    const uint16_t* c = row(0) + 2;
    for (int x = 0; x < W; ++x) {
      const int v = c[x];
      bool marked;
      if (v < kDiagonal) {
        marked = seedsMarked;  // seeds and their axial neighbours always stay marked
      } else {
        const int q = x + 2;
        const int sum = p0[q] + p1[q - 1] + p1[q + 1] + p2[q - 2] + p2[q + 2];
        marked = std::clamp((sum + 32) / 64, kAxial, kFarthest) <= limit;
      }
      maskRow[x] = marked ? 255 : 0;
    }
    PutRow(maskId, 0, y, W, maskRow);
  }

  FreeBuffer(mapId);
  ReleaseBlock(work);
  return 0;
}

namespace {

}  // namespace

int32_t SoftenMask(BufferId maskId, int32_t threads) {
  uint32_t uw, uh;
  if (!OneByteBuffer(maskId, uw, uh)) return 0;
  const int W = static_cast<int>(uw), H = static_cast<int>(uh);
  constexpr int kReach = 10;
  constexpr int kTaps = 2 * kReach + 1;

  double w[kTaps];
  double total = 0.0;
  for (int i = 0; i < kTaps; ++i) {
    const double d = kReach - i;
    w[i] = PortableExp(-(d * d) / 18.0);
    total += w[i];
  }
  for (double& v : w) v /= total;
  float wf[kTaps];
  for (int i = 0; i < kTaps; ++i) wf[i] = static_cast<float>(w[i]);

  // Per worker: the ring of blurred rows, the extended source row, one output row and one
  // mask row. Every output row comes from the 21 source rows round it alone, so bands of rows
  // of at least 32 can go to the threads.
  const size_t ringFloats = size_t(kTaps) * W;
  const size_t extFloats = size_t(W) + 2 * kReach;
  const size_t workBytes = (ringFloats + extFloats + W) * sizeof(float) + size_t(W);
  uint8_t* const pixels = BufferRecordOf(maskId).data;
  const size_t rowBytes = size_t(BufferRecordOf(maskId).width) * BufferRecordOf(maskId).bytesPerPixel;
  auto band = [&](uint8_t* work, int y0, int y1, const uint8_t* source, size_t sourceStride) {
    auto* floats = reinterpret_cast<float*>(work);
    // Each ring row is only valid on its columns [lo, hi); elsewhere it is exactly 0, and a
    // product of 0 added to a running sum leaves it unchanged, so those columns are skipped.
    struct Slot {
      float* row;
      int lo, hi;
    };
    Slot ring[kTaps];
    for (int i = 0; i < kTaps; ++i) ring[i] = {floats + size_t(i) * W, 0, 0};
    float* ext = floats + ringFloats;
    float* out = ext + extFloats;
    auto* maskRow = reinterpret_cast<uint8_t*>(out + W);

    int lastRead = -1;
    for (int t = y0 - 2 * kReach; t < y1; ++t) {
      const int sourceRow = std::clamp(t + kReach, 0, H - 1);
      // The newest row goes into the slot of the oldest.
      Slot newest = ring[0];
      std::memmove(ring, ring + 1, (kTaps - 1) * sizeof(Slot));
      if (sourceRow == lastRead) {  // the edge row repeated: the same blurred row again
        const Slot& prev = ring[kTaps - 2];
        std::memcpy(newest.row + prev.lo, prev.row + prev.lo, size_t(prev.hi - prev.lo) * sizeof(float));
        newest.lo = prev.lo;
        newest.hi = prev.hi;
      } else {
        const uint8_t* in = source + size_t(sourceRow) * sourceStride;
        lastRead = sourceRow;
        int first = 0, last = W - 1;
        while (first < W && in[first] == 0) ++first;
        while (last >= first && in[last] == 0) --last;
        if (first > last) {
          newest.lo = newest.hi = 0;
        } else {
          for (int x = 0; x < W; ++x) ext[kReach + x] = in[x];
          std::fill_n(ext, kReach, ext[kReach]);
          std::fill_n(ext + kReach + W, kReach, ext[kReach + W - 1]);
          newest.lo = std::max(0, first - kReach);
          newest.hi = std::min(W, last + kReach + 1);
          BlurRowRoundedPerTap(ext, w, newest.row, newest.lo, newest.hi);
        }
      }
      ring[kTaps - 1] = newest;
      if (t < y0) continue;

      int lo = W, hi = 0;
      for (const Slot& slot : ring)
        if (slot.lo < slot.hi) lo = std::min(lo, slot.lo), hi = std::max(hi, slot.hi);
      std::memset(maskRow, 0, size_t(W));
      if (lo < hi) {
        std::fill(out + lo, out + hi, 0.0f);
        for (int i = 0; i < kTaps; ++i) {
          const float* src = ring[i].row;
          const float f = wf[i];
          for (int x = ring[i].lo; x < ring[i].hi; ++x) out[x] += src[x] * f;
        }
        for (int x = lo; x < hi; ++x) {
          const float v = out[x];
          maskRow[x] = v > 0.0f ? (v >= 255.0f ? 255 : static_cast<uint8_t>(v)) : 0;
        }
      }
      std::memcpy(pixels + size_t(t) * rowBytes, maskRow, size_t(W));  // as PutRow writes it
    }
  };
  return InPlaceRowBands(maskId, size_t(W), 32, workBytes, threads, band);
}
