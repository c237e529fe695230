/*
 * Produces what the filter dialog shows. A tile of image around the visible part, margins
 * included, is written as complex rows into one proxy per channel, transformed forward in place,
 * then copied through the mask into the caches, transformed back and read into the 8-bit RGB view.
 * The stages share gDialog and build on each other in that order: tile, forward, filter,
 * read-back, blanking. Because the filter stage leaves the spectra in the proxies alone, a changed
 * mask needs the work from that stage on, not a new forward transform. The rest resamples buffers
 * into others and paints buffers into dialog items through a table of pixel blocks.
 */
#include "ui/preview.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "buffers/convert_buffer.h"
#include "fft/spectrum_mask.h"
#include "fft/transform2d.h"
#include "platform/memory.h"
#include "window/message_box.h"
#include "platform/thread_pool.h"

namespace {

// The 16-bit scale used here tops out at 32768, not 65535, so 255 becomes 32768 and 100 becomes
// 12850 after truncation.
constexpr float k8To16 = 128.50197f;     // 32768 / 255
constexpr float k16To8 = 0.0077819824f;  // its inverse, rounded down
constexpr float k16To8Tile = 0.007781982f;
constexpr float kThird = 0.33333334f;

// A format code is also the pixel's size in bytes: 1 and 2 are gray, 3 and 6 are RGB, with 8 or 16
// bits per sample. That is why offsets below are simply a column times the format.
bool KnownFormat(uint32_t f) { return f == 1 || f == 2 || f == 3 || f == 6; }

// Converts towards zero and limits to 0..top. The limits come before the cast because casting a
// float outside the target type's range is undefined in C++.
template <typename T>
T Truncate(float v, float top) {
  // Written as a negated comparison so that NaN ends up as 0 as well as the negative values.
  if (!(v > 0)) return 0;
  if (v >= top) return T(top);
  return T(v);
}

// Copied bytewise because a row pointer need not be aligned for a 16-bit access.
uint16_t Get16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// A source pixel as float R, G, B on the 0..255 scale.
void ReadRgb(const uint8_t* row, int32_t x, uint32_t format, float rgb[3]) {
  const uint8_t* p = row + size_t(x) * format;
  switch (format) {
    case 1: rgb[0] = rgb[1] = rgb[2] = p[0]; break;
    case 2: rgb[0] = rgb[1] = rgb[2] = Get16(p) * k16To8; break;
    case 3: rgb[0] = p[0]; rgb[1] = p[1]; rgb[2] = p[2]; break;
    case 6:
      for (int c = 0; c < 3; ++c) rgb[c] = Get16(p + 2 * c) * k16To8;
      break;
    // An unknown format reads as black instead of leaving the caller's floats unset.
    default: rgb[0] = rgb[1] = rgb[2] = 0;
  }
}

// The inverse of ReadRgb: takes R, G, B on the 0..255 scale and stores them in the given format.
// Gray formats get the plain average of the three samples; an unknown format writes nothing.
void WriteRgb(uint8_t* row, int32_t x, uint32_t format, const float rgb[3]) {
  uint8_t* p = row + size_t(x) * format;
  switch (format) {
    case 1: p[0] = Truncate<uint8_t>((rgb[0] + rgb[1] + rgb[2]) * kThird, 255); break;
    // One factor does both the averaging and the scaling, 128.50197 / 3. White gives 765 *
    // 42.83399, which truncates to 32768.
    case 2: Put16(p, Truncate<uint16_t>((rgb[0] + rgb[1] + rgb[2]) * 42.83399f, 65535)); break;
    case 3:
      for (int c = 0; c < 3; ++c) p[c] = Truncate<uint8_t>(rgb[c], 255);
      break;
    case 6:
      for (int c = 0; c < 3; ++c) Put16(p + 2 * c, Truncate<uint16_t>(rgb[c] * k8To16, 65535));
      break;
    default: break;
  }
}

// One pixel from format `sf` to format `df`, the conversions of a plain copy.
void ConvertPixel(const uint8_t* s, uint32_t sf, uint8_t* d, uint32_t df) {
  if (sf == df) {
    std::memcpy(d, s, sf);
    return;
  }
  // The samples stay on the source's own scale here. A gray source fills just the first element,
  // so the sum below is an average's numerator for the RGB sources alone.
  float v[3] = {0, 0, 0};
  for (uint32_t c = 0; c < (sf == 3 || sf == 6 ? 3u : 1u); ++c)
    v[c] = sf <= 2 ? (sf == 1 ? s[0] : float(Get16(s))) : (sf == 3 ? s[c] : float(Get16(s + 2 * c)));
  const float sum = v[0] + v[1] + v[2];
  // The two formats form a two-digit key, source first: 36 is 8-bit RGB to 16-bit RGB, 61 is
  // 16-bit RGB to 8-bit gray. A pair without a case leaves the destination pixel as it was.
  switch (sf * 10 + df) {
    case 12: Put16(d, Truncate<uint16_t>(v[0] * k8To16, 65535)); break;
    case 13: d[0] = d[1] = d[2] = s[0]; break;
    case 16:
      for (int c = 0; c < 3; ++c) Put16(d + 2 * c, Truncate<uint16_t>(v[0] * k8To16, 65535));
      break;
    case 21: d[0] = Truncate<uint8_t>(v[0] * k16To8, 255); break;
    case 23: d[0] = d[1] = d[2] = Truncate<uint8_t>(v[0] * k16To8, 255); break;
    case 26:
      for (int c = 0; c < 3; ++c) Put16(d + 2 * c, Get16(s));
      break;
    case 31: d[0] = Truncate<uint8_t>(sum * kThird, 255); break;
    case 32: Put16(d, Truncate<uint16_t>(sum * kThird * k8To16, 65535)); break;
    case 36:
      for (int c = 0; c < 3; ++c) Put16(d + 2 * c, Truncate<uint16_t>(v[c] * k8To16, 65535));
      break;
    case 61: d[0] = Truncate<uint8_t>(sum * kThird * k16To8, 255); break;
    case 62: Put16(d, Truncate<uint16_t>(sum * kThird, 65535)); break;
    case 63:
      for (int c = 0; c < 3; ++c) d[c] = Truncate<uint8_t>(v[c] * k16To8, 255);
      break;
    default: break;
  }
}

// Owns two source rows and one output row for the length of a resampling call, so that each way
// out releases them. The rows may be null after construction; ok() has to be checked before use.
struct Rows {
  uint8_t* a = nullptr;
  uint8_t* b = nullptr;
  uint8_t* out = nullptr;
  Rows(size_t inBytes, size_t outBytes) {
    a = static_cast<uint8_t*>(AllocateBlock(inBytes + 8));
    b = static_cast<uint8_t*>(AllocateBlock(inBytes + 8));
    out = static_cast<uint8_t*>(AllocateBlock(outBytes + 8));
  }
  ~Rows() {
    ReleaseBlock(a);
    ReleaseBlock(b);
    ReleaseBlock(out);
  }
  bool ok() const { return a && b && out; }
};

struct Geometry {
  int32_t w, h;
  uint32_t format;
};
// Gives width, height and bytes per pixel, or all zeros for an id out of range, a free slot or a
// record without data. Callers can thus treat a bad id as an empty buffer instead of testing for
// it.
Geometry Of(BufferId id) {
  if (id < 1 || id >= kBufferSlots) return {0, 0, 0};
  const BufferRecord& r = BufferRecordOf(id);
  if (r.free || !r.data) return {0, 0, 0};
  return {int32_t(r.width), int32_t(r.height), r.bytesPerPixel};
}

// Blends four pixels, r0 being the upper row and x0 the left column. With fx = 0.25 and fy = 0,
// the result is 0.75 of the left pixel plus 0.25 of the right one, both from r0. The weight w
// scales the whole result, and 0 makes it black.
void Bilinear(const uint8_t* r0, const uint8_t* r1, int32_t x0, int32_t x1, uint32_t f, float fx,
              float fy, float w, float out[3]) {
  float p00[3], p10[3], p01[3], p11[3];
  ReadRgb(r0, x0, f, p00);
  ReadRgb(r0, x1, f, p10);
  ReadRgb(r1, x0, f, p01);
  ReadRgb(r1, x1, f, p11);
  for (int c = 0; c < 3; ++c)
    out[c] = w * ((1 - fy) * ((1 - fx) * p00[c] + fx * p10[c]) +
                  fy * ((1 - fx) * p01[c] + fx * p11[c]));
}

// ---- bound items ----

BoundItemRecord* gBound = nullptr;

}  // namespace

