/*
 * Checks ConvertBuffer, which carries the pixels of one buffer into another of a different format
 * or size. A buffer's bytes per pixel double as its format code, so a test picks a format by
 * creating a buffer with that pixel size. One table sends single pixels through pairs of formats;
 * the other tests cover the plain copy for equal byte sizes, cropping and padding, error codes and
 * failed allocations. The fixture empties the shared buffer store around each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "buffers/buffer_store.h"
#include "buffers/convert_buffer.h"
#include "platform/memory.h"

namespace {

class ConvertBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetBufferStore(); FlushBuffers(); }
  void TearDown() override { FlushBuffers(); }

  BufferId Make(uint32_t w, uint32_t h, uint32_t bpp) {
    BufferId id = 0;
    EXPECT_EQ(CreateBuffer("t", w, h, bpp, &id), 0);
    return id;
  }
  template <typename T>
  static void Set(BufferId id, size_t index, T v) {
    // The index counts samples of T from the start of the buffer, not pixels or rows. Going
    // through memcpy avoids any demand on alignment or object type.
    std::memcpy(BufferRecordOf(id).data + index * sizeof(T), &v, sizeof v);
  }
  template <typename T>
  static T Get(BufferId id, size_t index) {
    T v;
    std::memcpy(&v, BufferRecordOf(id).data + index * sizeof(T), sizeof v);
    return v;
  }
};

// One source pixel converted to a one-pixel destination; the results are read back as
// the destination's sample type.
struct Case {
  const char* what;
  uint32_t from, to;
  std::vector<double> source;  // samples of the source pixel
  std::vector<double> expect;  // samples of the destination pixel
};

template <typename T>
void Write(uint8_t* p, const std::vector<double>& v) {
  for (size_t i = 0; i < v.size(); ++i) {
    const T x = static_cast<T>(v[i]);
    std::memcpy(p + i * sizeof(T), &x, sizeof x);
  }
}

// The tag given to readAll only carries the sample type. Complex formats are real and imaginary
// pairs, so ComplexColorFP gives six floats. An unknown format yields an empty vector, which the
// size check in the conversion test catches.
std::vector<double> Read(const uint8_t* p, uint32_t fmt) {
  std::vector<double> out;
  auto readAll = [&](auto tag, int n) {
    using T = decltype(tag);
    for (int i = 0; i < n; ++i) {
      T x;
      std::memcpy(&x, p + i * sizeof(T), sizeof x);
      out.push_back(double(x));
    }
  };
  switch (fmt) {
    case Gray8: readAll(uint8_t{}, 1); break;
    case Gray16: readAll(uint16_t{}, 1); break;
    case Color8: readAll(uint8_t{}, 3); break;
    case GrayFP: readAll(float{}, 1); break;
    case Color16: readAll(uint16_t{}, 3); break;
    case ComplexFP: readAll(float{}, 2); break;
    case ColorFP: readAll(float{}, 3); break;
    case ComplexColorFP: readAll(float{}, 6); break;
  }
  return out;
}

// The sample count comes from v, not from fmt, so a table row has to list exactly the samples its
// source format holds.
void WriteSource(uint8_t* p, uint32_t fmt, const std::vector<double>& v) {
  if (fmt == Gray8 || fmt == Color8) Write<uint8_t>(p, v);
  else if (fmt == Gray16 || fmt == Color16) Write<uint16_t>(p, v);
  else Write<float>(p, v);
}

TEST_F(ConvertBufferTest, PixelConversionsGiveTheDocumentedValues) {
  // 16-bit white is 32768, so S is 32768 / 255, s its inverse, and t is a third. Scaling
  // truncates: 127 * S = 16319.75 gives 16319, and 128 * s = 0.996 gives 0 where 129 * s = 1.004
  // gives 1. The 16-bit colour mean rounds instead: 32768 / 3 = 10922.67 gives 10923. Floats
  // beyond the range are clamped, and NaN becomes 0.
  const float S = 128.50197f, s = 0.0077819824f, t = 0.33333334f;
  const Case cases[] = {
      {"8 -> 16 white", Gray8, Gray16, {255}, {32768}},
      {"8 -> 16 mid, truncated", Gray8, Gray16, {127}, {16319}},
      {"16 -> 8 white", Gray16, Gray8, {32768}, {255}},
      {"16 -> 8 below one level", Gray16, Gray8, {128}, {0}},
      {"16 -> 8 one level", Gray16, Gray8, {129}, {1}},
      {"colour8 mean", Color8, Gray8, {10, 20, 30}, {20}},
      {"colour8 mean to 16", Color8, Gray16, {10, 20, 30}, {2570}},
      {"colour8 white", Color8, Gray8, {255, 255, 255}, {255}},
      {"colour8 white to 16", Color8, Gray16, {255, 255, 255}, {32768}},
      {"colour16 mean", Color16, Gray16, {100, 200, 300}, {200}},
      {"colour16 mean to 8", Color16, Gray8, {100, 200, 300}, {1}},
      {"colour16 red to 8", Color16, Gray8, {32768, 0, 0}, {85}},
      {"colour16 red to 16, rounded up", Color16, Gray16, {32768, 0, 0}, {10923}},
      {"float below zero", GrayFP, Gray8, {-5}, {0}},
      {"float truncated", GrayFP, Gray8, {254.9}, {254}},
      {"float above white", GrayFP, Gray8, {300}, {255}},
      {"float to 16, small", GrayFP, Gray16, {0.4}, {51}},
      {"float to 16, above white", GrayFP, Gray16, {300}, {32768}},
      {"float NaN", GrayFP, Gray8, {std::numeric_limits<double>::quiet_NaN()}, {0}},
      {"complex keeps the real part", ComplexFP, Gray8, {3, 4}, {3}},
      {"complex colour channel means", ComplexColorFP, ComplexFP, {1, 2, 3, 4, 5, 6}, {3, 4}},
      {"complex colour to colour float keeps real parts", ComplexColorFP, ColorFP, {1, 2, 3, 4, 5, 6}, {1, 3, 5}},
      {"complex to complex colour copies both parts", ComplexFP, ComplexColorFP, {3, 4}, {3, 4, 3, 4, 3, 4}},
      {"colour float to complex colour", ColorFP, ComplexColorFP, {1, 2, 3}, {1, 0, 2, 0, 3, 0}},
      {"gray8 repeated", Gray8, Color8, {77}, {77, 77, 77}},
      {"gray8 to colour16", Gray8, Color16, {1}, {128, 128, 128}},
      {"gray16 to colour16 exact", Gray16, Color16, {12345}, {12345, 12345, 12345}},
      {"gray16 to float", Gray16, GrayFP, {16384}, {16384 * s}},
      {"gray8 to complex", Gray8, ComplexFP, {200}, {200, 0}},
      {"colour8 to float mean", Color8, GrayFP, {1, 2, 4}, {7 * t}},
      {"colour8 to colour16", Color8, Color16, {255, 127, 0}, {32768, 16319, 0}},
      {"colour16 to colour8", Color16, Color8, {32768, 129, 128}, {255, 1, 0}},
      {"colour16 to colour float", Color16, ColorFP, {32768, 0, 16384}, {255, 0, 16384 * s}},
      {"colour float to gray16", ColorFP, Gray16, {255, 255, 255}, {32768}},
      {"colour float clamps per channel", ColorFP, Color8, {-1, 100.7, 999}, {0, 100, 255}},
      {"complex colour to colour16", ComplexColorFP, Color16, {1, 9, 2, 9, 255, 9},
       {double(uint16_t(1 * S)), double(uint16_t(2 * S)), 32768}},
  };
  for (const Case& c : cases) {
    FlushBuffers();
    ResetBufferStore();
    // Widths 2 and 5: no two formats give equal byte sizes, which would take the plain-copy path.
    const BufferId src = Make(2, 1, c.from);
    // Equal sizes would need 2 * from = 5 * to, thus a source pixel size divisible by 5, and the
    // formats have 1, 2, 3, 4, 6, 8, 12 and 24 bytes.
    const BufferId dst = Make(5, 1, c.to);
    WriteSource(BufferRecordOf(src).data, c.from, c.source);
    ASSERT_EQ(ConvertBuffer(src, dst), 0) << c.what;
    const std::vector<double> got = Read(BufferRecordOf(dst).data, c.to);
    ASSERT_EQ(got.size(), c.expect.size()) << c.what;
    // Both sides are narrowed to float and compared without tolerance, so even a reordered float
    // operation in the conversion can fail a case.
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(float(got[i]), float(c.expect[i])) << c.what << ", sample " << i;
    // Pixels beyond the source's width are padding.
    for (int x = 2; x < 5; ++x)
      for (double v : Read(BufferRecordOf(dst).data + x * c.to, c.to)) EXPECT_EQ(v, 0.0) << c.what;
  }
}

TEST_F(ConvertBufferTest, EqualByteSizesAreCopiedVerbatim) {
  // Same byte count, different formats: a byte copy, not a conversion.
  const BufferId a = Make(4, 4, ComplexFP);
  // 16 pixels of 8 bytes and 32 of 4 bytes are both 128 bytes. A conversion would drop the
  // imaginary parts and pad columns 4 to 7.
  const BufferId b = Make(8, 4, GrayFP);
  for (int i = 0; i < 128; ++i) BufferRecordOf(a).data[i] = uint8_t(i * 7);
  ASSERT_EQ(ConvertBuffer(a, b), 0);
  EXPECT_EQ(std::memcmp(BufferRecordOf(a).data, BufferRecordOf(b).data, 128), 0);
}

// Pixels keep their column and row, not their index: the source pixel in column 1 of row 2 holds 2
// * 8 + 1 = 17 and lands at index 9 of the 4-wide buffer and 25 of the 12-wide one.
TEST_F(ConvertBufferTest, CropsOrPadsAnchoredTopLeft) {
  const BufferId src = Make(8, 8, GrayFP);
  for (int i = 0; i < 64; ++i) Set<float>(src, i, float(i));
  const BufferId small = Make(4, 4, Gray8);
  const BufferId large = Make(12, 12, Gray8);
  std::memset(BufferRecordOf(large).data, 0xAB, 144);  // stale contents must be cleared
  ASSERT_EQ(ConvertBuffer(src, small), 0);
  ASSERT_EQ(ConvertBuffer(src, large), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Get<uint8_t>(small, y * 4 + x), y * 8 + x);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      EXPECT_EQ(Get<uint8_t>(large, y * 12 + x), (x < 8 && y < 8) ? y * 8 + x : 0) << x << "," << y;
}

// An unknown source format is an error, but an unknown destination format is not: the call returns
// 0 and clears the rows. The byte totals differ on purpose, 64 against 9 and 4 against 32, because
// equal totals are copied without a conversion.
TEST_F(ConvertBufferTest, Errors) {
  const BufferId a = Make(2, 2, Gray8);
  EXPECT_EQ(ConvertBuffer(0, a), -43);
  EXPECT_EQ(ConvertBuffer(a, 0), -43);
  const BufferId odd = Make(2, 2, 16);  // a scratch size, not a pixel format
  const BufferId dst = Make(3, 3, Gray8);
  std::memset(BufferRecordOf(dst).data, 9, 9);
  EXPECT_EQ(ConvertBuffer(odd, dst), -36);
  // A destination of no known format receives zero rows.
  const BufferId src = Make(2, 2, Gray8);
  std::memset(BufferRecordOf(src).data, 200, 4);
  const BufferId weird = Make(1, 2, 16);
  std::memset(BufferRecordOf(weird).data, 5, 32);
  EXPECT_EQ(ConvertBuffer(src, weird), 0);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(BufferRecordOf(weird).data[i], 0);
}

TEST_F(ConvertBufferTest, RowMemoryShortageLeavesTheDestinationAlone) {
  const BufferId src = Make(4, 4, Gray8);
  const BufferId dst = Make(8, 8, Gray16);
  std::memset(BufferRecordOf(dst).data, 0x11, 128);
  const long blocks = LiveBlocks();
  // With k = 1 the first allocation inside ConvertBuffer fails. With k = 2 the first succeeds and
  // the second fails, and the unchanged block count shows that the first block was given back.
  for (long k = 1; k <= 2; ++k) {
    FailNthAllocation(k);
    EXPECT_EQ(ConvertBuffer(src, dst), -108);
    FailNthAllocation(0);
    EXPECT_EQ(LiveBlocks(), blocks);
    // Byte 127 is the last of 8 * 8 * 2 = 128 and lies in the padding, so a destination cleared
    // before the allocations would show here.
    EXPECT_EQ(BufferRecordOf(dst).data[127], 0x11);
  }
}

}  // namespace
