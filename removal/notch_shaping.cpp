#include "removal/notch_shaping.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "platform/memory.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define QUELLIX_X86 1
#endif

namespace {

constexpr int32_t kNoMemory = -108;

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

#ifdef QUELLIX_X86
bool gBaselineOnly = false;

bool HasAvx() {
  static const bool has = __builtin_cpu_supports("avx");
  return has && !gBaselineOnly;
}
#endif

}  // namespace

void UseBaselineMaskKernels(bool baselineOnly) {
#ifdef QUELLIX_X86
  gBaselineOnly = baselineOnly;
#else
  (void)baselineOnly;
#endif
}

int32_t DilateByDistance(BufferId maskId, float notchRadius) {
  uint32_t uw, uh;
  if (!OneByteBuffer(maskId, uw, uh)) return 0;
  const int W = static_cast<int>(uw), H = static_cast<int>(uh);
  const int stride = W + 4;
  const int32_t limit = DistanceThreshold(notchRadius);

  // Six distance rows (three per pass) and one mask row.
  const size_t rowBytes = size_t(stride) * sizeof(uint16_t);
  auto* work = static_cast<uint8_t*>(AllocateBlock(6 * rowBytes + size_t(W)));
  if (!work) return kNoMemory;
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

  // Forward pass, top-left to bottom-right. Index 2 + x holds mask column x.
  {
    uint16_t* up2 = rows[0];
    uint16_t* up1 = rows[1];
    uint16_t* cur = rows[2];
    for (int i = 0; i < 3; ++i) std::fill_n(rows[i], stride, uint16_t(kUnreached));
    for (int y = 0; y < H; ++y) {
      GetRow(maskId, 0, y, W, maskRow);
      for (int x = 0; x < W; ++x) {
        const int p = x + 2;
        if (maskRow[x] == 255) {
          cur[p] = 0;
          continue;
        }
        int v = kUnreached;
        v = std::min(v, cur[p - 1] + kAxial);
        v = std::min(v, up1[p - 2] + kKnight);
        v = std::min(v, up1[p - 1] + kDiagonal);
        v = std::min(v, up1[p] + kAxial);
        v = std::min(v, up1[p + 1] + kDiagonal);
        v = std::min(v, up1[p + 2] + kKnight);
        v = std::min(v, up2[p - 1] + kKnight);
        v = std::min(v, up2[p + 1] + kKnight);
        cur[p] = uint16_t(v);
      }
      std::memcpy(mapRow(y + 2), cur, rowBytes);
      uint16_t* recycled = up2;  // its frame places still read "unreached"
      up2 = up1;
      up1 = cur;
      cur = recycled;
    }
  }

  // Backward pass, bottom-right to top-left, over the forward result.
  {
    uint16_t* dn2 = rows[3];
    uint16_t* dn1 = rows[4];
    uint16_t* cur = rows[5];
    std::fill_n(dn2, stride, uint16_t(kUnreached));
    std::fill_n(dn1, stride, uint16_t(kUnreached));
    for (int y = H - 1; y >= 0; --y) {
      std::memcpy(cur, mapRow(y + 2), rowBytes);
      for (int x = W - 1; x >= 0; --x) {
        const int p = x + 2;
        int v = cur[p];
        if (v == 0) continue;
        v = std::min(v, cur[p + 1] + kAxial);
        v = std::min(v, dn1[p + 2] + kKnight);
        v = std::min(v, dn1[p + 1] + kDiagonal);
        v = std::min(v, dn1[p] + kAxial);
        v = std::min(v, dn1[p - 1] + kDiagonal);
        v = std::min(v, dn1[p - 2] + kKnight);
        v = std::min(v, dn2[p + 1] + kKnight);
        v = std::min(v, dn2[p - 1] + kKnight);
        cur[p] = uint16_t(v);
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
  auto at = [&](int x, int y) -> int {
    x = std::clamp(x, 0, W - 1);
    y = std::clamp(y, 0, H - 1);
    return mapRow(y + 2)[x + 2];
  };
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const int v = at(x, y);
      int smoothed;
      if (v < kDiagonal) {
        smoothed = 1;  // seeds and their axial neighbours always stay marked
      } else {
        const int axial = at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1);
        const int diagonal =
            at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1);
        const int twoAway = at(x - 2, y) + at(x + 2, y) + at(x, y - 2) + at(x, y + 2);
        const int knight = at(x - 2, y - 1) + at(x - 1, y - 2) + at(x + 1, y - 2) +
                           at(x + 2, y - 1) + at(x - 2, y + 1) + at(x - 1, y + 2) +
                           at(x + 1, y + 2) + at(x + 2, y + 1);
        const int sum = 8 * v + 5 * axial + 4 * diagonal + 3 * twoAway + knight;
        smoothed = std::clamp((sum + 32) / 64, kAxial, kFarthest);
      }
      maskRow[x] = smoothed <= limit ? 255 : 0;
    }
    PutRow(maskId, 0, y, W, maskRow);
  }

  FreeBuffer(mapId);
  ReleaseBlock(work);
  return 0;
}