// ---- preview cycle ----

void RunTileStage() {
  FilterDialogState& d = gDialog;
  // All three work rows are required, whichever path is taken below; without one of them the stage
  // leaves the buffers untouched.
  if (!d.extendedRow || !d.conversionRow || !d.complexRow) return;
  const int32_t bpp = d.imageBpp;
  // Every row of the proxies is written whole below, so only "PROXY" needs clearing first.
  if (!d.previewOn) ClearBuffer(d.proxyView);
  std::memset(d.complexRow, 0, kTileSide * 8);
  std::memset(d.conversionRow, 0, size_t(d.previewWidth) * 3);
  if (d.imageWidth <= 0 || d.imageHeight <= 0 || !KnownFormat(uint32_t(bpp))) {
    if (d.previewOn)
      for (int32_t c = 0; c < d.channels; ++c) ClearBuffer(d.proxy[c]);
    return;
  }

  // The extended row is the image row as 16-bit R, G, B with tileMarginX pixels on each side
  // repeating its first and last pixel, and zeros beyond. Only the pixels a stage reads are
  // formed, straight from the image row.
  const uint8_t* raw = d.extendedRow;
  uint8_t* proxyRow = d.conversionRow;
  const int32_t mx = d.tileMarginX;
  const int32_t w = d.imageWidth;
  // With a margin of 16 and 100 image columns the extended row has 132 columns: 0..15 repeat the
  // first pixel, 16..115 are the image, 116..131 repeat the last pixel.
  const int32_t span = w + 2 * mx;
  // Sample c of extended column e of an image row.
  auto sample = [&](const uint8_t* row, int32_t e, int32_t c) -> uint16_t {
    if (e < 0 || e >= span) return 0;
    const int32_t x = std::clamp(e - mx, 0, w - 1);
    const uint8_t* p = row + size_t(x) * size_t(bpp);
    switch (bpp) {
      case 1: return uint16_t(p[0] * k8To16);
      case 2: return Get16(p);
      case 3: return uint16_t(p[c] * k8To16);
      default: return Get16(p + 2 * c);
    }
  };
  // The filtered path writes the proxies' rows in place: the tile's rows, one complex float
  // per column, (sample, 0).
  float* proxyRows[3] = {nullptr, nullptr, nullptr};
  if (d.previewOn)
    for (int32_t c = 0; c < d.channels; ++c) {
      const BufferRecord& p = BufferRecordOf(d.proxy[c]);
      // Writing in place assumes rows of exactly kTileSide pixels of 8 bytes, so a proxy of
      // another shape keeps a null pointer here and is served through PutRow.
      if (d.proxy[c] > 0 && !p.free && p.data && p.width == kTileSide && p.height == kTileSide &&
          p.bytesPerPixel == 8)
        proxyRows[c] = reinterpret_cast<float*>(p.data);
    }
  // Row k of the tile for channel c, from the image row in `raw` (already read unless the
  // row repeats the one before); `scratch` is a tile row for proxies written through PutRow.
  auto fillRow = [&](int32_t c, int32_t k, bool repeat, const uint8_t* raw, uint8_t* scratch) {
    float* out = proxyRows[c] ? proxyRows[c] + size_t(k) * kTileSide * 2
                              : reinterpret_cast<float*>(scratch);
    // Copying the row above needs it to be finished already, so the rows of a channel must be
    // filled in ascending order and the first one of a run must never be passed as a repeat.
    if (repeat && proxyRows[c]) {
      std::memcpy(out, out - kTileSide * 2, kTileSide * 8);
      return;
    }
    // Columns left of the image, in it, right of it, and past the right margin.
    const int32_t e0 = d.viewOriginX;
    // Tile column t stands for extended column e0 + t. With e0 = 0, a margin of 16, 100 image
    // columns and a tile wider than 132, the bounds are 16, 116 and 132. Each clamp starts at the
    // previous bound, which keeps them ascending and lets an absent part shrink to nothing.
    const int32_t a = std::clamp(mx - e0, 0, kTileSide);
    const int32_t b = std::clamp(mx + w - e0, a, kTileSide);
    const int32_t m = std::clamp(span - e0, b, kTileSide);
    const float first = float(sample(raw, mx, c)), last = float(sample(raw, mx + w - 1, c));
    auto put = [out](int32_t t, float v) {
      out[2 * t] = v;
      out[2 * t + 1] = 0.0f;
    };
    for (int32_t t = 0; t < a; ++t) put(t, first);
    // Goes back from tile column a to its image column. With e0 = 40 and a margin of 16, a is 0
    // and reading starts at image column 24.
    const uint8_t* p = raw + size_t(e0 + a - mx) * size_t(bpp);
    switch (bpp) {
      case 1:
        for (int32_t t = a; t < b; ++t, p += 1) put(t, float(uint16_t(p[0] * k8To16)));
        break;
      case 2:
        for (int32_t t = a; t < b; ++t, p += 2) put(t, float(Get16(p)));
        break;
      case 3:
        for (int32_t t = a; t < b; ++t, p += 3) put(t, float(uint16_t(p[c] * k8To16)));
        break;
      default:
        for (int32_t t = a; t < b; ++t, p += 6) put(t, float(Get16(p + 2 * c)));
    }
    for (int32_t t = b; t < m; ++t) put(t, last);
    for (int32_t t = m; t < kTileSide; ++t) put(t, 0.0f);
    if (!proxyRows[c]) PutRow(d.proxy[c], 0, k, kTileSide * 8, out);
  };
  // With threads the tile goes out in bands of rows of one channel, each thread with an image
  // row of its own. A band starts by reading its first row, where one thread would have copied
  // the tile row above when the image row repeats: the same values either way. Proxies written
  // through PutRow stay on this thread.
  const int32_t threads = WorkersHere(d.threads);
  bool split = d.previewOn && threads > 1;
  // One proxy that cannot be written in place is enough to keep the whole tile on this thread.
  for (int32_t c = 0; split && c < d.channels; ++c) split = proxyRows[c] != nullptr;
  uint8_t* ownRaw[kMaxThreads] = {};
  for (int32_t t = 0; split && t < threads; ++t) {
    ownRaw[t] = static_cast<uint8_t*>(AllocateBlock(size_t(w) * size_t(bpp)));
    // A failed allocation ends the loop and clears the flag, so the tile is then built by the
    // single-threaded loop further down.
    split = ownRaw[t] != nullptr;
  }
  if (split) {
    constexpr int32_t kBand = 32;
    // The division has to come out even, or the last rows of the tile would belong to no band.
    constexpr int32_t bands = kTileSide / kBand;
    auto band = [&](int32_t worker, int64_t item) {
      // Items count through the bands of channel 0, then channel 1 and so on. With 8 bands to a
      // channel, item 19 is channel 2, band 3, which starts at row 96.
      const int32_t c = int32_t(item / bands);
      const int32_t k0 = int32_t(item % bands) * kBand;
      // Starting at -1, which no clamped row equals, forces a read for the first row. A band
      // therefore never copies from the row above it, which another thread may still be writing.
      int32_t previousRow = -1;
      for (int32_t k = k0; k < k0 + kBand; ++k) {
        // Rows outside the image take its nearest edge row. With the view at 0 and a margin of 16,
        // tile rows 0 to 16 all show image row 0 and tile row 17 shows row 1.
        const int32_t row = std::clamp(d.viewOriginY - d.tileMarginY + k, 0, d.imageHeight - 1);
        const bool repeat = row == previousRow;
        if (!repeat) GetRow(d.imageId, 0, row, w * bpp, ownRaw[worker]);
        previousRow = row;
        fillRow(c, k, repeat, ownRaw[worker], nullptr);
      }
    };
    ParallelFor(threads, int64_t(d.channels) * bands, band);
  }
  // Runs whether or not the split took place, since some rows may have been allocated before one
  // failed.
  for (uint8_t* p : ownRaw) ReleaseBlock(p);
  if (split) return;
  int32_t previousRow = -1;
  for (int32_t k = 0; k < kTileSide; ++k) {
    const int32_t y = d.viewOriginY - d.tileMarginY + k;
    const int32_t row = std::clamp(y, 0, d.imageHeight - 1);
    if (!d.previewOn) {
      // With the preview off no transform follows, so the margins are not needed and just the
      // visible rows are read and written to the view directly.
      if (y >= d.viewOriginY && y < d.viewOriginY + d.previewHeight) {
        GetRow(d.imageId, 0, row, w * bpp, d.extendedRow);
        // Image columns, then the right margin's copies of the last pixel, then zeros.
        const int32_t inImage = std::clamp(w - d.viewOriginX, 0, d.previewWidth);
        // Example: 100 image columns, margin 16, view starting at column 60 and 80 wide give 40
        // image pixels, then 16 copies of the last one, then 24 black ones.
        const int32_t inMargin = std::clamp(w + mx - d.viewOriginX, inImage, d.previewWidth);
        const uint8_t* p = raw + size_t(d.viewOriginX) * size_t(bpp);
        // Rounded, not truncated: the way down from the 16-bit scale would otherwise show
        // every 8-bit value but the top one a level darker than the image holds.
        auto put = [&](int32_t i, int32_t c, uint16_t v) {
          // An 8-bit 100 goes up to 12850 and comes back as 99.998; the added half turns that into
          // 100 instead of 99.
          proxyRow[i * 3 + c] = Truncate<uint8_t>(v * k16To8Tile + 0.5f, 255);
        };
        for (int32_t i = 0; i < inImage; ++i, p += bpp) {
          switch (bpp) {
            case 1: put(i, 0, uint16_t(p[0] * k8To16)); proxyRow[i * 3 + 1] = proxyRow[i * 3 + 2] = proxyRow[i * 3]; break;
            case 2: put(i, 0, Get16(p)); proxyRow[i * 3 + 1] = proxyRow[i * 3 + 2] = proxyRow[i * 3]; break;
            case 3: for (int32_t c = 0; c < 3; ++c) put(i, c, uint16_t(p[c] * k8To16)); break;
            default: for (int32_t c = 0; c < 3; ++c) put(i, c, Get16(p + 2 * c));
          }
        }
        for (int32_t i = inImage; i < inMargin; ++i)
          for (int32_t c = 0; c < 3; ++c) put(i, c, sample(raw, mx + w - 1, c));
        for (int32_t i = inMargin; i < d.previewWidth; ++i)
          proxyRow[i * 3] = proxyRow[i * 3 + 1] = proxyRow[i * 3 + 2] = 0;
        PutRow(d.proxyView, 0, y - d.viewOriginY, d.previewWidth * 3, proxyRow);
      }
      continue;
    }
    const bool repeat = row == previousRow;  // rows above and below the image repeat
    if (!repeat) GetRow(d.imageId, 0, row, w * bpp, d.extendedRow);
    previousRow = row;
    // All channels are taken from the one row just read, so an RGB image is not read three times.
    for (int32_t c = 0; c < d.channels; ++c) fillRow(c, k, repeat, d.extendedRow, d.complexRow);
  }
}

