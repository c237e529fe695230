// Work memory for the module: zero-filled blocks that report failure instead of throwing.
#pragma once
#include <cstddef>
#include <cstdint>

// A zero-filled block of `bytes` bytes, or null when memory is short (or a test made it fail).
void* AllocateBlock(std::size_t bytes);
// Releases a block from AllocateBlock; null is ignored.
void ReleaseBlock(void* block);

// Large blocks come in 2 MiB pages where the system has them. While a
// SmallPagesScope lives, they come in small pages: for memory that is touched only in part.
class SmallPagesScope {
 public:
  SmallPagesScope();
  ~SmallPagesScope();
  SmallPagesScope(const SmallPagesScope&) = delete;
  SmallPagesScope& operator=(const SmallPagesScope&) = delete;
};

// Fault injection: the `n`th allocation from now (1 = the next one) fails; 0 turns it off.
void FailNthAllocation(long n);
// Allocations attempted since the module was loaded, and blocks not yet released.
long AllocationAttempts();
long LiveBlocks();

// Bytes requested by the blocks not yet released, and the most of them at any moment since the
// last ResetPeakLiveBytes (or since the module was loaded).
std::size_t LiveBytes();
std::size_t PeakLiveBytes();
void ResetPeakLiveBytes();
