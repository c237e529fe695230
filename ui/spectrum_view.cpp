/*
 * Draws the power spectrum, tinted by the notch mask and the low-frequency disc, flat or as a
 * slanted relief. Both renderers blend the spectrum and mask row by row into a temporary buffer
 * through Outside and Inside, then scale the finished picture into the view with ResampleBuffer.
 * The relief adds a second pass that projects the stored colours and heights. The disc's centre is
 * half the width on both axes, so a square spectrum is assumed.
 */
#include "ui/spectrum_view.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "buffers/buffer_store.h"
#include "platform/memory.h"
#include "ui/dialog_state.h"
#include "ui/preview.h"

namespace {

struct Spectrum {
  BufferId id;
  int32_t w, h;
  uint32_t format;
};

Spectrum Source(BufferId id) {
  // An unusable id gives all zeros, and the renderers then fall back to 512 x 512. The range is
  // tested before the record is looked up.
  if (id < 1 || id >= kBufferSlots || BufferRecordOf(id).free) return {0, 0, 0, 0};
  const BufferRecord& r = BufferRecordOf(id);
  return {id, int32_t(r.width), int32_t(r.height), r.bytesPerPixel};
}

// The spectrum value on the 0..255 scale.
float Level(const uint8_t* row, int32_t x, uint32_t format) {
  if (format == 2) {
    uint16_t v;
    std::memcpy(&v, row + size_t(x) * 2, 2);
    // 32768 maps to 255; larger values exceed the scale until Byte cuts the blended colour.
    return v * 0.007781982f;
  }
  return row[x];
}

void Outside(float mask, float s8, const uint8_t c[3], float out[3]) {
  // One third tint, two thirds spectrum: at level 100 with a colour byte of 255, a mask of 255
  // gives 151 and a mask of 0 gives 66.
  for (int k = 0; k < 3; ++k) out[k] = (mask * 0.003921569f * c[k] + 2 * s8) * 0.33333334f;
}
void Inside(float s8, const uint8_t c[3], float out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = ((255 - c[k]) * 0.5f + 2 * s8) * 0.33333334f;
}

uint8_t Byte(float v) { return v > 0 ? (v >= 255 ? 255 : uint8_t(v)) : 0; }

// Releases its block on leaving the scope, so a copy would release it twice. p can be null and is
// tested before use.
struct Scratch {
  uint8_t* p;
  explicit Scratch(size_t n) : p(static_cast<uint8_t*>(AllocateBlock(n))) {}
  ~Scratch() { ReleaseBlock(p); }
};

}  // namespace

void RenderFlatSpectrum(float scale, const uint8_t colour[3]) {
  RenderFlatSpectrumView(gDialog.spectrumGray8Id, gDialog.tempMask, gDialog.lowFrequencyProtection,
                         scale, colour, gDialog.spectrumView);
}

bool RenderFlatSpectrumView(BufferId spectrum, BufferId maskId, float protection, float scale,
                            const uint8_t colour[3], BufferId view) {
  const Spectrum s = Source(spectrum);
  const int32_t W = s.w ? s.w : 512, H = s.h ? s.h : 512;
  BufferId temp = 0;
  CreateBuffer("Temp buffer", uint32_t(W), uint32_t(H), 3, &temp);
  const int32_t half = W / 2;
  // `protection` must not be 0.
  const float radius = float(half) / protection;
  Scratch in{size_t(W) * 2}, mask{size_t(W)}, out{size_t(W) * 3};
  if (in.p && mask.p && out.p) {
    for (int32_t y = 0; y < H; ++y) {
      const float d = radius * radius - float((y - half) * (y - half));
      // Half the disc's width on this row, or -1 where the row misses it. With W 512 and
      // protection 4 the radius is 64: row 256 covers columns 192 to 320, row 320 none.
      int32_t e = d > 0 ? int32_t(std::sqrt(d)) : -1;
      e = std::min(e, half - 1);
      std::memset(out.p, 0, size_t(W) * 3);
      // The scratch rows are reused, so without zeroing, the previous row would show wherever
      // GetRow delivers nothing.
      std::memset(in.p, 0, size_t(W) * 2);
      std::memset(mask.p, 0, size_t(W));
      GetRow(s.id, 0, y, W * int32_t(s.format), in.p);
      GetRow(maskId, 0, y, W, mask.p);
      if (s.format == 1 || s.format == 2) {
        float c[3];
        for (int32_t x = 0; x < W; ++x) {
          Outside(mask.p[x], Level(in.p, x, s.format), colour, c);
          for (int k = 0; k < 3; ++k) out.p[x * 3 + k] = Byte(c[k]);
        }
        // Overwrites the tint written above, so the mask has no effect inside the disc.
        for (int32_t x = half - e; e >= 0 && x <= half + e; ++x) {
          Inside(Level(in.p, x, s.format), colour, c);
          for (int k = 0; k < 3; ++k) out.p[x * 3 + k] = Byte(c[k]);
        }
      }
      PutRow(temp, 0, y, W * 3, out.p);
    }
  }
  const bool drawn = temp != 0 && in.p && mask.p && out.p && ResampleBuffer(temp, 0, 0, scale, view);
  FreeBuffer(temp);
  return drawn;
}