namespace {

bool TileShaped(BufferId id, uint32_t bpp);

// The real parts of `width` complex values as 8-bit samples of an RGB row: into channel c, or
// into all three for c = -1 (gray).
void ShowRealParts(const float* re, int32_t width, int32_t c, uint8_t* rgb) {
  for (int32_t i = 0; i < width; ++i) {
    // The inverse transform can overshoot the sample range, so negative values become 0 and large
    // ones 255.
    const uint8_t v = Truncate<uint8_t>(re[2 * i] * k16To8Tile, 255);
    if (c < 0)
      rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = v;
    else
      rgb[i * 3 + c] = v;
  }
}

// The read-back over the run's threads in bands of preview rows, straight from the caches into
// "PROXY"; false, nothing written, when the buffers or the window do not allow it.
bool ReadBackOnThreads() {
  // The checks below replace the bounds handling of GetRow and PutRow, since the bands work on the
  // buffers' memory directly. Whatever fails them is left to the row-by-row loop in
  // RunReadBackStage.
  FilterDialogState& d = gDialog;
  const int32_t threads = WorkersHere(d.threads);
  const bool gray = d.imageBpp == 1 || d.imageBpp == 2;
  const int32_t channels = gray ? 1 : 3;
  // Margin and view together must fit in the tile, or the pointers formed in the bands would run
  // past a cache row or past the last row.
  if (threads < 2 || d.previewWidth < 1 || d.previewHeight < 1 || d.tileMarginX < 0 || d.tileMarginY < 0 ||
      d.tileMarginX + d.previewWidth > kTileSide || d.tileMarginY + d.previewHeight > kTileSide)
    return false;
  for (int32_t c = 0; c < channels; ++c)
    if (!TileShaped(d.proxyCache[c], 8)) return false;
  const Geometry view = Of(d.proxyView);
  // The row stride written below is computed from previewWidth, so the view must have exactly that
  // size and 3 bytes per pixel.
  if (view.w != d.previewWidth || view.h != d.previewHeight || view.format != 3) return false;
  const float* caches[3] = {};
  for (int32_t c = 0; c < channels; ++c)
    caches[c] = reinterpret_cast<const float*>(BufferRecordOf(d.proxyCache[c]).data);
  uint8_t* out = BufferRecordOf(d.proxyView).data;
  const size_t outRow = size_t(d.previewWidth) * 3;
  constexpr int32_t kBand = 16;
  auto band = [&](int32_t, int64_t item) {
    // The last band may be short. A preview of 100 rows makes 7 items, and the seventh covers rows
    // 96 to 99. No two bands share an output row, so they need no locking.
    const int32_t j1 = std::min(d.previewHeight, int32_t(item + 1) * kBand);
    for (int32_t j = int32_t(item) * kBand; j < j1; ++j) {
      uint8_t* proxyRow = out + size_t(j) * outRow;
      for (int32_t c = 0; c < channels; ++c) {
        ShowRealParts(caches[c] + (size_t(d.tileMarginY + j) * kTileSide + size_t(d.tileMarginX)) * 2,
                      d.previewWidth, gray ? -1 : c, proxyRow);
      }
    }
  };
  ParallelFor(threads, (d.previewHeight + kBand - 1) / kBand, band);
  // The pixels went straight into the record's memory, so the change is flagged by hand.
  BufferRecordOf(d.proxyView).changed = 1;
  return true;
}

}  // namespace

