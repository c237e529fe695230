#include "picture_text.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

namespace quellix {

bool DrawText(uint8_t* rgb, int width, int height, int x, int y, const std::string& text, int size,
              const std::string& fontFile, const float ink[3], std::string& error) {
  // Wraps the caller's pixels: the text lands in them, nothing is copied.
  OIIO::ImageBuf picture(OIIO::ImageSpec(width, height, 3, OIIO::TypeDesc::UINT8), rgb);
  if (!OIIO::ImageBufAlgo::render_text(picture, x, y, text, size, fontFile, OIIO::cspan<float>(ink, 3))) {
    error = "cannot draw the sheet's text with " + fontFile + ": " + picture.geterror();
    return false;
  }
  return true;
}

}  // namespace quellix
