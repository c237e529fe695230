// Dialog templates: control ids, kinds and rectangles in dialog units, shared by both window
// backends through the window layer.
#pragma once
#include <cstdint>

#include "platform/window_backend.h"

struct ControlTemplate {
  int32_t id;
  int32_t kind;    // ControlKind
  uint32_t style;  // ControlStyle
  const char* text;
  int32_t bitmapId;  // kControlBitmap only
  int16_t x, y, w, h;
};

struct DialogTemplate {
  int32_t id;
  const char* caption;
  const char* fontFace;
  int32_t fontPoints;
  int16_t x, y, w, h;  // the position is overridden: dialogs open centred
  const ControlTemplate* controls;
  int32_t controlCount;  // also the creation and tab order
};

constexpr int32_t kSmallFilterTemplate = 2767;
constexpr int32_t kLargeFilterTemplate = 3767;
constexpr int32_t kQuickGuideTemplate = 3939;

// Null for an unknown id.
const DialogTemplate* FindDialogTemplate(int32_t id);