// Cuts the visible part out of the filtered tiles, dropping the margins. With the preview off it
// does nothing, because the tile stage has then filled the view itself.
void RunReadBackStage() {
  FilterDialogState& d = gDialog;
  if (!d.previewOn || !d.conversionRow || !d.complexRow) return;
  if (ReadBackOnThreads()) return;
  uint8_t* proxyRow = d.conversionRow;
  const bool gray = d.imageBpp == 1 || d.imageBpp == 2;
  const int32_t channels = gray ? 1 : 3;
  float* row = reinterpret_cast<float*>(d.complexRow);
  for (int32_t j = 0; j < d.previewHeight; ++j) {
    for (int32_t c = 0; c < channels; ++c) {
      GetRow(d.proxyCache[c], 0, d.tileMarginY + j, kTileSide * 8, row);
      // Each pass fills one colour of the same output row, so the row may be stored only after the
      // last channel.
      ShowRealParts(row + size_t(d.tileMarginX) * 2, d.previewWidth, gray ? -1 : c, proxyRow);
    }
    PutRow(d.proxyView, 0, j, d.previewWidth * 3, proxyRow);
  }
}

namespace {

// Tests the id before looking at the record. The size per pixel is 8 for the complex tiles and 1
// for the mask.
bool TileShaped(BufferId id, uint32_t bpp) {
  if (id < 1 || id >= kBufferSlots) return false;
  const BufferRecord& r = BufferRecordOf(id);
  return !r.free && r.data != nullptr && r.width == kTileSide && r.height == kTileSide && r.bytesPerPixel == bpp;
}

// Guards both transform stages, which then use the tiles' memory without further tests.
bool PreviewBuffersShaped() {
  const FilterDialogState& d = gDialog;
  if (d.channels < 1 || d.channels > 3) return false;
  for (int32_t c = 0; c < d.channels; ++c)
    if (!TileShaped(d.proxy[c], 8) || !TileShaped(d.proxyCache[c], 8)) return false;
  return true;
}

}  // namespace

