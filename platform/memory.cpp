#include "platform/memory.h"

#include <cstdlib>

namespace {
long gAttempts = 0;
long gLive = 0;
long gFailAt = 0;  // attempt number that fails, 0 for none
std::size_t gLiveBytes = 0;
std::size_t gPeakBytes = 0;

// Each block is preceded by its size, so that release can account for it; the header keeps
// the caller's data aligned as calloc aligns it.
struct alignas(std::max_align_t) BlockHeader {
  std::size_t bytes;
};
}  // namespace

void* AllocateBlock(std::size_t bytes) {
  ++gAttempts;
  if (gFailAt != 0 && gAttempts == gFailAt) {
    gFailAt = 0;
    return nullptr;
  }
  if (bytes > std::size_t(-1) - sizeof(BlockHeader)) return nullptr;
  // calloc maps large blocks lazily, so a zero fill costs nothing until touched.
  auto* header = static_cast<BlockHeader*>(std::calloc(sizeof(BlockHeader) + bytes, 1));
  if (!header) return nullptr;
  header->bytes = bytes;
  ++gLive;
  gLiveBytes += bytes;
  if (gLiveBytes > gPeakBytes) gPeakBytes = gLiveBytes;
  return header + 1;
}

void ReleaseBlock(void* block) {
  if (!block) return;
  auto* header = static_cast<BlockHeader*>(block) - 1;
  gLiveBytes -= header->bytes;
  std::free(header);
  --gLive;
}

void FailNthAllocation(long n) { gFailAt = n > 0 ? gAttempts + n : 0; }
long AllocationAttempts() { return gAttempts; }
long LiveBlocks() { return gLive; }
std::size_t LiveBytes() { return gLiveBytes; }
std::size_t PeakLiveBytes() { return gPeakBytes; }
void ResetPeakLiveBytes() { gPeakBytes = gLiveBytes; }
