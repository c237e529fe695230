// A slider scale keeps a scroll bar, an edit box and a label in step with one value, on a
// linear or a square-root scale.
#pragma once
#include <cstdint>

#include "window/window.h"

enum SliderKind : int32_t {
  kSliderSquareRoot = 0,
  kSliderLinear = 1,
};

struct SliderScale {
  WindowHandle dialog;
  float minValue, maxValue;
  float range;       // maxValue - minValue
  int32_t steps;     // scroll positions in use
  float step;        // value per position on the linear scale: range / (steps - 1)
  float pageStep;    // a trough click (linear scale)
  float lineStep;    // an arrow click (linear scale); also the scale's resolution
  int32_t scrollId;  // 0 for none
  WindowHandle scrollBar;
  int32_t labelId;   // 0 for none
  char labelText[256];
  int32_t editId;    // 0 for none
  float value;
  bool integerDisplay;
  int32_t decimals;  // 2, or 0 with integerDisplay
  int32_t kind;      // SliderKind
};

// Sets the scale up and shows `value` in the scroll bar, the edit box and the label.
void InitSliderScale(WindowHandle dialog, SliderScale* scale, int32_t scrollId, int32_t labelId,
                     int32_t editId, float minValue, float maxValue, float value, int32_t kind,
                     float pageStep, float lineStep, const char* labelText);
// Limits, stores and shows `value` (edit text, then the thumb with redraw).
void SetSliderValue(SliderScale* scale, float value);
// Applies a scroll message from `scrollBar`; true when the value changed.
bool SliderScrollEvent(uint32_t message, uintptr_t wParam, WindowHandle scrollBar,
                       SliderScale* scale);
// Takes the typed value when `id` is the scale's edit box; true when the value changed.
bool SliderEditEvent(SliderScale* scale, int32_t id);

// The decimal text of `value` with `decimals` digits after the point (cut, not rounded,
// beyond the sixth significant digit), as one length byte followed by the characters.
void FormatDecimal(float value, int32_t decimals, unsigned char text[256]);
// `first` then `second` into `destination`, which may be either source; when it is `second`
// the result is cut to 513 characters.
void ConcatStrings(const char* first, const char* second, char* destination);
