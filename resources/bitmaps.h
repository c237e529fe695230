// The dialogs' pictures and the hand cursor, drawn in code when first asked for.
#pragma once
#include <cstdint>

constexpr int32_t kBitmapUpArrow = 1046;
constexpr int32_t kBitmapDownArrow = 1047;
constexpr int32_t kBitmapHelp = 2105;
constexpr int32_t kBitmapKeyboard = 3939;
constexpr int32_t kBitmapQuickGuide = 3940;
constexpr int32_t kCursorHandGroup = 999;

// w x h pixels 0xAARRGGBB, rows top-down; alpha 0 is transparent (the cursor's background).
struct ResourcePicture {
  int32_t width, height;
  const uint32_t* pixels;
  int32_t hotX, hotY;  // the cursor's hot spot; 0 for bitmaps
};

// Null for an id that names no picture.
const ResourcePicture* FindResourcePicture(int32_t id);
