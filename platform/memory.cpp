#include "platform/memory.h"

#include <atomic>

#include "platform/memory_system.h"

namespace {
// Atomic, for the threads of a parallel job that allocate work memory of their own.
std::atomic<long> gAttempts{0};
std::atomic<long> gLive{0};
std::atomic<long> gFailAt{0};  // attempt number that fails, 0 for none
std::atomic<std::size_t> gLiveBytes{0};
std::atomic<std::size_t> gPeakBytes{0};
std::atomic<int> gSmallPages{0};  // SmallPagesScope objects alive

// Each block is preceded by its size, so that release can account for it, and by what the
// system needs to release it; the header keeps the caller's data aligned as calloc aligns it.
struct alignas(std::max_align_t) BlockHeader {
  std::size_t bytes;
  SystemBlock system;
};
}  // namespace

void* AllocateBlock(std::size_t bytes) {
  const long attempt = ++gAttempts;
  long failAt = gFailAt.load();
  if (failAt != 0 && attempt == failAt && gFailAt.compare_exchange_strong(failAt, 0))
    return nullptr;
  if (bytes > std::size_t(-1) - sizeof(BlockHeader)) return nullptr;
  SystemBlock system{};
  if (!SystemAllocate(sizeof(BlockHeader) + bytes, gSmallPages != 0, &system)) return nullptr;
  auto* header = static_cast<BlockHeader*>(system.base);
  header->bytes = bytes;
  header->system = system;
  ++gLive;
  const std::size_t live = gLiveBytes += bytes;
  for (std::size_t peak = gPeakBytes.load(); live > peak && !gPeakBytes.compare_exchange_weak(peak, live);) {
  }
  return header + 1;
}

void ReleaseBlock(void* block) {
  if (!block) return;
  auto* header = static_cast<BlockHeader*>(block) - 1;
  gLiveBytes -= header->bytes;
  const SystemBlock system = header->system;
  SystemRelease(system);
  --gLive;
}

void* BlockStorage(void* block) { return block ? static_cast<BlockHeader*>(block) - 1 : nullptr; }

SmallPagesScope::SmallPagesScope() { ++gSmallPages; }
SmallPagesScope::~SmallPagesScope() { --gSmallPages; }

void FailNthAllocation(long n) { gFailAt = n > 0 ? gAttempts + n : 0; }
long AllocationAttempts() { return gAttempts; }
long LiveBlocks() { return gLive; }
std::size_t LiveBytes() { return gLiveBytes; }
std::size_t PeakLiveBytes() { return gPeakBytes; }
void ResetPeakLiveBytes() { gPeakBytes = gLiveBytes.load(); }
