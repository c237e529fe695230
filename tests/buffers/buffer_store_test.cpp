/*
 * Checks a fixed table of pixel buffers that are reached by small integer ids. The tests create or
 * bind buffers, read and write them by row, and then look at the record itself, the count of live
 * buffers or the count of allocated blocks. The table is shared by all tests, so the fixture
 * resets and flushes it before a test and flushes it again afterwards. Failed creations report a
 * negative code together with id 0, which is why a nonzero id is loaded before a call that has to
 * fail.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>
#include <vector>

#include "buffers/buffer_store.h"
#include "platform/memory.h"

namespace {

class BufferStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetBufferStore(); FlushBuffers(); }
  void TearDown() override { FlushBuffers(); }

  // A 10-pixel, 3-row buffer of 4 bytes per pixel whose byte i of row y is y*40 + i + 1.
  BufferId MakeCounting() {
    // Rows are 10 * 4 = 40 bytes without gaps, so one run of 120 bytes fills all three. No value
    // is 0, so zeros supplied by GetRow can't pass for buffer contents.
    BufferId id = 0;
    EXPECT_EQ(CreateBuffer("counting", 10, 3, 4, &id), 0);
    BufferRecord& r = BufferRecordOf(id);
    for (int i = 0; i < 120; ++i) r.data[i] = uint8_t(i + 1);
    return id;
  }
};

// The lowest free id is given out first: with 1 freed and 2 still live, the third buffer becomes 1
// again, and its bytes must read as zero although the slot was used before.
TEST_F(BufferStoreTest, IdsAreHandedOutLowestFirstAndReused) {
  BufferId a = 0, b = 0, c = 0;
  ASSERT_EQ(CreateBuffer("a", 4, 4, 1, &a), 0);
  ASSERT_EQ(CreateBuffer("b", 4, 4, 1, &b), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  FreeBuffer(a);
  ASSERT_EQ(CreateBuffer("c", 4, 4, 1, &c), 0);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(LiveBufferCount(), 2);
  const BufferRecord& r = BufferRecordOf(c);
  EXPECT_STREQ(r.name, "c");
  EXPECT_EQ(r.changed, 1);
  EXPECT_EQ(r.bound, 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(r.data[i], 0) << "new buffers are zero-filled";
}

TEST_F(BufferStoreTest, The2048thBufferCannotBeMade) {
  for (int i = 1; i <= 2047; ++i) {
    BufferId id = 0;
    ASSERT_EQ(CreateBuffer("x", 1, 1, 1, &id), 0);
    ASSERT_EQ(id, i);
  }
  BufferId id = 99;
  EXPECT_EQ(CreateBuffer("one too many", 1, 1, 1, &id), -108);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(LiveBufferCount(), 2047);
  const long blocks = LiveBlocks();
  FlushBuffers();
  EXPECT_EQ(LiveBufferCount(), 0);
  EXPECT_EQ(LiveBlocks(), blocks - 2047);
}

TEST_F(BufferStoreTest, FailedAllocationLeavesTheSlotFree) {
  // Only the next allocation fails. The second CreateBuffer runs without a reset in between and
  // has to get id 1, so the failed attempt may not keep the slot.
  FailNthAllocation(1);
  BufferId id = 7;
  EXPECT_EQ(CreateBuffer("x", 8, 8, 8, &id), -108);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(LiveBufferCount(), 0);
  ASSERT_EQ(CreateBuffer("y", 8, 8, 8, &id), 0);
  EXPECT_EQ(id, 1);
}

TEST_F(BufferStoreTest, OversizedBufferIsRefusedNotWrapped) {
  // Sizes of more than 2^31 bytes, among them products that wrap even in 64 bits: to 0, and to
  // a small block whose rows would run far past it.
  const struct {
    const char* what;
    // In bytes, 65536 * 8 * 4097 is 2^31 plus one row of 524288, 2^28 * 8 is 2^31, 2^31 * 2^31 * 4
    // is 2^64 and so 0 in 64 bits, and the fourth is 2^64 + 41258. A limit tested on the wrapped
    // product would accept the third and fourth.
    uint32_t w, h, bpp;
  } cases[] = {{"2 GiB and a row", 65536, 4097, 8},
               {"a row of 2 GiB", 1u << 28, 1, 8},
               {"wraps to 0", 1u << 31, 1u << 31, 4},
               {"wraps to 41 kB", 2147426893u, 1431693603u, 6},
               {"every factor at its top", 0xffffffffu, 0xffffffffu, 24}};
  for (const auto& c : cases) {
    const long blocks = LiveBlocks();
    BufferId id = 5;
    EXPECT_EQ(CreateBuffer("huge", c.w, c.h, c.bpp, &id), -108) << c.what;
    EXPECT_EQ(id, 0) << c.what;
    EXPECT_EQ(LiveBufferCount(), 0) << c.what;
    EXPECT_EQ(LiveBlocks(), blocks) << c.what;
  }
  // Bound memory is held to the same limit: its row byte counts reach callers as int32.
  for (const auto& c : cases) {
    // Only four bytes stand behind the claimed sizes, so the refusal has to come from the
    // arithmetic alone.
    uint8_t mine[4] = {};
    BufferId id = 5;
    EXPECT_EQ(BindBuffer(mine, c.w, c.h, c.bpp, &id), -108) << c.what;
    EXPECT_EQ(id, 0) << c.what;
    EXPECT_EQ(LiveBufferCount(), 0) << c.what;
  }
}

// A bound record starts with changed at 0, a created one at 1. ReleaseBoundBuffer returns true
// only for a live bound id: 0, an owned buffer and an id already released give false.
TEST_F(BufferStoreTest, BoundMemoryIsNeverFreedByTheStore) {
  std::array<uint8_t, 12> mine{};
  BufferId id = 0;
  ASSERT_EQ(BindBuffer(mine.data(), 2, 2, 3, &id), 0);
  const BufferRecord& r = BufferRecordOf(id);
  EXPECT_STREQ(r.name, "Bound Memory DLL");
  EXPECT_EQ(r.changed, 0);
  EXPECT_EQ(r.bound, 1);
  const uint8_t px[3] = {7, 8, 9};
  // The second argument is a byte offset. Rows are 2 * 3 = 6 bytes, so row 1, offset 3 is byte 6 +
  // 3 = 9 of the array.
  PutRow(id, 3, 1, 3, px);
  EXPECT_EQ(mine[9], 7);
  EXPECT_EQ(r.changed, 1);
  EXPECT_FALSE(ReleaseBoundBuffer(0));
  BufferId owned = 0;
  ASSERT_EQ(CreateBuffer("owned", 1, 1, 1, &owned), 0);
  EXPECT_FALSE(ReleaseBoundBuffer(owned));
  EXPECT_TRUE(ReleaseBoundBuffer(id));
  EXPECT_FALSE(ReleaseBoundBuffer(id));
  EXPECT_EQ(LiveBufferCount(), 1);

  BufferId none = 3;
  EXPECT_EQ(BindBuffer(nullptr, 2, 2, 3, &none), -108);
  EXPECT_EQ(none, 0);

  ASSERT_EQ(BindBuffer(mine.data(), 2, 2, 3, &id), 0);
  FlushBuffers();  // would crash or corrupt the heap if it freed `mine`
  EXPECT_EQ(LiveBufferCount(), 0);
  EXPECT_EQ(mine[9], 7);
}

// GetRow on the counting buffer (10 px × 4 bytes per row). The destination starts as 0xEE;
// `expect` lists the 16 destination bytes afterwards (-1 = left as it was).
struct RowCase {
  const char* what;
  int32_t x, y, n;
  std::array<int, 16> expect;
};

// Offsets and counts are bytes, cut to whole 4-byte pixels. Offset 5 becomes 4 and 9 bytes become
// 8, so values 5 to 12 arrive. Offset -5 becomes -4, not -8, which gives four zeros and then 41 to
// 44. Places outside the buffer read as zero, but bytes past the cut count are not touched.
TEST_F(BufferStoreTest, GetRowClipsAsSpecified) {
  const BufferId id = MakeCounting();
  constexpr int K = -1;
  const RowCase cases[] = {
      {"inside, partial pixel kept", 5, 0, 9, {5, 6, 7, 8, 9, 10, 11, 12, K, K, K, K, K, K, K, K}},
      {"negative offset", -8, 0, 16, {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"negative offset rounds toward zero", -5, 1, 8, {0, 0, 0, 0, 41, 42, 43, 44, K, K, K, K, K, K, K, K}},
      {"runs past the end", 32, 2, 16, {113, 114, 115, 116, 117, 118, 119, 120, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"row -1", 0, -1, 12, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, K, K, K, K}},
      {"row height", 0, 3, 12, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, K, K, K, K}},
      {"start at row end", 40, 0, 8, {0, 0, 0, 0, 0, 0, 0, 0, K, K, K, K, K, K, K, K}},
      {"entirely left of the row", -20, 0, 8, {0, 0, 0, 0, 0, 0, 0, 0, K, K, K, K, K, K, K, K}},
      {"zero bytes", 0, 0, 0, {K, K, K, K, K, K, K, K, K, K, K, K, K, K, K, K}},
      {"negative bytes", 0, 0, -4, {K, K, K, K, K, K, K, K, K, K, K, K, K, K, K, K}},
  };
  for (const RowCase& c : cases) {
    std::array<uint8_t, 16> dst;
    dst.fill(0xEE);
    GetRow(id, c.x, c.y, c.n, dst.data());
    for (int i = 0; i < 16; ++i) {
      const int want = c.expect[i] == K ? 0xEE : c.expect[i];
      EXPECT_EQ(dst[i], want) << c.what << ", byte " << i;
    }
  }
}

TEST_F(BufferStoreTest, GetRowOfNoBufferReadsZeros) {
  std::array<uint8_t, 8> dst;
  dst.fill(0xEE);
  // With no buffer there is no pixel size to cut by, so all 6 bytes asked for are zeroed.
  GetRow(0, 0, 0, 6, dst.data());
  EXPECT_EQ(std::accumulate(dst.begin(), dst.begin() + 6, 0), 0);
  EXPECT_EQ(dst[6], 0xEE);
  GetRow(1, 0, 0, 8, nullptr);  // must not crash
}

// What falls outside the row is dropped. For offset -8 and 16 bytes, source bytes 0 to 7 lie left
// of the row and bytes 8 to 15 land on row bytes 0 to 7, hence 0, 8, 8 in the table.
TEST_F(BufferStoreTest, PutRowWritesOnlyTheOverlap) {
  struct Case {
    const char* what;
    int32_t x, y, n;
    int firstByte;   // first row byte written, -1 for none
    int count;       // bytes written
    int srcOffset;   // source byte that lands on firstByte
  };
  const Case cases[] = {
      {"inside", 8, 1, 8, 8, 8, 0},
      {"negative offset", -8, 1, 16, 0, 8, 8},
      {"past the end", 32, 1, 16, 32, 8, 0},
      {"partial pixel dropped", 4, 1, 7, 4, 4, 0},
      {"row -1", 0, -1, 8, -1, 0, 0},
      {"row height", 0, 3, 8, -1, 0, 0},
      {"start at row end", 40, 1, 8, -1, 0, 0},
      {"zero bytes", 0, 1, 0, -1, 0, 0},
  };
  std::array<uint8_t, 16> src;
  for (int i = 0; i < 16; ++i) src[i] = uint8_t(200 + i);
  for (const Case& c : cases) {
    BufferId id = 0;
    ASSERT_EQ(CreateBuffer("put", 10, 3, 4, &id), 0);
    BufferRecord& r = BufferRecordOf(id);
    // CreateBuffer leaves changed at 1; lowered here, the flag shows whether PutRow raised it.
    r.changed = 0;
    PutRow(id, c.x, c.y, c.n, src.data());
    for (int row = 0; row < 3; ++row) {
      for (int b = 0; b < 40; ++b) {
        const bool written = row == 1 && c.firstByte >= 0 && b >= c.firstByte && b < c.firstByte + c.count;
        const int want = written ? 200 + c.srcOffset + (b - c.firstByte) : 0;
        ASSERT_EQ(r.data[row * 40 + b], want) << c.what << ", row " << row << " byte " << b;
      }
    }
    EXPECT_EQ(r.changed, c.firstByte >= 0 ? 1 : 0) << c.what;
    FreeBuffer(id);
  }
}

TEST_F(BufferStoreTest, ClearBuffer) {
  EXPECT_EQ(ClearBuffer(0), -43);
  const BufferId id = MakeCounting();
  BufferRecordOf(id).changed = 0;
  EXPECT_EQ(ClearBuffer(id), 0);
  EXPECT_EQ(BufferRecordOf(id).changed, 1);
  for (int i = 0; i < 120; ++i) ASSERT_EQ(BufferRecordOf(id).data[i], 0);
}

TEST_F(BufferStoreTest, FlushReleasesEverythingWhereverItLives) {
  const long blocks = LiveBlocks();
  // These get ids 1 to 6. Freeing 2 and 5 leaves holes, so the flush can't stop at the first free
  // slot.
  BufferId ids[6];
  for (BufferId& id : ids) ASSERT_EQ(CreateBuffer("x", 16, 16, 4, &id), 0);
  FreeBuffer(ids[1]);
  FreeBuffer(ids[4]);
  FreeBuffer(ids[4]);  // a second free of the same id does nothing
  EXPECT_EQ(LiveBufferCount(), 4);
  FlushBuffers();
  EXPECT_EQ(LiveBufferCount(), 0);
  EXPECT_EQ(LiveBlocks(), blocks);
  for (BufferId id = 1; id < kBufferSlots; ++id) ASSERT_EQ(BufferRecordOf(id).free, 1);
}

TEST_F(BufferStoreTest, ResetForgetsTheLastCall) {
  BufferId id = 0;
  ASSERT_EQ(CreateBuffer("x", 4, 4, 1, &id), 0);
  FlushBuffers();
  ResetBufferStore();
  for (BufferId i = 1; i < kBufferSlots; ++i) ASSERT_EQ(BufferRecordOf(i).free, 1);
  ASSERT_EQ(CreateBuffer("again", 4, 4, 1, &id), 0);
  EXPECT_EQ(id, 1);
}

}  // namespace
