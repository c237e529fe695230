// The removal driver's side limit, for the entry points that refuse an image before any of
// its pixels is read or any buffer made for it. The limit is 7500 unless a caller raised it
// through QuellixSetSideLimit; it holds for the whole process, host runs and direct calls alike.
#pragma once
#include <cstdint>

constexpr int64_t kSideLimit = 7500;          // the limit a process starts with
constexpr int64_t kLargestSideLimit = 16000;  // the most QuellixSetSideLimit may ask for

// The limit in force.
int64_t SideLimit();
// Sets the limit to `side`; false, keeping the one in force, for a side outside
// kSideLimit … kLargestSideLimit.
bool SetSideLimit(int64_t side);

// The driver's own message for an image over the limit, naming the limit in force.
constexpr const char* kTooLargeCaption = "Kestrin Brevix";
const char* TooLargeText();

inline bool OverSideLimit(int64_t width, int64_t height) {
  const int64_t limit = SideLimit();
  return width > limit || height > limit;
}