void Render3DSpectrum(float scale, const uint8_t colour[3]) {
  const Spectrum s = Source(gDialog.spectrumGray8Id);
  const int32_t W = s.w ? s.w : 512, H = s.h ? s.h : 512;
  BufferId temp = 0, temp2 = 0;
  CreateBuffer("Temp buffer", uint32_t(W), uint32_t(H), 16, &temp);
  const int32_t half = W / 2;
  const float r = float(half) / gDialog.lowFrequencyProtection;
  Scratch in{size_t(W) * 2}, mask{size_t(W)}, row{size_t(W) * 16};
  if (in.p && mask.p && row.p) {
    for (int32_t y = 0; y < H; ++y) {
      std::memset(in.p, 0, size_t(W) * 2);
      std::memset(mask.p, 0, size_t(W));
      GetRow(s.id, 0, y, W * int32_t(s.format), in.p);
      GetRow(gDialog.tempMask, 0, y, W, mask.p);
      for (int32_t x = 0; x < W; ++x) {
        float px[4];
        const float s8 = (s.format == 1 || s.format == 2) ? Level(in.p, x, s.format) : 0.0f;
        const float dx = float(x - half), dy = float(y - half);
        if (dx * dx + dy * dy < r * r) {
          Inside(s8, colour, px);
        } else {
          Outside(mask.p[x], s8, colour, px);
        }
        // The level travels as the fourth float and becomes the height in the second pass.
        px[3] = s8;
        std::memcpy(row.p + size_t(x) * 16, px, 16);
      }
      PutRow(temp, 0, y, W * 16, row.p);
    }
  }
  CreateBuffer("Temp2 buffer", uint32_t(W), uint32_t(H), 3, &temp2);
  ClearBuffer(temp2);
  auto* horizon = static_cast<int32_t*>(AllocateBlock(size_t(W) * sizeof(int32_t)));
  if (horizon && row.p) {
    // horizon[X] marks the row where column X last ended; H means nothing is drawn there yet.
    std::fill_n(horizon, W, H);
    // The inner bracket is the ground row of the spectrum's centre. At 512 x 512 it is 299.52, so
    // level 255 rises about 212 rows.
    const float zScale =
        -(float(H) - (0.37f * H * 0.5f + 0.6f * H - 0.4f * W * 0.5f)) * 0.003921569f;
    static const uint8_t kWhite[3] = {255, 255, 255};
    for (int32_t i = 0; i < H; ++i) {
      GetRow(temp, 0, H - 1 - i, W * 16, row.p);
      // Each i moves right and down, each x right and up.
      float fx = 0.32f * float(i);
      float fy = 0.37f * float(i) + 0.6f * float(H);
      for (int32_t x = 0; x < W; ++x) {
        float px[4];
        std::memcpy(px, row.p + size_t(x) * 16, 16);
        const uint8_t c[3] = {Byte(px[0]), Byte(px[1]), Byte(px[2])};
        const int32_t base = std::min(int32_t(fy), H - 1);
        // Rows count downward and zScale is negative, so a higher level gives a smaller `top`.
        const int32_t top = std::max(int32_t(zScale * px[3] + fy), 0);
        const int32_t X = int32_t(fx);
        if (X >= 0 && X < W) {  // other aspect ratios could run past the picture
          int32_t start;
          if (base < horizon[X]) {
            PutRow(temp2, X * 3, base, 3, kWhite);
            horizon[X] = base;
            start = base;
          } else {
            start = std::min(base, horizon[X]);
          }
          // Draws upward from just below `start`, and nothing when `top` lies below it.
          for (int32_t yy = start + 1; yy >= top + 1; --yy) PutRow(temp2, X * 3, yy, 3, c);
          // Set even when nothing was drawn, so the mark can move down again after a peak.
          horizon[X] = top + 1;
        }
        fx += 0.666f;
        fy -= 0.4f;
      }
    }
  }
  ReleaseBlock(horizon);
  // Runs even without the horizon block; the view then gets the cleared picture.
  ResampleBuffer(temp2, 0, 0, scale, gDialog.spectrumView);
  FreeBuffer(temp);
  FreeBuffer(temp2);
}
