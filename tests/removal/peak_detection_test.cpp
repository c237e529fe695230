/*
 * Tests the path from an enhanced 512 x 512 spectrum to a notch mask: a 7 x 7 kernel lifts peaks
 * in place, detection marks samples above a threshold and mirrors them through the centre, and the
 * marks are dilated, softened and optionally enlarged. Each test fills buffers through raw
 * pointers, calls one stage and compares samples with hand-derived values or with a slow
 * reference. The buffer store and the allocation-failure counter are shared global state, so the
 * fixture resets them around each test. Status 0 means success and -108 a failed allocation.
 */
#include "removal/peak_detection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "buffers/buffer_store.h"
#include "platform/memory.h"

namespace {

constexpr int kSide = 512;
// The zero frequency sits at (256, 256), so the mirror of (x, y) is (512 - x, 512 - y). Row 0 and
// column 0 mirror to index 512, one past the last sample.
constexpr int kCentre = 256;
constexpr uint16_t kNeutral = 16448;  // a flat neighbourhood after the enhancement

uint16_t* Spec(BufferId id) { return reinterpret_cast<uint16_t*>(BufferRecordOf(id).data); }
uint8_t* Bytes(BufferId id) { return BufferRecordOf(id).data; }
std::vector<uint8_t> Snapshot(BufferId id) {
  // Assumes rows packed without padding. The braces pick the vector's iterator-range constructor,
  // and size_t widens the product before it is multiplied out.
  const BufferRecord& r = BufferRecordOf(id);
  return {r.data, r.data + size_t(r.width) * r.height * r.bytesPerPixel};
}

class PeakDetection : public ::testing::Test {
 protected:
  void SetUp() override { ResetBufferStore(); }
  // A failed ASSERT leaves a test early, perhaps with a failure still armed and buffers still
  // live. Disarming comes first so that the injected failure cannot carry into the flush or the
  // next test.
  void TearDown() override {
    FailNthAllocation(0);
    FlushBuffers();
  }
  BufferId Make(const char* label, int w, int h, int bpp) {
    BufferId id = 0;
    // EXPECT rather than ASSERT, because ASSERT returns void and would not compile in a function
    // that returns a value. After a failure the test therefore continues with whatever id holds.
    EXPECT_EQ(CreateBuffer(label, w, h, bpp, &id), 0);
    return id;
  }
  // A 512 x 512 enhanced spectrum at the neutral level.
  BufferId Spectrum(uint16_t level = kNeutral) {
    BufferId id = Make("PSPECgray16", kSide, kSide, 2);
    std::fill_n(Spec(id), kSide * kSide, level);
    return id;
  }
};

// Independent reference of the enhancement: double precision, edges repeated outwards.
std::vector<double> ReferenceEnhance(const std::vector<double>& in, int w, int h, int channels,
                                     double offset) {
  std::vector<double> out(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        double s = offset;
        for (int i = 0; i < 7; ++i)
          for (int j = 0; j < 7; ++j) {
            // Clamping each tap repeats the border sample: at x = 0 the columns -3 to 0 all read
            // column 0.
            const int yy = std::clamp(y + i - 3, 0, h - 1), xx = std::clamp(x + j - 3, 0, w - 1);
            s += double(peakKernel[i * 7 + j]) * in[(size_t(yy) * w + xx) * channels + c];
          }
        // Stored without clamping or rounding; the caller applies the range and the floor before
        // it compares.
        out[(size_t(y) * w + x) * channels + c] = s;
      }
  return out;
}

TEST_F(PeakDetection, EnhanceUniformImageGivesNeutralLevel) {
  // The level cancels because the kernel weights sum to zero, within rounding, which leaves just
  // the offset of 16448.252, stored as 16448.
  for (uint16_t level : {0, 1, 1000, 16448, 20000, 32768}) {
    SCOPED_TRACE(level);
    const BufferId id = Make("flat", 37, 23, 2);
    std::fill_n(Spec(id), 37 * 23, level);
    ASSERT_EQ(EnhanceSpectrumPeaks(id, peakKernel), 0);
    for (int i = 0; i < 37 * 23; ++i) ASSERT_EQ(Spec(id)[i], kNeutral) << i;
    FreeBuffer(id);
  }
}

TEST_F(PeakDetection, EnhanceLiftsAnIsolatedPeak) {
  const BufferId id = Make("spectrum", 64, 64, 2);
  std::fill_n(Spec(id), 64 * 64, uint16_t(5000));
  // The flat 5000 cancels out, so each nearby result is the neutral level plus 8000 times one
  // weight: 1 at the peak, 0.1 beside it, -0.2 three rows and three columns away.
  Spec(id)[30 * 64 + 20] = 5000 + 8000;
  ASSERT_EQ(EnhanceSpectrumPeaks(id, peakKernel), 0);
  EXPECT_EQ(Spec(id)[30 * 64 + 20], kNeutral + 8000);
  EXPECT_EQ(Spec(id)[30 * 64 + 21], kNeutral + 800);   // a tenth beside it
  EXPECT_EQ(Spec(id)[33 * 64 + 23], kNeutral - 1600);  // a corner weight of -0.2
  EXPECT_EQ(Spec(id)[10 * 64 + 50], kNeutral);
}

TEST_F(PeakDetection, EnhanceMatchesReferenceWithEdgesAndChannels) {
  struct Case {
    int w, h, bpp;
  };
  std::mt19937 rng(7);
  // Bytes per pixel select the layout: 1 and 2 are one channel of 8 or 16 bits, 3 and 6 are three
  // such channels. In the 1 x 1 image all 49 taps read the same pixel, and the images 5 and 9 rows
  // high have fewer rows than the 16 threads requested.
  for (const Case& c : {Case{53, 41, 2}, Case{40, 9, 6}, Case{33, 31, 1}, Case{29, 5, 3},
                        Case{1, 1, 6}, Case{53, 301, 2}, Case{40, 77, 6}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " bpp " << c.bpp);
    const bool wide = c.bpp == 2 || c.bpp == 6;
    const int channels = c.bpp >= 3 ? 3 : 1;
    const int n = c.w * c.h * channels;
    const BufferId id = Make("image", c.w, c.h, c.bpp);
    std::vector<double> in(n);
    for (int i = 0; i < n; ++i) {
      // Smooth content with isolated spikes, so that results fall inside and outside the range.
      const int v =
          wide ? int(rng() % 6000) + ((rng() % 17 == 0) ? 25000 : 10000) : int(rng() % 256);
      in[i] = v;
      if (wide)
        Spec(id)[i] = uint16_t(v);
      else
        Bytes(id)[i] = uint8_t(v);
    }
    const double offset = wide ? 16448.252 : 128.0, ceiling = wide ? 32768 : 255;
    const std::vector<double> ref = ReferenceEnhance(in, c.w, c.h, channels, offset);
    const std::vector<uint8_t> loaded(Bytes(id), Bytes(id) + size_t(c.w) * c.h * c.bpp);
    std::vector<uint8_t> first;
    // Threads take bands of rows: the samples of one thread for every count.
    for (int32_t threads : {1, 3, 16}) {
      SCOPED_TRACE(threads);
      // The enhancement overwrites its input, so each thread count must start again from the
      // loaded samples.
      std::copy(loaded.begin(), loaded.end(), Bytes(id));
      ASSERT_EQ(EnhanceSpectrumPeaks(id, peakKernel, threads), 0);
      for (int i = 0; i < n; ++i) {
        // Results saturate instead of wrapping: a reference of -1200 becomes 0, and 41000 becomes
        // 32768 in a 16-bit image.
        const double e = std::min(std::max(ref[i], 0.0), ceiling);
        const int got = wide ? Spec(id)[i] : Bytes(id)[i];
        // One level of tolerance absorbs the difference in precision from the double reference.
        // The comparison between thread counts below allows none.
        ASSERT_NEAR(got, std::floor(e), 1.0) << i;
      }
      const std::vector<uint8_t> got(Bytes(id), Bytes(id) + loaded.size());
      // Relies on 1 being first in the list of thread counts, since the later runs compare against
      // this result.
      if (threads == 1)
        first = got;
      else
        ASSERT_EQ(got, first);
    }
    FreeBuffer(id);
  }
}

// The pixels of a finished mask that are not 0.
int Removed(BufferId mask) {
  int n = 0;
  for (int i = 0; i < kSide * kSide; ++i) n += Bytes(mask)[i] != 0;
  return n;
}

TEST_F(PeakDetection, OnePeakGivesTwoPointSymmetricNotches) {
  const BufferId spec = Spectrum();
  Spec(spec)[100 * kSide + 300] = 30000;
  const BufferId mask = Make("mask", kSide, kSide, 1);
  // Acceptance 60 gives a threshold of 178.5 on the 0 to 255 scale, about 22938 of 32768. The peak
  // at 30000 exceeds it and the neutral 16448 does not.
  ASSERT_EQ(DetectPatternPeaks(spec, 255 - 1.275f * 60, 8, 6, mask), 0);
  const uint8_t* m = Bytes(mask);
  // A radius-6 notch softened by a Gaussian of sigma 3 peaks a little below full removal.
  EXPECT_GT(m[100 * kSide + 300], 200);
  EXPECT_EQ(m[(512 - 100) * kSide + (512 - 300)], m[100 * kSide + 300]);
  // Each notch: a plateau of 255 with a ramp; nothing far from both.
  int far = 0;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      // The mirror of (300, 100) is (212, 412). A distance of 17 leaves 11 pixels beyond the
      // radius of 6 for the softened ramp.
      const bool nearA = std::hypot(x - 300, y - 100) < 17,
                 nearB = std::hypot(x - 212, y - 412) < 17;
      if (!nearA && !nearB) far += m[y * kSide + x] != 0;
      if (nearA) {
        EXPECT_EQ(m[y * kSide + x], m[(512 - y) * kSide + (512 - x)]) << x << "," << y;
      }
    }
  EXPECT_EQ(far, 0);
  // 109 is the number of grid points strictly within 6 of a centre, so softening must widen the
  // two notches beyond their bare discs.
  EXPECT_GT(Removed(mask), 2 * 109);
}

