#include "platform/memory.h"

#include <atomic>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {
// Atomic, for the threads of a parallel job that allocate work memory of their own.
std::atomic<long> gAttempts{0};
std::atomic<long> gLive{0};
std::atomic<long> gFailAt{0};  // attempt number that fails, 0 for none
std::atomic<std::size_t> gLiveBytes{0};
std::atomic<std::size_t> gPeakBytes{0};
std::atomic<int> gSmallPages{0};  // SmallPagesScope objects alive

// Each block is preceded by its size, so that release can account for it, and by the mapping
// it lies in when it has one of its own; the header keeps the caller's data aligned as calloc
// aligns it.
struct alignas(std::max_align_t) BlockHeader {
  std::size_t bytes;
  void* mapping;  // null for a block from calloc
  std::size_t mappingBytes;
};

#if defined(__linux__)
// Transform buffers and masks are touched throughout by every run: in 2 MiB pages they cost
// a five-hundredth of the page faults, and of the unmapping when released. Fresh anonymous
// pages read as zeros, as the blocks must.
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kMappedFrom = std::size_t(32) << 20;

BlockHeader* MapBlock(std::size_t total) {
  if (total > std::size_t(-1) - 2 * kHugePage) return nullptr;
  const std::size_t length = (total + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  // The header sits at the start of the first whole huge page; the slack before it is dropped.
  auto* start = static_cast<unsigned char*>(base);
  const std::size_t skip = (kHugePage - reinterpret_cast<std::uintptr_t>(start) % kHugePage) % kHugePage;
  if (skip != 0) munmap(start, skip);
  const std::size_t kept = length - skip;
  madvise(start + skip, kept, MADV_HUGEPAGE);  // a hint: without it the pages are small
  auto* header = reinterpret_cast<BlockHeader*>(start + skip);
  header->mapping = start + skip;
  header->mappingBytes = kept;
  return header;
}
#endif
}  // namespace

void* AllocateBlock(std::size_t bytes) {
  const long attempt = ++gAttempts;
  long failAt = gFailAt.load();
  if (failAt != 0 && attempt == failAt && gFailAt.compare_exchange_strong(failAt, 0))
    return nullptr;
  if (bytes > std::size_t(-1) - sizeof(BlockHeader)) return nullptr;
  BlockHeader* header = nullptr;
#if defined(__linux__)
  // With or without threads: the zeroing of fresh pages costs the same either way, and the
  // fault handling and the column passes' page walks are what large pages save.
  if (bytes >= kMappedFrom && gSmallPages == 0)
    header = MapBlock(sizeof(BlockHeader) + bytes);
#endif
  // calloc maps large blocks lazily, so a zero fill costs nothing until touched.
  if (!header) header = static_cast<BlockHeader*>(std::calloc(sizeof(BlockHeader) + bytes, 1));
  if (!header) return nullptr;
  header->bytes = bytes;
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
#if defined(__linux__)
  if (header->mapping) {
    munmap(header->mapping, header->mappingBytes);
    --gLive;
    return;
  }
#endif
  std::free(header);
  --gLive;
}

SmallPagesScope::SmallPagesScope() { ++gSmallPages; }
SmallPagesScope::~SmallPagesScope() { --gSmallPages; }

void FailNthAllocation(long n) { gFailAt = n > 0 ? gAttempts + n : 0; }
long AllocationAttempts() { return gAttempts; }
long LiveBlocks() { return gLive; }
std::size_t LiveBytes() { return gLiveBytes; }
std::size_t PeakLiveBytes() { return gPeakBytes; }
void ResetPeakLiveBytes() { gPeakBytes = gLiveBytes.load(); }
