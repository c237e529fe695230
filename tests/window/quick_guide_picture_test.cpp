// The embedded Quick Guide picture against the drawn one, read with OpenImageIO (so not in a
// module-only build).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "resources/bitmaps.h"
#include "window/window_backend.h"

#include <OpenImageIO/imageio.h>

namespace {

// The embedded Quick Guide picture is the drawn one, up to its palette.
TEST(QuickGuidePicture, MatchesTheDrawnPicture) {
  auto in = OIIO::ImageInput::open(QUELLIX_SOURCE_DIR "/docs/quick-guide.png");
  ASSERT_TRUE(in);
  const OIIO::ImageSpec& spec = in->spec();
  ASSERT_EQ(spec.width, 354);
  ASSERT_EQ(spec.height, 657);
  std::vector<uint8_t> png(size_t(spec.width) * spec.height * 3);
  ASSERT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, png.data()));
  const ResourcePicture* p = FindResourcePicture(kBitmapQuickGuide);
  ASSERT_NE(p, nullptr);
  double diff = 0;
  for (size_t i = 0; i < size_t(354) * 657; ++i) {
    const uint32_t c = p->pixels[i];
    EXPECT_EQ(c >> 24, 0xFFu);
    diff += std::abs(int((c >> 16) & 255) - png[i * 3]) + std::abs(int((c >> 8) & 255) - png[i * 3 + 1]) +
            std::abs(int(c & 255) - png[i * 3 + 2]);
  }
  EXPECT_LT(diff / (354.0 * 657 * 3), 3.0);
  // The title bar's blue at the top, the page's light background below it.
  const uint32_t title = p->pixels[5 * 354 + 5];
  EXPECT_LT(int(title >> 16 & 255), 60);
  EXPECT_GT(int(title & 255), 90);
}

}  // namespace