TEST_F(PeakDetection, OnlyTheUpperHalfIsExamined) {
  const BufferId spec = Spectrum();
  Spec(spec)[400 * kSide + 100] = 30000;  // lower half, reflection unmarked
  Spec(spec)[300 * kSide + 0] = 30000;    // lower half, column 0
  Spec(spec)[0 * kSide + 0] = 30000;      // row 0: its reflection lies outside the spectrum
  const BufferId mask = Make("mask", kSide, kSide, 1);
  ASSERT_EQ(DetectPatternPeaks(spec, 200, 8, 1, mask), 0);
  const uint8_t* m = Bytes(mask);
  EXPECT_EQ(m[400 * kSide + 100], 0);
  EXPECT_EQ(m[300 * kSide + 0], 0);
  EXPECT_GT(m[0], 0);
  int lower = 0;
  // Starts below the centre row 256. The mark at (0, 0) is accepted but adds nothing here, as its
  // mirror would be (512, 512).
  for (int y = 257; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) lower += m[y * kSide + x] != 0;
  EXPECT_EQ(lower, 0);
}

TEST_F(PeakDetection, ThresholdFollowsAcceptance) {
  struct Case {
    float acceptance;
    int32_t limit;  // 16-bit level that must be exceeded
  };
  // The limit is threshold / 255 * 32768, rounded down. Acceptance 50 gives 191.25 and so 24576;
  // acceptance 33 gives 212.925 and so 27361. A sample equal to the limit stays unmarked, while
  // one level more is marked.
  for (const Case& c : {Case{0, 32768}, Case{50, 24576}, Case{100, 16384}, Case{33, 27361}}) {
    SCOPED_TRACE(c.acceptance);
    const float threshold = 255.0f - 1.275f * c.acceptance;
    const BufferId spec = Spectrum(0);
    Spec(spec)[50 * kSide + 60] = uint16_t(c.limit);
    // With acceptance 0 the limit is already the top level 32768, so no second sample is set and
    // the check below expects its position to stay 0.
    if (c.limit < 32768) Spec(spec)[60 * kSide + 200] = uint16_t(c.limit + 1);
    const BufferId mask = Make("mask", kSide, kSide, 1);
    ASSERT_EQ(DetectPatternPeaks(spec, threshold, 8, 1, mask), 0);
    EXPECT_EQ(Bytes(mask)[50 * kSide + 60], 0);
    EXPECT_EQ(Bytes(mask)[60 * kSide + 200] != 0, c.limit < 32768);
    FreeBuffer(mask);
    FreeBuffer(spec);
  }
  // Acceptance 0 on a saturated spectrum: nothing exceeds 32768.
  const BufferId spec = Spectrum(32768);
  const BufferId mask = Make("mask", kSide, kSide, 1);
  ASSERT_EQ(DetectPatternPeaks(spec, 255, 8, 6, mask), 0);
  EXPECT_EQ(Removed(mask), 0);
}