// Turns the proxies into their spectra, in place. The work passed as beside is run even when the
// buffers are out of shape and the stage returns false, so the caller need not run it again.
bool RunForwardStage(void (*beside)(void*), void* context) {
  FilterDialogState& d = gDialog;
  if (!PreviewBuffersShaped()) {
    if (beside) beside(context);
    return false;
  }
  // Without work memory for the shared stream each tile goes alone (its own -108 included).
  const RunContext run{d.threads};
  // The fallback transforms the same proxies from the start, so it is right only as long as a
  // failed shared call leaves their contents unchanged.
  if (TransformSeveral2D(true, d.proxy, d.channels, nullptr, beside, context, d.threads) != 0)
    for (int32_t c = 0; c < d.channels; ++c) ForwardTransform2D(d.proxy[c], false, false, &run, 1, 2, 3);
  return true;
}

// Builds the filtered tiles in the caches from the spectra in the proxies, which are only read.
// Returns false before anything is started when the buffers do not have the tile shape.
bool RunFilterStage(void (*beside)(void*), void* context) {
  FilterDialogState& d = gDialog;
  if (!PreviewBuffersShaped()) return false;
  // Each row is copied and masked just before the inverse row pass takes it: the same values
  // as copying, masking and transforming one pass after another, in one trip through the rows.
  struct Copy {
    const float* from[3];
    const uint8_t* mask;
  } copy{};
  for (int32_t c = 0; c < d.channels; ++c)
    copy.from[c] = reinterpret_cast<const float*>(BufferRecordOf(d.proxy[c]).data);
  // A mask of the wrong shape becomes null, and the row function then passes the spectrum on
  // unmasked.
  copy.mask = TileShaped(d.mask, 1) ? BufferRecordOf(d.mask).data : nullptr;
  // The lambda captures nothing, so it can serve as a plain function pointer; its data arrives
  // through the context pointer. That data lives on this stack frame, which is enough because it
  // is used within the call below.
  const RowPrelude prelude{[](void* context, int32_t c, uint32_t y, float* row) {
                             const Copy& k = *static_cast<const Copy*>(context);
                             std::memcpy(row, k.from[c] + std::size_t(y) * kTileSide * 2, kTileSide * 8);
                             if (k.mask) ApplyByteMaskRow(row, k.mask + std::size_t(y) * kTileSide, kTileSide);
                           },
                           &copy};
  const RunContext run{d.threads};
  if (TransformSeveral2D(false, d.proxyCache, d.channels, &prelude, beside, context, d.threads) != 0) {
    // No work memory for the shared stream: the channels one after another (beside has run).
    for (int32_t c = 0; c < d.channels; ++c) {
      // Starts again from the untouched spectrum, so whatever the failed attempt left in the cache
      // is overwritten.
      ConvertBuffer(d.proxy[c], d.proxyCache[c]);
      ApplySpectrumMask(d.proxyCache[c], d.mask, d.threads);
      InverseTransform2D(d.proxyCache[c], false, false, &run, 1, 2, 3);
    }
  }
  return true;
}

