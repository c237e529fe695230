// The export through which a caller raises the side limit.
#include "quellix/quellix_side_limit.h"
#include "run/size_limit.h"

static_assert(QUELLIX_DEFAULT_SIDE_LIMIT == kSideLimit && QUELLIX_LARGEST_SIDE_LIMIT == kLargestSideLimit);

extern "C" __attribute__((visibility("default"))) int32_t QuellixSetSideLimit(int32_t side) {
  return SetSideLimit(side) ? 0 : 2;
}
