#include "removal/notch_shaping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "buffers/buffer_store.h"
#include "platform/memory.h"

namespace {

constexpr int kSide = 512;

class NotchShaping : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetBufferStore();
    ASSERT_EQ(CreateBuffer("mask", kSide, kSide, 1, &mask), 0);
  }
  void TearDown() override {
    FailNthAllocation(0);
    FlushBuffers();
  }
  uint8_t* Pixels() { return BufferRecordOf(mask).data; }
  uint8_t& At(int x, int y) { return Pixels()[y * kSide + x]; }
  std::vector<uint8_t> Snapshot() { return {Pixels(), Pixels() + kSide * kSide}; }
  int Marked() {
    int n = 0;
    for (int i = 0; i < kSide * kSide; ++i) n += Pixels()[i] != 0;
    return n;
  }
  BufferId mask = 0;
};

struct DiscCase {
  float radius;
  int pixels;  // marked pixels round one seed
  int extent;  // rows (and columns) the notch spans
};

TEST_F(NotchShaping, SingleSeedGrowsIntoDiscOfRadius) {
  for (const DiscCase& c :
       {DiscCase{1, 5, 3}, DiscCase{2, 9, 3}, DiscCase{3, 21, 5}, DiscCase{6, 109, 11}}) {
    SCOPED_TRACE(c.radius);
    ClearBuffer(mask);
    At(200, 300) = 255;
    ASSERT_EQ(DilateByDistance(mask, c.radius), 0);
    EXPECT_EQ(Marked(), c.pixels);
    int minX = kSide, maxX = -1, minY = kSide, maxY = -1;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        if (At(x, y) == 0) continue;
        EXPECT_EQ(At(x, y), 255);
        // Point-symmetric about the seed.
        EXPECT_EQ(At(400 - x, 600 - y), 255) << x << "," << y;
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
      }
    EXPECT_EQ(maxX - minX + 1, c.extent);
    EXPECT_EQ(maxY - minY + 1, c.extent);
    EXPECT_EQ(maxX + minX, 400);
    EXPECT_EQ(maxY + minY, 600);
  }
  // Radius 2 is the full 3 x 3 square, radius 3 the 5 x 5 square without its corners.
  ClearBuffer(mask);
  At(200, 300) = 255;
  DilateByDistance(mask, 3);
  EXPECT_EQ(At(198, 298), 0);
  EXPECT_EQ(At(199, 298), 255);
  EXPECT_EQ(At(198, 299), 255);
}

TEST_F(NotchShaping, EmptyMaskStaysEmpty) {
  ASSERT_EQ(DilateByDistance(mask, 16), 0);
  EXPECT_EQ(Marked(), 0);
  ASSERT_EQ(SoftenMask(mask), 0);
  EXPECT_EQ(Marked(), 0);
}

TEST_F(NotchShaping, SeedsOnTheBorderGrowOnlyIntoTheMask) {
  // Corner seed: the notch is the quarter of a free-standing one that lies inside the mask.
  At(200, 300) = 255;
  DilateByDistance(mask, 6);
  std::vector<uint8_t> free = Snapshot();
  ClearBuffer(mask);
  At(kSide - 1, kSide - 1) = 255;
  At(0, 0) = 255;
  ASSERT_EQ(DilateByDistance(mask, 6), 0);
  int quarter = 0;
  for (int y = 300; y < kSide; ++y)
    for (int x = 200; x < kSide; ++x) quarter += free[y * kSide + x] != 0;
  EXPECT_EQ(Marked(), 2 * quarter);
  for (int dy = 0; dy < 8; ++dy)
    for (int dx = 0; dx < 8; ++dx) {
      const bool inFree = free[(300 + dy) * kSide + 200 + dx] != 0;
      EXPECT_EQ(At(dx, dy) != 0, inFree) << dx << "," << dy;
      EXPECT_EQ(At(kSide - 1 - dx, kSide - 1 - dy) != 0, inFree) << dx << "," << dy;
    }
  // A seed on an edge, away from the corners.
  ClearBuffer(mask);
  At(kSide - 1, 250) = 255;
  ASSERT_EQ(DilateByDistance(mask, 1), 0);
  EXPECT_EQ(Marked(), 4);
  EXPECT_EQ(At(kSide - 2, 250), 255);
  EXPECT_EQ(At(kSide - 1, 249), 255);
  EXPECT_EQ(At(kSide - 1, 251), 255);
}

TEST_F(NotchShaping, NearbySeedsMergeIntoOneNotch) {
  // Two seeds 8 pixels apart, radius 6 (a reach of 5 pixels along the axes).
  At(100, 100) = 255;
  At(108, 100) = 255;
  ASSERT_EQ(DilateByDistance(mask, 6), 0);
  for (int x = 95; x <= 113; ++x) EXPECT_EQ(At(x, 100), 255) << x;
  EXPECT_EQ(At(94, 100), 0);
  EXPECT_EQ(At(114, 100), 0);
}

