#include "resources/quick_guide_picture.h"

#include <vector>

const ResourcePicture* QuickGuidePicture() {
  static const std::vector<uint32_t> pixels(354 * 657, 0xFFFFFFFFu);
  static const ResourcePicture picture{354, 657, pixels.data(), 0, 0};
  return &picture;
}
