// The dialogs' templates: control ids, kinds and rectangles in dialog units, handed to the
// window layer, which both window backends draw from.
#pragma once
#include <cstdint>

#include "window/dialog_template.h"
#include "window/window_backend.h"

constexpr int32_t kSmallFilterTemplate = 2767;
constexpr int32_t kLargeFilterTemplate = 3767;
constexpr int32_t kQuickGuideTemplate = 3939;

// Null for an unknown id.
const DialogTemplate* FindDialogTemplate(int32_t id);