// Runs last, over the finished view, and blackens what lies outside the image, where the earlier
// stages have put repeated edge pixels.
void RunBlankingStage() {
  FilterDialogState& d = gDialog;
  if (!d.conversionRow) return;
  uint8_t* row = d.conversionRow;
  std::memset(row, 0, size_t(d.previewWidth) * 3);
  for (int32_t j = 0; j < d.previewHeight; ++j) {
    const int32_t y = d.viewOriginY + j;
    if (y < 0 || y >= d.imageHeight) {
      PutRow(d.proxyView, 0, j, d.previewWidth * 3, row);
    } else if (d.imageWidth + d.viewOriginX < d.previewWidth) {
      GetRow(d.proxyView, 0, j, d.previewWidth * 3, row);
      const int32_t from = std::max(d.imageWidth - d.viewOriginX, 0);
      std::memset(row + size_t(from) * 3, 0, size_t(d.previewWidth - from) * 3);
      PutRow(d.proxyView, 0, j, d.previewWidth * 3, row);
      // The work row doubles as the black row for lines outside the image, so it must be all zeros
      // again before the next line.
      std::memset(row, 0, size_t(d.previewWidth) * 3);
    }
  }
}

// ---- resampling ----

void ReadRowPadded(BufferId id, int32_t x, int32_t row, int32_t n, void* dst) {
  if (n <= 0 || !dst) return;
  uint8_t* out = static_cast<uint8_t*>(dst);
  const Geometry g = Of(id);
  // Here x and n count bytes, not pixels. A row outside the buffer or a negative x gives n zeros;
  // a bad id does too, because its height is 0.
  if (row < 0 || row >= g.h || x < 0) {
    std::memset(out, 0, size_t(n));
    return;
  }
  const int64_t rowBytes = int64_t(g.w) * g.format;
  if (int64_t(x) + n > rowBytes) {
    // For a row of 300 bytes, x = 290 and n = 20 keep 10 bytes and zero the other 10. An x past
    // the end keeps none, and the read is then skipped.
    const int64_t keep = std::max<int64_t>(rowBytes - x, 0);
    std::memset(out + keep, 0, size_t(n - keep));
    n = int32_t(keep);
  }
  if (n > 0) GetRow(id, x, row, n, out);
}

// Copies at scale 1, with source pixel (ox, oy) landing at the destination's origin and black
// where the source does not reach. False means only that the work rows could not be allocated; an
// empty destination counts as done.
bool CopyBufferAtOffset(BufferId source, int32_t ox, int32_t oy, BufferId destination) {
  const Geometry s = Of(source), d = Of(destination);
  if (d.w <= 0 || d.h <= 0) return true;
  Rows rows(size_t(d.w) * std::max<uint32_t>(s.format, 1), size_t(d.w) * d.format);
  if (!rows.ok()) return false;
  const bool known = KnownFormat(s.format) && KnownFormat(d.format);
  for (int32_t r = 0; r < d.h; ++r) {
    // Cleared for each row, so rows beyond the source and unknown formats go out black instead of
    // repeating the previous row.
    std::memset(rows.out, 0, size_t(d.w) * d.format);
    if (known && oy + r >= 0 && oy + r < s.h && s.format == d.format) {
      ReadRowPadded(source, ox * int32_t(s.format), oy + r, int32_t(s.format) * d.w, rows.out);
    } else if (known && oy + r >= 0 && oy + r < s.h) {
      ReadRowPadded(source, ox * int32_t(s.format), oy + r, int32_t(s.format) * d.w, rows.a);
      for (int32_t i = 0; i < d.w; ++i)
        ConvertPixel(rows.a + size_t(i) * s.format, s.format, rows.out + size_t(i) * d.format,
                     d.format);
    }
    PutRow(destination, 0, r, d.w * int32_t(d.format), rows.out);
  }
  return true;
}

