#include "platform/memory.h"

#include <cstdlib>

namespace {
long gAttempts = 0;
long gLive = 0;
long gFailAt = 0;  // attempt number that fails, 0 for none
}  // namespace

void* AllocateBlock(std::size_t bytes) {
  ++gAttempts;
  if (gFailAt != 0 && gAttempts == gFailAt) {
    gFailAt = 0;
    return nullptr;
  }
  // calloc maps large blocks lazily, so a zero fill costs nothing until touched.
  void* p = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (p) ++gLive;
  return p;
}

void ReleaseBlock(void* block) {
  if (!block) return;
  std::free(block);
  --gLive;
}

void FailNthAllocation(long n) { gFailAt = n > 0 ? gAttempts + n : 0; }
long AllocationAttempts() { return gAttempts; }
long LiveBlocks() { return gLive; }
