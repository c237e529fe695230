// Work memory: zero-filled blocks, counted, that fail on request; on Windows global memory,
// movable and locked once.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/memory_system.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

TEST(MemoryTest, BlocksAreZeroFilledEvenAfterReuseAndCounted) {
  const long live = LiveBlocks();
  const std::size_t liveBytes = LiveBytes();
  // Small, page-sized and large (past where the POSIX side maps memory of its own).
  for (std::size_t bytes : {std::size_t(1), std::size_t(4096), std::size_t(40) << 20}) {
    SCOPED_TRACE(bytes);
    for (int round = 0; round < 2; ++round) {
      auto* p = static_cast<unsigned char*>(AllocateBlock(bytes));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0u);
      EXPECT_EQ(LiveBlocks(), live + 1);
      EXPECT_EQ(LiveBytes(), liveBytes + bytes);
      for (std::size_t i = 0; i < bytes; i += 4093) ASSERT_EQ(p[i], 0) << i;
      ASSERT_EQ(p[bytes - 1], 0);
      std::memset(p, 0xA5, bytes);  // the next round must not see this
      ReleaseBlock(p);
    }
  }
  EXPECT_EQ(LiveBlocks(), live);
  EXPECT_EQ(LiveBytes(), liveBytes);
  ReleaseBlock(nullptr);
}

TEST(MemoryTest, RefusesSizesThatWrapAndFailsOnRequest) {
  EXPECT_EQ(AllocateBlock(std::size_t(-1)), nullptr);
  EXPECT_EQ(AllocateBlock(std::size_t(-1) - 8), nullptr);
  FailNthAllocation(2);
  void* first = AllocateBlock(16);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(AllocateBlock(16), nullptr);
  void* third = AllocateBlock(16);
  EXPECT_NE(third, nullptr);
  ReleaseBlock(first);
  ReleaseBlock(third);
}

#if defined(_WIN32)
// The system's own view of a block: a movable global memory block, locked once, at least the
// block's size, found again from its locked pointer.
TEST(MemoryTest, BlocksAreMovableGlobalMemoryLockedOnce) {
  for (std::size_t bytes : {std::size_t(24), std::size_t(3) << 20}) {
    SCOPED_TRACE(bytes);
    void* block = AllocateBlock(bytes);
    ASSERT_NE(block, nullptr);
    void* storage = BlockStorage(block);
    HGLOBAL handle = GlobalHandle(storage);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(static_cast<void*>(handle), storage) << "a fixed block's handle is its pointer";
    const UINT flags = GlobalFlags(handle);
    EXPECT_NE(flags, GMEM_INVALID_HANDLE);
    EXPECT_EQ(flags & GMEM_LOCKCOUNT, 1u);
    EXPECT_GE(GlobalSize(handle), bytes + (static_cast<char*>(block) - static_cast<char*>(storage)));
    ReleaseBlock(block);
  }
}
#endif

}  // namespace
