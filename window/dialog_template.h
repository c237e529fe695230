// What a dialog is made from: its template (control ids, kinds and rectangles in dialog units)
// and the pictures its bitmap controls and the hand cursor show. The window layer knows their
// shape; the templates and pictures themselves are handed in by the layer that owns them.
#pragma once
#include <cstdint>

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

// w x h pixels 0xAARRGGBB, rows top-down; alpha 0 is transparent (the cursor's background).
struct ResourcePicture {
  int32_t width, height;
  const uint32_t* pixels;
  int32_t hotX, hotY;  // the cursor's hot spot; 0 for bitmaps
};

// Where dialogs find their templates and pictures by id (null for an unknown id).
struct WindowResources {
  const DialogTemplate* (*dialog)(int32_t id);
  const ResourcePicture* (*picture)(int32_t id);
};

// Hands the window layer the resources its dialogs are made from (null: none; every template id
// is then unknown). The resources are static: only the pointer is kept.
void SetWindowResources(const WindowResources* resources);
