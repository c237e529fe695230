#include "run/size_limit.h"

#include <atomic>
#include <cstdio>

namespace {
// Atomic: it may be set on one thread while a run on another reads it.
std::atomic<int64_t> gSideLimit{kSideLimit};
}  // namespace

int64_t SideLimit() { return gSideLimit.load(std::memory_order_relaxed); }

bool SetSideLimit(int64_t side) {
  if (side < kSideLimit || side > kLargestSideLimit) return false;
  gSideLimit.store(side, std::memory_order_relaxed);
  return true;
}

const char* TooLargeText() {
  // One text per limit in force; message boxes are shown from one call at a time.
  static char text[160];
  const long long limit = SideLimit();
  std::snprintf(text, sizeof text,
                "Quellix is limited to %lldx%lld pixels\n for the image or selection.\n"
                " Try using either a smaller image or a selection.",
                limit, limit);
  return text;
}