namespace {

// One blurred row: acc rounded to single precision after every tap, taps in order; the vector
// forms run across neighbouring outputs only, so each output sees the scalar sequence exactly.
void BlurRowScalar(const float* ext, const double* w, float* out, int from, int to) {
  for (int x = from; x < to; ++x) {
    float acc = 0.0f;
    for (int i = 0; i < 21; ++i) acc = static_cast<float>(double(acc) + double(ext[x + i]) * w[i]);
    out[x] = acc;
  }
}

#ifdef QUELLIX_X86
void BlurRowSse2(const float* ext, const double* w, float* out, int from, int to) {
  int x = from;
  for (; x + 8 <= to; x += 8) {
    __m128d acc[4];
    for (auto& a : acc) a = _mm_setzero_pd();
    for (int i = 0; i < 21; ++i) {
      const __m128d wi = _mm_set1_pd(w[i]);
      for (int k = 0; k < 4; ++k) {
        const __m128d v = _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(ext + x + i + 2 * k))));
        acc[k] = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(acc[k], _mm_mul_pd(v, wi))));
      }
    }
    for (int k = 0; k < 4; k += 2)
      _mm_storeu_ps(out + x + 2 * k, _mm_movelh_ps(_mm_cvtpd_ps(acc[k]), _mm_cvtpd_ps(acc[k + 1])));
  }
  BlurRowScalar(ext, w, out, x, to);
}

__attribute__((target("avx"))) void BlurRowAvx(const float* ext, const double* w, float* out,
                                               int from, int to) {
  int x = from;
  for (; x + 16 <= to; x += 16) {
    __m256d acc[4];
    for (auto& a : acc) a = _mm256_setzero_pd();
    for (int i = 0; i < 21; ++i) {
      const __m256d wi = _mm256_set1_pd(w[i]);
      for (int k = 0; k < 4; ++k) {
        const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(ext + x + i + 4 * k));
        acc[k] = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(acc[k], _mm256_mul_pd(v, wi))));
      }
    }
    for (int k = 0; k < 4; ++k) _mm_storeu_ps(out + x + 4 * k, _mm256_cvtpd_ps(acc[k]));
  }
  BlurRowSse2(ext, w, out, x, to);
}
#endif

void BlurRow(const float* ext, const double* w, float* out, int from, int to) {
#ifdef QUELLIX_X86
  if (HasAvx()) return BlurRowAvx(ext, w, out, from, to);
  return BlurRowSse2(ext, w, out, from, to);
#else
  BlurRowScalar(ext, w, out, from, to);
#endif
}

}  // namespace

int32_t SoftenMask(BufferId maskId) {
  uint32_t uw, uh;
  if (!OneByteBuffer(maskId, uw, uh)) return 0;
  const int W = static_cast<int>(uw), H = static_cast<int>(uh);
  constexpr int kReach = 10;
  constexpr int kTaps = 2 * kReach + 1;

  double w[kTaps];
  double total = 0.0;
  for (int i = 0; i < kTaps; ++i) {
    const double d = kReach - i;
    w[i] = std::exp(-(d * d) / 18.0);
    total += w[i];
  }
  for (double& v : w) v /= total;
  float wf[kTaps];
  for (int i = 0; i < kTaps; ++i) wf[i] = static_cast<float>(w[i]);

  // Ring of blurred rows, the extended source row and one mask row.
  const size_t ringFloats = size_t(kTaps) * W;
  const size_t extFloats = size_t(W) + 2 * kReach;
  auto* block = static_cast<uint8_t*>(
      AllocateBlock((ringFloats + extFloats + W) * sizeof(float) + size_t(W)));
  if (!block) return kNoMemory;
  auto* floats = reinterpret_cast<float*>(block);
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
  for (int t = -2 * kReach; t < H; ++t) {
    const int source = std::clamp(t + kReach, 0, H - 1);
    // The newest row goes into the slot of the oldest.
    Slot newest = ring[0];
    std::memmove(ring, ring + 1, (kTaps - 1) * sizeof(Slot));
    if (source == lastRead) {  // the edge row repeated: the same blurred row again
      const Slot& prev = ring[kTaps - 2];
      std::memcpy(newest.row + prev.lo, prev.row + prev.lo, size_t(prev.hi - prev.lo) * sizeof(float));
      newest.lo = prev.lo;
      newest.hi = prev.hi;
    } else {
      GetRow(maskId, 0, source, W, maskRow);
      lastRead = source;
      int first = 0, last = W - 1;
      while (first < W && maskRow[first] == 0) ++first;
      while (last >= first && maskRow[last] == 0) --last;
      if (first > last) {
        newest.lo = newest.hi = 0;
      } else {
        for (int x = 0; x < W; ++x) ext[kReach + x] = maskRow[x];
        std::fill_n(ext, kReach, ext[kReach]);
        std::fill_n(ext + kReach + W, kReach, ext[kReach + W - 1]);
        newest.lo = std::max(0, first - kReach);
        newest.hi = std::min(W, last + kReach + 1);
        BlurRow(ext, w, newest.row, newest.lo, newest.hi);
      }
    }
    ring[kTaps - 1] = newest;
    if (t < 0) continue;

    int lo = W, hi = 0;
    for (const Slot& s : ring)
      if (s.lo < s.hi) lo = std::min(lo, s.lo), hi = std::max(hi, s.hi);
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
    PutRow(maskId, 0, t, W, maskRow);
  }

  ReleaseBlock(block);
  return 0;
}