TEST_F(PeakDetection, ProtectedDiscAndZeroFrequency) {
  struct Case {
    float protection;
    float r0;
  };
  // Acceptance 100 on a neutral spectrum marks everything outside the disc.
  for (const Case& c : {Case{8, 32}, Case{1, 256}, Case{127.9f, 256 / 127.9f}}) {
    SCOPED_TRACE(c.protection);
    const BufferId spec = Spectrum();
    const BufferId mask = Make("mask", kSide, kSide, 1);
    // Fail the softening (the fourth allocation) to see the mask just before it.
    FailNthAllocation(4);
    // One allocation for detection and two for dilation succeed first. The call reports -108, yet
    // the dilated marks remain in the mask and can be inspected.
    ASSERT_EQ(DetectPatternPeaks(spec, 127.5f, c.protection, 3, mask), -108);
    FailNthAllocation(0);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const double d2 = double(x - kCentre) * (x - kCentre) + double(y - kCentre) * (y - kCentre);
        const uint8_t v = Bytes(mask)[y * kSide + x];
        // Dilation by 3 must not reach into the disc. The ring from r0 to r0 + 3 is left
        // unchecked: with protection 8, distances below 32 must be 0 and those from 35 on must be
        // 255.
        if (d2 < double(c.r0) * c.r0) {
          ASSERT_EQ(v, 0) << x << "," << y;
        } else if (d2 >= double(c.r0 + 3) * (c.r0 + 3)) {
          ASSERT_EQ(v, 255) << x << "," << y;  // the dilation fills even column 0 of the lower half
        }
      }
    ASSERT_EQ(DetectPatternPeaks(spec, 127.5f, c.protection, 3, mask), 0);
    EXPECT_EQ(Bytes(mask)[kCentre * kSide + kCentre], 0);
    if (c.protection == 1) {
      EXPECT_EQ(Bytes(mask)[10 * kSide + kCentre], 0);  // inside the inscribed disc
      EXPECT_EQ(Bytes(mask)[0], 255);                   // a corner
    } else {
      // 60 pixels from the centre is well past the protected radius, 32 or about 2 here, so the
      // softened edge no longer lowers the value.
      EXPECT_EQ(Bytes(mask)[kCentre * kSide + kCentre + 60], 255);
    }
    FreeBuffer(mask);
    FreeBuffer(spec);
  }
}

