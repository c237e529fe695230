// An image as the host hands it to the module: planes interleaved per pixel, colour planes
// first, samples on the host's scales (8 bits, 16 bits on 0..32768, 32-bit floating point).
#pragma once
#include <cstdint>
#include <vector>

namespace quellix {

struct HostImage {
  int width = 0, height = 0;
  int planes = 0;   // host planes per pixel
  int colours = 0;  // colour planes among them; the rest are extra planes, alpha first
  int bytes = 0;    // host bytes per sample: 1, 2 or 4
  int16_t mode = 0; // host document mode
  int16_t depth = 0;
  std::vector<uint8_t> pixels;  // width x height x planes samples
};

}  // namespace quellix
