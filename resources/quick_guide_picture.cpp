/*
 * Expands the embedded quick guide picture from its palette and runs into 32-bit opaque pixels,
 * once, on the first request, and hands out the same picture from then on.
 */
#include "resources/quick_guide_picture.h"

#include <cstddef>
#include <vector>

// Packed from docs/quick-guide.png when the module is built (resources/packer).
extern const unsigned char kQuickGuidePacked[];
extern const std::size_t kQuickGuidePackedSize;

namespace {

constexpr int32_t kWidth = 354, kHeight = 657;

// Unpacks the palette and the runs; whatever the data lacks stays white.
std::vector<uint32_t> Unpack() {
  std::vector<uint32_t> px(size_t(kWidth) * kHeight, 0xFFFFFFFFu);
  const unsigned char* d = kQuickGuidePacked;
  const std::size_t n = kQuickGuidePackedSize;
  if (n < 4) return px;
  const std::size_t colours = std::size_t(d[0]) + 1;
  // One count byte and three bytes a colour come before the runs: with d[0] = 255 there are 256
  // colours, and the runs start at byte 769.
  if (1 + colours * 3 > n) return px;
  std::vector<uint32_t> palette(colours);
  for (std::size_t i = 0; i < colours; ++i)
    palette[i] = 0xFF000000u | (uint32_t(d[1 + 3 * i]) << 16) | (uint32_t(d[2 + 3 * i]) << 8) |
                 d[3 + 3 * i];
  std::size_t at = 0;
  // A lone last byte is ignored, and a run reaching past the last pixel is cut off there.
  for (std::size_t i = 1 + colours * 3; i + 1 < n && at < px.size(); i += 2) {
    const std::size_t run = std::size_t(d[i]) + 1;
    const uint32_t c = d[i + 1] < colours ? palette[d[i + 1]] : 0xFFFFFFFFu;
    for (std::size_t k = 0; k < run && at < px.size(); ++k) px[at++] = c;
  }
  return px;
}

}  // namespace

const ResourcePicture* QuickGuidePicture() {
  // Must outlive `picture`, which points into it.
  static const std::vector<uint32_t> pixels = Unpack();
  static const ResourcePicture picture{kWidth, kHeight, pixels.data(), 0, 0};
  return &picture;
}