TEST_F(PeakDetection, BuildNotchMaskLimitsProtectionAndEnlarges) {
  const BufferId spec = Spectrum();
  const BufferId small128 = Make("mask", kSide, kSide, 1);
  const BufferId small1279 = Make("mask", kSide, kSide, 1);
  const BufferId large = Make("BigMASKgray8", 2048, 2048, 1);
  // A protection of 128 is limited to 127.9, so both calls must give identical masks. An id of 0
  // for either mask means that it is not wanted.
  ASSERT_EQ(BuildNotchMask(spec, 127.5f, 128, 1, small128, 0), 0);
  ASSERT_EQ(BuildNotchMask(spec, 127.5f, 127.9f, 1, small1279, large), 0);
  EXPECT_EQ(Snapshot(small128), Snapshot(small1279));
  // The large mask's every fourth pixel is the small mask's.
  for (int i = 0; i < kSide; i += 3)
    for (int j = 0; j < kSide; j += 5)
      ASSERT_EQ(Bytes(large)[size_t(4 * i) * 2048 + 4 * j], Bytes(small1279)[i * kSide + j]);

  // Without a small mask the builder uses and frees a 512 x 512 one of its own.
  const int32_t buffers = LiveBufferCount();
  const long live = LiveBlocks();
  // Clearing ensures that the samples compared below come from the second build, not the first.
  ClearBuffer(large);
  ASSERT_EQ(BuildNotchMask(spec, 127.5f, 127.9f, 1, 0, large), 0);
  EXPECT_EQ(LiveBufferCount(), buffers);
  EXPECT_EQ(LiveBlocks(), live);
  for (int i = 0; i < kSide; i += 7)
    for (int j = 0; j < kSide; j += 3)
      ASSERT_EQ(Bytes(large)[size_t(4 * i) * 2048 + 4 * j], Bytes(small1279)[i * kSide + j]);
}

