// Copies one buffer into another of any pixel format, pixel by pixel.
#pragma once
#include <cstdint>

#include "buffers/buffer_store.h"

// Pixel formats, named by their bytes per pixel.
enum PixelFormat : uint32_t {
  Gray8 = 1,
  Gray16 = 2,
  Color8 = 3,
  GrayFP = 4,
  Color16 = 6,
  ComplexFP = 8,
  ColorFP = 12,
  ComplexColorFP = 24,
};

// The destination keeps its own size and format: the source is cropped to it or padded
// with zeros, anchored top-left. Returns 0; -43 for an id below 1; -36 for a source format
// conversion does not know; -108 when the row memory cannot be had.
int32_t ConvertBuffer(BufferId sourceId, BufferId targetId);

// The clamping rules of float-to-integer conversion, shared with the write-back paths.
uint8_t Clamp8(float x);
uint16_t Clamp16(float x);  // x on the 8-bit scale, result on the 0 … 32768 scale
