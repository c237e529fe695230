// PNG image data deflated on several threads into one zlib stream, as pigz does: the filtered
// rows are cut into pieces of a fixed size, each deflated on its own with the 32 KiB before it
// as dictionary and ended on a byte boundary, and the pieces joined. The pieces are set by
// size alone, so the bytes are the same for any thread count. The chunks other than the image
// data (the header's fields, colour, resolution, text) come from libpng: they are taken from
// a file it wrote for the same description.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quellix {

struct PngPicture {
  const uint8_t* samples = nullptr;  // rows top to bottom, pixels interleaved, no padding
  int width = 0, height = 0;
  int channels = 0;         // 1 to 4: gray, gray + alpha, RGB, RGBA
  int bytesPerSample = 0;   // 1, or 2 for 16-bit samples in this machine's byte order
};

inline constexpr int kDefaultPngLevel = 6;             // zlib's level, as libpng writes by default
inline constexpr size_t kPngPieceBytes = size_t(256) << 10;  // filtered bytes deflated as one piece

// Writes a whole PNG file of `picture` into `png`. `model` is a PNG file libpng wrote for the
// same description (any height): its header gives the colour type and depth, and every chunk
// of it but IHDR, IDAT and IEND is copied in its place. `level` 0 to 9; `threads` at least 1.
// false with `error` when the model is no PNG of this picture's kind or a size is out of range.
// Throws std::bad_alloc when memory runs out.
bool EncodePng(const PngPicture& picture, const std::vector<uint8_t>& model, int level, int threads,
               std::vector<uint8_t>& png, std::string& error, size_t pieceBytes = kPngPieceBytes);

}  // namespace quellix