TEST_F(PeakDetection, EnlargementInterpolatesBilinearly) {
  // The count of nonzero pixels below depends on a new buffer starting out as zeros.
  const BufferId small = Make("mask", kSide, kSide, 1);
  Bytes(small)[100 * kSide + 200] = 255;
  Bytes(small)[511 * kSide + 511] = 255;  // the last row and column repeat outwards
  const BufferId large = Make("large", 1024, 1024, 1);
  // The scale is 2, so small (200, 100) lands on (400, 200). Direct neighbours lie halfway to a 0
  // and get 127.5, cut to 127; diagonal ones get 63.75, cut to 63.
  ASSERT_EQ(EnlargeNotchMask(small, large), 0);
  auto at = [&](int x, int y) { return int(Bytes(large)[size_t(y) * 1024 + x]); };
  int nonzero = 0;
  for (int i = 0; i < 1024 * 1024; ++i) nonzero += Bytes(large)[i] != 0;
  EXPECT_EQ(at(400, 200), 255);
  for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
    EXPECT_EQ(at(400 + dx, 200 + dy), 127);
  for (auto [dx, dy] : {std::pair{1, 1}, {-1, 1}, {1, -1}, {-1, -1}})
    EXPECT_EQ(at(400 + dx, 200 + dy), 63);
  for (auto [x, y] : {std::pair{1022, 1022}, {1023, 1022}, {1022, 1023}, {1023, 1023}})
    EXPECT_EQ(at(x, y), 255);
  EXPECT_EQ(at(1021, 1022), 127);
  EXPECT_EQ(at(1021, 1021), 63);
  // Each source pixel spreads over a 3 x 3 block. The one at the corner fills 1021 to 1023 on both
  // axes, because 1023 repeats the last sample instead of fading.
  EXPECT_EQ(nonzero, 9 + 9);

  // A large mask of 512 or less receives a plain copy cut to its size.
  Bytes(small)[3 * kSide + 300] = 77;
  for (int side : {512, 300}) {
    const BufferId copy = Make("copy", side, side, 1);
    ASSERT_EQ(EnlargeNotchMask(small, copy), 0);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x)
        ASSERT_EQ(Bytes(copy)[y * side + x], Bytes(small)[y * kSide + x]) << x << "," << y;
  }
}

