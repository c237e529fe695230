#include "resources/bitmaps.h"

#include <cmath>
#include <vector>

#include "resources/quick_guide_picture.h"

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;
constexpr uint32_t kFace = kOpaque | 0xC0C0C0u;
constexpr uint32_t kLight = kOpaque | 0xFFFFFFu;
constexpr uint32_t kShadow = kOpaque | 0x808080u;
constexpr uint32_t kBlack = kOpaque;

struct Canvas {
  int32_t w, h;
  std::vector<uint32_t> px;
  Canvas(int32_t width, int32_t height, uint32_t fill)
      : w(width), h(height), px(size_t(width) * size_t(height), fill) {}
  void Set(int32_t x, int32_t y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < w && y < h) px[size_t(y) * size_t(w) + size_t(x)] = c;
  }
  uint32_t Get(int32_t x, int32_t y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
  void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t c) {
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) Set(x, y, c);
  }
};

// A raised grey button face with a black triangle pointing up or down.
Canvas ArrowButton(bool up) {
  Canvas c(14, 10, kFace);
  for (int32_t x = 0; x < 14; ++x) {
    c.Set(x, 0, kLight);
    c.Set(x, 9, kBlack);
    c.Set(x, 8, kShadow);
  }
  for (int32_t y = 0; y < 10; ++y) {
    c.Set(0, y, kLight);
    c.Set(13, y, kBlack);
    if (y > 0 && y < 9) c.Set(12, y, kShadow);
  }
  // Four rows, 7, 5, 3 and 1 pixels wide, centred on columns 3..9.
  for (int32_t row = 0; row < 4; ++row) {
    int32_t y = up ? 6 - row : 3 + row;
    c.Fill(3 + row, y, 10 - row, y + 1, kBlack);
  }
  return c;
}

// A round blue disc with a white "i".
Canvas HelpIcon() {
  Canvas c(22, 22, kOpaque | 0xF0F0F0u);
  const double cx = 10.5, cy = 10.5;
  for (int32_t y = 0; y < 22; ++y)
    for (int32_t x = 0; x < 22; ++x) {
      // The squares of half-integers and their sum are exact: only the square root rounds.
      double d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
      if (d <= 10.5) c.Set(x, y, d > 9.5 ? (kOpaque | 0x1F3F8Fu) : (kOpaque | 0x2F6FDFu));
    }
  c.Fill(9, 4, 13, 8, kLight);    // the dot
  c.Fill(9, 9, 13, 17, kLight);   // the stem
  c.Fill(8, 9, 9, 10, kLight);    // serif at the top
  c.Fill(8, 16, 14, 18, kLight);  // foot
  return c;
}

// A keyboard seen from above: a dark body with three rows of keys and a space bar.
Canvas KeyboardIcon() {
  Canvas c(35, 20, kOpaque | 0xF0F0F0u);
  c.Fill(0, 2, 35, 19, kOpaque | 0x303030u);
  c.Fill(1, 3, 34, 18, kOpaque | 0x505050u);
  for (int32_t row = 0; row < 3; ++row)
    for (int32_t k = 0; k < 8; ++k) {
      int32_t x = 2 + row + k * 4;
      if (x + 3 > 33) continue;
      c.Fill(x, 4 + row * 3, x + 3, 6 + row * 3, kOpaque | 0xE8E8E8u);
    }
  c.Fill(9, 14, 26, 16, kOpaque | 0xE8E8E8u);  // space bar
  return c;
}

// An open hand, black outline on white, fingers up; the hot spot at the index fingertip.
Canvas HandCursor() {
  Canvas c(32, 32, 0);
  auto inside = [](int32_t x, int32_t y) {
    // Fingers: columns of width 4 with rounded tips, the index finger reaching row 4.
    const int32_t tips[4] = {4, 3, 4, 6};
    for (int32_t f = 0; f < 4; ++f) {
      int32_t x0 = 4 + f * 4;
      if (x >= x0 && x < x0 + 4 && y >= tips[f] && y < 18) {
        if (y == tips[f] && (x == x0 || x == x0 + 3)) return false;
        return true;
      }
    }
    if (x >= 4 && x < 20 && y >= 14 && y < 27) return !(y == 26 && (x == 4 || x == 19));
    // Thumb, slanting out to the right.
    int32_t t = y - 12;
    if (t >= 0 && t < 9 && x >= 19 && x < 19 + 5 - t / 2 + (t < 4 ? t : 4) - 2) return true;
    return false;
  };
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x)
      if (inside(x, y)) c.Set(x, y, kLight);
  // Outline every white pixel's outer neighbours, and the gaps between the fingers.
  Canvas out = c;
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      if (c.Get(x, y) != 0) continue;
      bool edge = false;
      for (int32_t dy = -1; dy <= 1 && !edge; ++dy)
        for (int32_t dx = -1; dx <= 1 && !edge; ++dx)
          if (x + dx >= 0 && y + dy >= 0 && x + dx < 32 && y + dy < 32 && c.Get(x + dx, y + dy))
            edge = true;
      if (edge) out.Set(x, y, kBlack);
    }
  for (int32_t f = 1; f < 4; ++f)
    for (int32_t y = 7; y < 16; ++y) out.Set(4 + f * 4, y, kBlack);
  return out;
}

struct Stored {
  Canvas canvas;
  ResourcePicture picture;
  Stored(Canvas c, int32_t hx, int32_t hy) : canvas(std::move(c)) {
    picture = {canvas.w, canvas.h, canvas.px.data(), hx, hy};
  }
};

}  // namespace

const ResourcePicture* FindResourcePicture(int32_t id) {
  static const Stored up(ArrowButton(true), 0, 0);
  static const Stored down(ArrowButton(false), 0, 0);
  static const Stored help(HelpIcon(), 0, 0);
  static const Stored keyboard(KeyboardIcon(), 0, 0);
  static const Stored hand(HandCursor(), 6, 6);
  switch (id) {
    case kBitmapUpArrow: return &up.picture;
    case kBitmapDownArrow: return &down.picture;
    case kBitmapHelp: return &help.picture;
    case kBitmapKeyboard: return &keyboard.picture;
    case kCursorHandGroup: return &hand.picture;
    case kBitmapQuickGuide: return QuickGuidePicture();
    default: return nullptr;
  }
}
