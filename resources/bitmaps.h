// The dialogs' pictures and the hand cursor, drawn in code when first asked for.
#pragma once
#include <cstdint>

#include "window/dialog_template.h"

constexpr int32_t kBitmapUpArrow = 1046;
constexpr int32_t kBitmapDownArrow = 1047;
constexpr int32_t kBitmapHelp = 2105;
constexpr int32_t kBitmapKeyboard = 3939;
constexpr int32_t kBitmapQuickGuide = 3940;
constexpr int32_t kCursorHandGroup = 999;


// Null for an id that names no picture.
const ResourcePicture* FindResourcePicture(int32_t id);
