// The system's side of the work memory (platform/memory.cpp keeps the accounting, the fault
// injection and the block header): storage that reads as zeros, and its release.
#pragma once
#include <cstddef>

// What the system handed out for one block: `base` is where the block's header goes,
// aligned as calloc aligns; `mapping` and `mappingBytes` are the system's own notes for
// the release.
struct SystemBlock {
  void* base;
  void* mapping;
  std::size_t mappingBytes;
};

// Zero-filled storage of at least `total` bytes, or false when the system has none.
// `smallPages`: the block will be touched only in part, so large pages would be wasted.
bool SystemAllocate(std::size_t total, bool smallPages, SystemBlock* block);
void SystemRelease(const SystemBlock& block);

// The storage under a block from AllocateBlock (where its header lies): for checks of how the
// system holds it.
void* BlockStorage(void* block);