TEST_F(PeakDetection, AllocationFailureInTurn) {
  const BufferId spec = Spectrum();
  Spec(spec)[100 * kSide + 300] = 30000;
  const BufferId mask = Make("mask", kSide, kSide, 1);
  const BufferId large = Make("large", 1024, 1024, 1);
  const std::vector<uint8_t> emptyMask = Snapshot(mask);
  // Fails the first allocation, then the second, and so on, until a run finishes before reaching
  // the armed one. Comparing live blocks and buffers around each run shows that an early exit
  // releases what it took.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    // A failed run can leave marks behind, so each round starts from an empty mask.
    ClearBuffer(mask);
    const long live = LiveBlocks();
    const int32_t buffers = LiveBufferCount();
    FailNthAllocation(n);
    const long before = AllocationAttempts();
    const int32_t status = DetectPatternPeaks(spec, 200, 8, 6, mask);
    const bool reached = AllocationAttempts() - before >= n;
    FailNthAllocation(0);
    EXPECT_EQ(LiveBlocks(), live);
    EXPECT_EQ(LiveBufferCount(), buffers);
    if (!reached) {
      EXPECT_EQ(status, 0);
      break;
    }
    EXPECT_EQ(status, -108);
    if (n == 1) {
      EXPECT_EQ(Snapshot(mask), emptyMask);  // before any mark was written
    }
    // Bounds the loop in case the allocation count never falls below n.
    ASSERT_LT(n, 10);
  }
  // Every shortage in the builder (its own mask, the detection's and shaping's rows, the
  // enlargement's rows) is reported, and the large mask is never written with a partial mask.
  ClearBuffer(large);
  const std::vector<uint8_t> emptyLarge = Snapshot(large);
  long attempts = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    const long live = LiveBlocks();
    const int32_t buffers = LiveBufferCount();
    FailNthAllocation(n);
    const long before = AllocationAttempts();
    const int32_t status = BuildNotchMask(spec, 200, 8, 6, 0, large);
    const bool reached = AllocationAttempts() - before >= n;
    FailNthAllocation(0);
    EXPECT_EQ(LiveBlocks(), live);
    EXPECT_EQ(LiveBufferCount(), buffers);
    if (!reached) {
      EXPECT_EQ(status, 0);
      // The run that succeeds never reached allocation n, so the builder made n - 1 of them:
      // success at n = 7 means 6.
      attempts = n - 1;
      break;
    }
    EXPECT_EQ(status, -108);
    ASSERT_EQ(Snapshot(large), emptyLarge);
    ASSERT_LT(n, 10);
  }
  EXPECT_EQ(attempts, 6);  // own mask, detection rows, dilation rows and map, softening, enlargement
  EXPECT_NE(Snapshot(large), emptyLarge);
}

TEST_F(PeakDetection, EnhanceWithoutWorkRowsSaysSoAndLeavesTheBuffer) {
  for (int bpp : {1, 2, 3, 6}) {
    SCOPED_TRACE(bpp);
    const BufferId id = Make("spectrum", 40, 30, bpp);
    // Adding i >> 4 keeps the bytes from repeating with a period of 256.
    for (int i = 0; i < 40 * 30 * bpp; ++i) Bytes(id)[i] = uint8_t(i * 13 + (i >> 4));
    const std::vector<uint8_t> before = Snapshot(id);
    const long live = LiveBlocks();
    FailNthAllocation(1);
    // The enhancement works in place, so it must obtain its rows before the first write for the
    // buffer to survive a shortage unchanged.
    EXPECT_EQ(EnhanceSpectrumPeaks(id, peakKernel), -108);
    FailNthAllocation(0);
    EXPECT_EQ(LiveBlocks(), live);
    EXPECT_EQ(Snapshot(id), before);
    EXPECT_EQ(EnhanceSpectrumPeaks(id, peakKernel), 0);
    // Shows that this content does change when the enhancement runs, so the equality check after
    // the failure is meaningful.
    EXPECT_NE(Snapshot(id), before);
    FreeBuffer(id);
  }
}

}  // namespace
