#include <windows.h>

#include "platform/memory_system.h"

// Work memory is Windows global memory: movable, zero-filled blocks, locked once when taken
// and released through the handle found from the locked pointer.
bool SystemAllocate(std::size_t total, bool /*smallPages*/, SystemBlock* block) {
  *block = SystemBlock{};
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, total);
  if (!handle) return false;
  void* p = GlobalLock(handle);
  if (!p) {
    GlobalFree(handle);
    return false;
  }
  block->base = p;
  return true;
}

void SystemRelease(const SystemBlock& block) {
  HGLOBAL handle = GlobalHandle(block.base);
  if (!handle) return;
  GlobalUnlock(handle);
  GlobalFree(handle);
}
