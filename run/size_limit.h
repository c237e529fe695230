// The removal driver's side limit, for the entry points that refuse an image before any of
// its pixels is read or any buffer made for it.
#pragma once
#include <cstdint>

constexpr int64_t kSideLimit = 7500;
// The driver's own message for an image over the limit.
constexpr const char* kTooLargeCaption = "Kestrin Brevix";
constexpr const char* kTooLargeText =
    "Quellix is limited to 7500x7500 pixels\n for the image or selection.\n"
    " Try using either a smaller image or a selection.";

constexpr bool OverSideLimit(int64_t width, int64_t height) {
  return width > kSideLimit || height > kSideLimit;
}
