// Text on an 8-bit RGB picture (rows of width x 3 bytes), in a TrueType font.
#pragma once
#include <cstdint>
#include <string>

namespace quellix {

// Draws `text` with its baseline's left end at (x, y), `size` pixels high, in the colour `ink`
// (0..1 per channel). false with `error` when the font cannot be used.
bool DrawText(uint8_t* rgb, int width, int height, int x, int y, const std::string& text, int size,
              const std::string& fontFile, const float ink[3], std::string& error);

}  // namespace quellix