// Fills the destination at zoom z, stepping 1 / z source pixels per destination pixel from (ox,
// oy). A zoom of 0, below 0 or NaN returns true and leaves the destination unchanged.
bool ResampleBuffer(BufferId source, float ox, float oy, float z, BufferId destination) {
  const Geometry s = Of(source), d = Of(destination);
  if (d.w <= 0 || d.h <= 0 || !(z > 0)) return true;
  const float inv = 1.0f / z;
  // Close to scale 1 the plain copy avoids blending, and the offsets lose their fractions.
  if (inv > 0.999f && inv < 1.001f && KnownFormat(s.format) && KnownFormat(d.format)) {
    return CopyBufferAtOffset(source, int32_t(ox), int32_t(oy), destination);
  }
  // Whole source rows are read: every sample lies within them once its column is limited.
  const size_t inBytes = size_t(std::max(s.w, 1)) * std::max<uint32_t>(s.format, 1);
  const size_t outBytes = size_t(d.w) * std::max<uint32_t>(d.format, 1);
  Rows rows(inBytes, outBytes);
  if (!rows.ok()) return false;
  auto readRow = [&](int32_t y, uint8_t* into) { ReadRowPadded(source, 0, y, int32_t(inBytes), into); };

  if (inv < 1) {
    // Enlarging computes one colour per block of k by k destination pixels. At z = 4 there is one
    // sample for each 4 x 4 block; at z = 2.5 the blocks are 2 x 2.
    const int32_t k = std::max(int32_t(z), 1);
    for (int32_t r = 0; r < d.h; r += k) {
      const float y = float(r) * inv + oy;
      const int32_t y0 = int32_t(y), y1 = int32_t(y + 1);
      const float fy = y - float(y0);
      readRow(y0, rows.a);
      readRow(y1, rows.b);
      std::memset(rows.out, 0, outBytes);
      for (int32_t c = 0; c < d.w; c += k) {
        const float x = float(int32_t(float(c) * inv)) + ox;
        int32_t x0 = int32_t(x), x1 = int32_t(x + 1);
        const float fx = x - float(x0);
        // Decided on the raw columns, before the limits below, or columns beyond the source would
        // repeat its edge. In a source 100 wide, x0 = 100 gives black, while x0 = 99 with x1 = 100
        // blends column 99 with itself.
        const float w = (x1 < 0 || x0 > s.w - 1) ? 0.0f : 1.0f;
        x0 = std::clamp(x0, 0, std::max(s.w - 1, 0));
        x1 = std::clamp(x1, 0, std::max(s.w - 1, 0));
        float rgb[3] = {0, 0, 0};
        if (s.w > 0) Bilinear(rows.a, rows.b, x0, x1, s.format, fx, fy, w, rgb);
        for (int32_t i = c; i < std::min(c + k, d.w); ++i) WriteRgb(rows.out, i, d.format, rgb);
      }
      // The finished line serves all k rows of the block; the minimum cuts the last block off at
      // the bottom edge.
      for (int32_t i = r; i < std::min(r + k, d.h); ++i)
        PutRow(destination, 0, i, int32_t(outBytes), rows.out);
    }
    return true;
  }

  for (int32_t r = 0; r < d.h; ++r) {
    std::memset(rows.out, 0, outBytes);
    const float y = float(r) * inv + oy;
    const int32_t y0 = int32_t(y), y1 = int32_t(y + inv);
    const float fy = y - float(y0);
    if (!(y1 < 0 || y0 >= s.h) && s.w > 0) {
      readRow(y0, rows.a);
      readRow(y1, rows.b);
      for (int32_t c = 0; c < d.w; ++c) {
        const float x = float(c) * inv + ox;
        // Reducing blends two pixels one whole step apart instead of neighbours. With a step of
        // 2.5 and ox = 0, column 3 lands at 7.5 and takes half of column 7 and half of column 10.
        int32_t x0 = int32_t(x), x1 = int32_t(x + inv);
        const float fx = x - float(x0);
        if (x1 < 0 || x0 > s.w - 1) continue;
        x0 = std::clamp(x0, 0, s.w - 1);
        x1 = std::clamp(x1, 0, s.w - 1);
        float rgb[3];
        Bilinear(rows.a, rows.b, x0, x1, s.format, fx, fy, 1.0f, rgb);
        WriteRgb(rows.out, c, d.format, rgb);
      }
    }
    PutRow(destination, 0, r, int32_t(outBytes), rows.out);
  }
  return true;
}

// ---- bound items ----

void BindFrefToDITLitem(WindowHandle dialog, int32_t item, BufferId buffer) {
  if (item < 1) return;
  // Element 0 of the table is no item: its bound field holds the highest item number there is room
  // for. In the other elements the same field is 1 while the item owns a pixel block.
  const int32_t room = gBound ? gBound[0].bound : 0;
  if (item > room) {
    // Binding item 7 to a table with room for 4 allocates 8 elements and copies the 5 old ones,
    // header included. If the allocation fails, the old table stays valid and the item is simply
    // not bound.
    auto* table = static_cast<BoundItemRecord*>(
        AllocateBlock(sizeof(BoundItemRecord) * size_t(item + 1)));
    if (!table) return;
    if (gBound) {
      std::memcpy(table, gBound, sizeof(BoundItemRecord) * size_t(room + 1));
      ReleaseBlock(gBound);
    }
    gBound = table;
    gBound[0].bound = item;
  }
  BoundItemRecord& e = gBound[item];
  if (e.bound == 1) ReleaseBlock(e.pixels);  // bound again: the old block would be lost
  const WinRect r = ItemClientRect(dialog, item);
  e = BoundItemRecord{};
  e.rect = {int16_t(r.top), int16_t(r.left), int16_t(r.bottom), int16_t(r.right)};
  e.height = r.bottom - r.top;
  e.width = r.right - r.left;
  e.pixels = static_cast<uint8_t*>(
      AllocateBlock(size_t(std::max(e.height, 0) + 1) * size_t(std::max(e.width, 0)) * 4));
  // A second pointer to the same block, not a second owner: the block is released through pixels
  // alone.
  e.pixelsCopy = e.pixels;
  e.rowBytes = e.width * 4;
  e.buffer = buffer;
  e.dialog = dialog;
  e.bound = e.pixels ? 1 : 0;
}