// Independent reference: a double-precision Gaussian of sigma 3 over 21 taps, edges repeated.
std::vector<double> ReferenceSoften(const std::vector<uint8_t>& in) {
  double w[21], total = 0;
  for (int i = 0; i < 21; ++i) total += (w[i] = std::exp(-(10.0 - i) * (10.0 - i) / 18.0));
  for (double& v : w) v /= total;
  auto clampi = [](int v) { return std::min(std::max(v, 0), kSide - 1); };
  std::vector<double> h(in.size()), out(in.size());
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      double s = 0;
      for (int i = 0; i < 21; ++i) s += w[i] * in[y * kSide + clampi(x + i - 10)];
      h[y * kSide + x] = s;
    }
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      double s = 0;
      for (int i = 0; i < 21; ++i) s += w[i] * h[clampi(y + i - 10) * kSide + x];
      out[y * kSide + x] = s;
    }
  return out;
}

TEST_F(NotchShaping, SoftenMatchesGaussianBlurWithRepeatedEdges) {
  // Notches in the middle, on an edge and in a corner.
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const bool notch = std::hypot(x - 250, y - 130) <= 6 || std::hypot(x - 511, y - 400) <= 4 ||
                         std::hypot(x, y) <= 9 || (x == 300 && y == 300);
      At(x, y) = notch ? 255 : 0;
    }
  const std::vector<double> expected = ReferenceSoften(Snapshot());
  ASSERT_EQ(SoftenMask(mask), 0);
  for (int i = 0; i < kSide * kSide; ++i) {
    const double e = expected[i];
    const int got = Pixels()[i];
    // Truncation of a value that single precision puts a hair either side of an integer.
    ASSERT_TRUE(got == int(e) || std::fabs(e - std::round(e)) < 1e-4)
        << i % kSide << "," << i / kSide;
  }
}

TEST_F(NotchShaping, SoftenFixedValues) {
  At(300, 300) = 255;
  ASSERT_EQ(SoftenMask(mask), 0);
  EXPECT_EQ(At(300, 300), 4);  // 255 x (centre weight)^2, truncated
  EXPECT_LE(At(301, 300), 4);
  EXPECT_EQ(At(300, 311), 0);  // beyond the 10-pixel reach

  std::fill_n(Pixels(), kSide * kSide, uint8_t(255));
  ASSERT_EQ(SoftenMask(mask), 0);
  for (int i = 0; i < kSide * kSide; ++i) ASSERT_EQ(Pixels()[i], 255) << i;
}

// Threads soften bands of rows, each reading the rows round it: the bytes of one thread for
// every count, on masks whose rows split unevenly and with notches across the band edges.
TEST(SoftenOnThreads, GivesTheBytesOfOneThread) {
  struct Case {
    int w, h;
  };
  std::mt19937 rng(5);
  for (const Case& c : {Case{512, 512}, Case{301, 97}, Case{64, 1000}}) {
    ResetBufferStore();
    BufferId id = 0;
    ASSERT_EQ(CreateBuffer("mask", uint32_t(c.w), uint32_t(c.h), 1, &id), 0);
    std::vector<uint8_t> marks(size_t(c.w) * c.h);
    for (uint8_t& v : marks) v = rng() % 40 == 0 ? 255 : (rng() % 7 == 0 ? uint8_t(rng()) : 0);
    std::vector<uint8_t> first;
    for (int32_t threads : {1, 2, 3, 7, 16}) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " threads " << threads);
      std::copy(marks.begin(), marks.end(), BufferRecordOf(id).data);
      ASSERT_EQ(SoftenMask(id, threads), 0);
      const std::vector<uint8_t> got(BufferRecordOf(id).data, BufferRecordOf(id).data + marks.size());
      if (threads == 1) {
        first = got;
        EXPECT_NE(first, marks);
      } else {
        ASSERT_EQ(got, first);
      }
    }
    FlushBuffers();
  }
}

TEST_F(NotchShaping, AllocationFailureLeavesMaskAndMemoryAsTheyWere) {
  At(10, 10) = 255;
  At(300, 200) = 255;
  using Op = int32_t (*)(BufferId);
  const Op ops[] = {[](BufferId m) { return DilateByDistance(m, 4); },
                    [](BufferId m) { return SoftenMask(m); },
                    [](BufferId m) { return SoftenMask(m, 16); }};
  for (Op op : ops) {
    const std::vector<uint8_t> before = Snapshot();
    for (long n = 1;; ++n) {
      SCOPED_TRACE(n);
      const long live = LiveBlocks();
      const int32_t buffers = LiveBufferCount();
      FailNthAllocation(n);
      const int32_t status = op(mask);
      const bool failed = status != 0;
      FailNthAllocation(0);
      EXPECT_EQ(LiveBlocks(), live);
      EXPECT_EQ(LiveBufferCount(), buffers);
      if (!failed) break;
      EXPECT_EQ(status, -108);
      EXPECT_EQ(Snapshot(), before);
      ASSERT_LT(n, 10);
    }
  }
}

}  // namespace
