#include "removal/notch_shaping.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "platform/memory.h"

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

}  // namespace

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
  float* ring[kTaps];
  for (int i = 0; i < kTaps; ++i) ring[i] = floats + size_t(i) * W;
  float* ext = floats + ringFloats;
  float* out = ext + extFloats;
  auto* maskRow = reinterpret_cast<uint8_t*>(out + W);

  for (int t = -2 * kReach; t < H; ++t) {
    GetRow(maskId, 0, std::clamp(t + kReach, 0, H - 1), W, maskRow);
    for (int x = 0; x < W; ++x) ext[kReach + x] = maskRow[x];
    std::fill_n(ext, kReach, ext[kReach]);
    std::fill_n(ext + kReach + W, kReach, ext[kReach + W - 1]);

    // The newest row goes into the slot of the oldest.
    float* newest = ring[0];
    std::memmove(ring, ring + 1, (kTaps - 1) * sizeof(float*));
    ring[kTaps - 1] = newest;
    for (int x = 0; x < W; ++x) {
      float acc = 0.0f;
      for (int i = 0; i < kTaps; ++i)
        acc = static_cast<float>(double(acc) + double(ext[x + i]) * w[i]);
      newest[x] = acc;
    }
    if (t < 0) continue;

    std::fill_n(out, W, 0.0f);
    for (int i = 0; i < kTaps; ++i) {
      const float* src = ring[i];
      const float f = wf[i];
      for (int x = 0; x < W; ++x) out[x] += src[x] * f;
    }
    for (int x = 0; x < W; ++x) {
      const float v = out[x];
      maskRow[x] = v > 0.0f ? (v >= 255.0f ? 255 : static_cast<uint8_t>(v)) : 0;
    }
    PutRow(maskId, 0, t, W, maskRow);
  }

  ReleaseBlock(block);
  return 0;
}