// Converts the item's buffer to 8-bit RGB row by row, stores it in the item's pixel block and
// paints the block to gDialog.paintContext, which must therefore be set beforehand. Without memory
// for the work rows, the block is painted as it stands.
void DrawBoundItem(WindowHandle dialog, int32_t item) {
  (void)dialog;
  if (!gBound || item < 1 || item > gBound[0].bound || !gBound[item].pixels) {
    ShowMessageBox("Error", "BindFrefToDITLitem() was never called for this item");
    return;
  }
  BoundItemRecord& e = gBound[item];
  const Geometry g = Of(e.buffer);
  const size_t scratch = size_t(std::max(g.w, 1)) * std::max<uint32_t>(g.format, 1);
  auto* in = static_cast<uint8_t*>(AllocateBlock(scratch));
  auto* rgb = static_cast<uint8_t*>(AllocateBlock(size_t(std::max(g.w, 1)) * 3));
  if (in && rgb) {
    const bool exact = g.h == e.height && g.w == e.width;
    // A 16-bit 32768 becomes 255 with the first factor and, after truncation, 254 with the second.
    const float f16 = exact ? 0.007782101f : 0.007781982f;
    auto convert = [&](int32_t row) {
      GetRow(e.buffer, 0, row, g.w * int32_t(g.format), in);
      for (int32_t i = 0; i < g.w; ++i) {
        const uint8_t* p = in + size_t(i) * g.format;
        uint8_t* o = rgb + size_t(i) * 3;
        switch (g.format) {
          case 1: o[0] = o[1] = o[2] = p[0]; break;
          case 2: o[0] = o[1] = o[2] = Truncate<uint8_t>(Get16(p) * f16, 255); break;
          case 3: std::memcpy(o, p, 3); break;
          case 6:
            for (int c = 0; c < 3; ++c) o[c] = Truncate<uint8_t>(Get16(p + 2 * c) * f16, 255);
            break;
          default: o[0] = o[1] = o[2] = 0;
        }
      }
    };
    auto store = [&](int32_t blockRow, int32_t dx) {
      uint8_t* out = e.pixels + size_t(blockRow) * size_t(e.rowBytes);
      // Stops at the item's right edge, because a wider buffer would otherwise spill into the next
      // row of the block.
      for (int32_t i = 0; i < g.w && dx + i < e.width; ++i) {
        uint8_t* q = out + size_t(dx + i) * 4;
        const uint8_t* o = rgb + size_t(i) * 3;
        // The block holds blue first and red third, with the fourth byte zero.
        q[0] = o[2];
        q[1] = o[1];
        q[2] = o[0];
        q[3] = 0;
      }
    };
    if (exact) {
      for (int32_t row = 0; row < g.h; ++row) {
        convert(row);
        store(row, 0);
      }
    } else {
      // Needed because the buffer may not cover the item, and the uncovered border would keep old
      // pixels. A buffer 200 wide in an item 300 wide is centred with 50 black columns on each
      // side; a larger one is cut at the right and bottom.
      std::memset(e.pixels, 0, size_t(e.height + 1) * size_t(e.rowBytes));
      const int32_t dy = g.h < e.height ? (e.height - g.h) / 2 : 0;
      const int32_t dx = g.w < e.width ? (e.width - g.w) / 2 : 0;
      for (int32_t row = 0; row < g.h && dy + row < e.height; ++row) {
        convert(row);
        store(dy + row, dx);
      }
    }
  }
  ReleaseBlock(in);
  ReleaseBlock(rgb);
  DeviceContext* dc = gDialog.paintContext;
  SelectBlackPen(dc);
  BlitBitmapToRect(dc, e.rect, e.pixels);
}

void BlitBitmapToRect(DeviceContext* dc, const ItemRect& rect, const uint8_t* block) {
  BlitPixels(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, block);
}

// Frees the items' blocks before the table that points to them. The null pointer left behind makes
// a second call harmless and lets a later bind start a new table.
void ReleaseBoundItems() {
  if (!gBound) return;
  for (int32_t i = 1; i <= gBound[0].bound; ++i)
    if (gBound[i].bound == 1) ReleaseBlock(gBound[i].pixels);
  ReleaseBlock(gBound);
  gBound = nullptr;
}

// The pointer goes stale when a later bind enlarges the table or the items are released, so it
// should not be kept. A number within the table may still be an unbound item, which its bound
// field tells.
const BoundItemRecord* BoundItem(int32_t item) {
  if (!gBound || item < 1 || item > gBound[0].bound) return nullptr;
  return &gBound[item];
}
