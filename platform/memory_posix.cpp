#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "platform/memory_system.h"

namespace {
#if defined(__linux__)
// Transform buffers and masks are touched throughout by every run: in 2 MiB pages they cost
// a five-hundredth of the page faults, and of the unmapping when released. Fresh anonymous
// pages read as zeros, as the blocks must.
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kMappedFrom = std::size_t(32) << 20;

bool MapBlock(std::size_t total, SystemBlock* block) {
  if (total > std::size_t(-1) - 2 * kHugePage) return false;
  const std::size_t length = (total + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return false;
  // The block starts at the first whole huge page; the slack before it is dropped.
  auto* start = static_cast<unsigned char*>(base);
  const std::size_t skip = (kHugePage - reinterpret_cast<std::uintptr_t>(start) % kHugePage) % kHugePage;
  if (skip != 0) munmap(start, skip);
  const std::size_t kept = length - skip;
  madvise(start + skip, kept, MADV_HUGEPAGE);  // a hint: without it the pages are small
  block->base = start + skip;
  block->mapping = start + skip;
  block->mappingBytes = kept;
  return true;
}
#endif
}  // namespace

bool SystemAllocate(std::size_t total, bool smallPages, SystemBlock* block) {
  *block = SystemBlock{};
#if defined(__linux__)
  // With or without threads: the zeroing of fresh pages costs the same either way, and the
  // fault handling and the column passes' page walks are what large pages save.
  if (total >= kMappedFrom && !smallPages && MapBlock(total, block)) return true;
#else
  (void)smallPages;
#endif
  // calloc maps large blocks lazily, so a zero fill costs nothing until touched.
  block->base = std::calloc(total, 1);
  return block->base != nullptr;
}

void SystemRelease(const SystemBlock& block) {
#if defined(__linux__)
  if (block.mapping) {
    munmap(block.mapping, block.mappingBytes);
    return;
  }
#endif
  std::free(block.base);
}
