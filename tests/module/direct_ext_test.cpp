// The embedder's extensions of the direct-call interface: status texts, rows that lie apart,
// and the opt-in reset of the rejection latch.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "buffers/buffer_store.h"
#include "module/direct_call.h"
#include "platform/memory.h"
#include "run/params.h"
#include "run/picinfo.h"
#include "quellix/direct_api.h"
#include "quellix/quellix_ext.h"
#include "quellix/quellix_last_values.h"
#include "test_support.h"

namespace {

class DirectExt : public ::testing::Test {
 public:
  void SetUp() override {
    folder_.emplace("quellix-direct-ext");
    ASSERT_TRUE(folder_->made());
    ClearPreferences();
    requestRejected = false;
    ASSERT_EQ(TLAPI_CreateInstance(&inst_), 0);
  }
  void TearDown() override {
    TLAPI_FreeInstance(&inst_);
    ClearPreferences();
    requestRejected = false;
    folder_.reset();
  }
  // Every call starts from the same values, so two calls over the same pixels must agree.
  void SetValues() { std::strcpy(inst_.paramText, "<long>epsT,95\r\n<doub>NoRd,3\r\n<doub>LFct,10\r\n"); }

  TLAPI_Instance inst_{};
  std::optional<PrivateTempFolder> folder_;
};

TLAPI_Image Image(int32_t w, int32_t h, int32_t format, void* pixels) {
  TLAPI_Image im{};
  im.width = w;
  im.height = h;
  im.format = format;
  im.pixels = pixels;
  return im;
}

// A picture with a strong checker and a ramp, as bytes; 16-bit samples stay within the
// half range so that every format takes them.
std::vector<uint8_t> Picture(int w, int h, int32_t format) {
  const int bpp = format < 0 ? -format : format;
  const bool wide = bpp == 2 || bpp == 6;
  const int channels = bpp / (wide ? 2 : 1);
  std::vector<uint8_t> px(size_t(w) * h * bpp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        const int v = 50 + (x + 2 * y + 40 * c) % 100 + (((x + y) / 2) % 2) * 60;
        const size_t i = (size_t(y) * w + x) * channels + c;
        if (wide) {
          const uint16_t s = uint16_t(v * 128 + (x * 7 + y) % 128);
          std::memcpy(&px[i * 2], &s, 2);
        } else {
          px[i] = uint8_t(v);
        }
      }
  return px;
}

// `packed` rows laid `stride` bytes apart, the gaps filled with a pattern no filter writes.
std::vector<uint8_t> Spread(const std::vector<uint8_t>& packed, size_t rowBytes, int h, size_t stride) {
  std::vector<uint8_t> out(stride * size_t(h));
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(0xA5 ^ (i * 31));
  for (int y = 0; y < h; ++y) std::memcpy(&out[y * stride], &packed[y * rowBytes], rowBytes);
  return out;
}

TEST(StatusText, EveryStatusHasItsOwnTextAndOthersAreUnknown) {
  const int32_t known[] = {TLAPI_OK,     QUELLIX_NO_LAST_VALUES, TLAPI_BAD_REQUEST, -36, -43, -50,
                           TLAPI_NO_MEMORY, TLAPI_CANCELLED};
  const std::string unknown = QuellixStatusText(12345);
  std::set<std::string> seen;
  for (int32_t s : known) {
    const char* t = QuellixStatusText(s);
    ASSERT_NE(t, nullptr) << s;
    EXPECT_GT(std::strlen(t), 4u) << s;
    EXPECT_NE(t, unknown) << s;
    EXPECT_TRUE(seen.insert(t).second) << s << " shares its text: " << t;
  }
  for (int32_t s : {3, -1, -30, 1000, INT32_MIN, INT32_MAX}) {
    ASSERT_NE(QuellixStatusText(s), nullptr) << s;
    EXPECT_EQ(QuellixStatusText(s), unknown) << s;
  }
  EXPECT_EQ(QuellixStatusText(TLAPI_OK), QuellixStatusText(TLAPI_OK)) << "static, not rebuilt per call";
}

// Rows apart give the bytes packed rows give, for every format, and not one byte between rows
// is written. The odd gap also leaves 16-bit rows unaligned.
TEST_F(DirectExt, StridedRowsFilterAsPackedRowsAndLeaveTheGapsAlone) {
  const int w = 37, h = 21;
  for (int32_t format : {1, 3, 2, 6, -2, -6}) {
    const size_t rowBytes = size_t(w) * size_t(format < 0 ? -format : format);
    const std::vector<uint8_t> original = Picture(w, h, format);
    std::vector<uint8_t> packed = original;
    TLAPI_Image im = Image(w, h, format, packed.data());
    SetValues();
    ASSERT_EQ(TLAPI_Process(&inst_, &im, nullptr), 0) << format;
    ASSERT_NE(packed, original) << format << ": the picture must give the filter work";

    for (size_t stride : {rowBytes, rowBytes + 13}) {
      const std::vector<uint8_t> before = Spread(original, rowBytes, h, stride);
      std::vector<uint8_t> spread = before;
      TLAPI_Image sm = Image(w, h, format, spread.data());
      SetValues();
      ASSERT_EQ(QuellixProcessStrided(&inst_, &sm, int64_t(stride), nullptr), 0) << format;
      for (int y = 0; y < h; ++y) {
        EXPECT_EQ(std::memcmp(&spread[y * stride], &packed[y * rowBytes], rowBytes), 0)
            << "format " << format << " stride " << stride << " row " << y;
        for (size_t g = y * stride + rowBytes; g < (y + 1) * stride; ++g)
          ASSERT_EQ(spread[g], before[g]) << "format " << format << ": gap byte " << g << " written";
      }
      EXPECT_EQ(LiveBufferCount(), 0);
    }
  }
}

// A region of a larger picture, filtered where it lies, equals the same region cut out and
// filtered alone; the rest of the picture is as it was.
TEST_F(DirectExt, RegionOfALargerPictureFiltersInPlaceAsItsCroppedCopy) {
  const int W = 61, H = 47, x0 = 9, y0 = 5, w = 40, h = 33;
  for (int32_t format : {3, 6}) {
    const int bpp = format;
    const std::vector<uint8_t> picture = Picture(W, H, format);
    const size_t stride = size_t(W) * bpp, rowBytes = size_t(w) * bpp;
    std::vector<uint8_t> crop(rowBytes * h);
    for (int y = 0; y < h; ++y)
      std::memcpy(&crop[y * rowBytes], &picture[(y0 + y) * stride + x0 * bpp], rowBytes);
    TLAPI_Image cm = Image(w, h, format, crop.data());
    SetValues();
    ASSERT_EQ(TLAPI_Process(&inst_, &cm, nullptr), 0);

    std::vector<uint8_t> inPlace = picture;
    TLAPI_Image rm = Image(w, h, format, &inPlace[y0 * stride + x0 * bpp]);
    SetValues();
    ASSERT_EQ(QuellixProcessStrided(&inst_, &rm, int64_t(stride), nullptr), 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W * bpp; ++x) {
        const size_t i = y * stride + x;
        const bool inside = y >= y0 && y < y0 + h && x >= x0 * bpp && x < (x0 + w) * bpp;
        const uint8_t want = inside ? crop[(y - y0) * rowBytes + (x - x0 * bpp)] : picture[i];
        ASSERT_EQ(inPlace[i], want) << "format " << format << " at byte " << x << " of row " << y
                                    << (inside ? " (region)" : " (outside)");
      }
  }
}

// Rows apart are copied into work memory first: a failure of that or any later allocation is
// reported with every byte, gaps included, as it was; no failure passes for a finished run.
TEST_F(DirectExt, FailedAllocationLeavesStridedRowsAndGapsAsTheyWere) {
  const int w = 24, h = 20;
  const size_t rowBytes = size_t(w) * 3, stride = rowBytes + 7;
  const std::vector<uint8_t> original = Spread(Picture(w, h, 3), rowBytes, h, stride);
  std::vector<uint8_t> px = original;
  TLAPI_Image im = Image(w, h, 3, px.data());
  SetValues();
  const long live = LiveBlocks();
  const long before = AllocationAttempts();
  ASSERT_EQ(QuellixProcessStrided(&inst_, &im, int64_t(stride), nullptr), 0);
  const long attempts = AllocationAttempts() - before;
  const std::vector<uint8_t> done = px;
  ASSERT_NE(done, original);
  int reported = 0;
  for (long n = 1; n <= attempts; ++n) {
    // The preference texts come first, all alike: one of them stands for the rest. The copy
    // and the work buffers follow; past them, every third of the run's own is enough.
    if ((n > 1 && n < kPrefStringCount) || (n > kPrefStringCount + 8 && n % 3 != 0)) continue;
    SCOPED_TRACE(testing::Message() << "allocation " << n << " of " << attempts);
    px = original;
    SetValues();
    FailNthAllocation(n);
    const int32_t status = QuellixProcessStrided(&inst_, &im, int64_t(stride), nullptr);
    FailNthAllocation(0);
    EXPECT_EQ(LiveBlocks(), live);
    EXPECT_EQ(LiveBufferCount(), 0);
    if (status == 0) {
      EXPECT_TRUE(px == done) << "a run that reports success is the full run";
    } else {
      ++reported;
      EXPECT_EQ(status, TLAPI_NO_MEMORY);
      EXPECT_TRUE(px == original) << "a failed run leaves every byte as it was";
    }
  }
  EXPECT_GT(reported, 0);
}

// Strides the memory cannot hold are refused before anything is read or written, and without
// the latch: the next good call is served.
TEST_F(DirectExt, BadStridesAreRefusedWithoutSettingTheLatch) {
  const int w = 16, h = 8;
  const std::vector<uint8_t> original = Picture(w, h, 3);
  const int64_t rowBytes = w * 3;
  const struct {
    const char* name;
    int64_t stride;
    uint8_t* pixels;  // null: the picture's own
  } bad[] = {
      {"zero", 0, nullptr},
      {"negative", -rowBytes, nullptr},
      {"overlapping rows", rowBytes - 1, nullptr},
      {"span past 64 bits", INT64_MAX / 2, nullptr},
      {"span past the address space", INT64_MAX / 8,
       reinterpret_cast<uint8_t*>(uintptr_t(UINTPTR_MAX) - uintptr_t(INT64_MAX / 2))},
  };
  for (const auto& b : bad) {
    std::vector<uint8_t> px = original;
    TLAPI_Image im = Image(w, h, 3, b.pixels ? b.pixels : px.data());
    SetValues();
    EXPECT_EQ(QuellixProcessStrided(&inst_, &im, b.stride, nullptr), TLAPI_BAD_REQUEST) << b.name;
    EXPECT_FALSE(requestRejected) << b.name;
    EXPECT_EQ(px, original) << b.name;
    EXPECT_EQ(LiveBufferCount(), 0) << b.name;
  }
  std::vector<uint8_t> px = original;
  TLAPI_Image im = Image(w, h, 3, px.data());
  SetValues();
  EXPECT_EQ(QuellixProcessStrided(&inst_, &im, rowBytes, nullptr), 0);
  EXPECT_EQ(QuellixProcessStrided(&inst_, nullptr, rowBytes, nullptr), TLAPI_BAD_REQUEST);
  EXPECT_FALSE(requestRejected);
}

// The latch holds as before until a host clears it, whichever call set it; clearing it is the
// only way back, and says whether there was anything to clear.
TEST_F(DirectExt, ClearingTheRejectionServesRequestsAgain) {
  std::vector<uint8_t> px = Picture(12, 10, 1);
  TLAPI_Image good = Image(12, 10, 1, px.data());
  TLAPI_Image bad = Image(0, 10, 1, px.data());
  EXPECT_EQ(QuellixClearRejection(), 0) << "nothing to clear";
  for (bool strided : {false, true}) {
    SCOPED_TRACE(strided ? "rejected by the strided call" : "rejected by TLAPI_Process");
    EXPECT_EQ(strided ? QuellixProcessStrided(&inst_, &bad, 12, nullptr) : TLAPI_Process(&inst_, &bad, nullptr),
              TLAPI_BAD_REQUEST);
    EXPECT_EQ(TLAPI_Process(&inst_, &good, nullptr), TLAPI_BAD_REQUEST);
    EXPECT_EQ(QuellixProcessStrided(&inst_, &good, 12, nullptr), TLAPI_BAD_REQUEST);
    EXPECT_EQ(TLAPI_Process(&inst_, &good, nullptr), TLAPI_BAD_REQUEST) << "the latch stays without a reset";
    EXPECT_EQ(QuellixClearRejection(), 1);
    EXPECT_EQ(TLAPI_Process(&inst_, &good, nullptr), 0);
    EXPECT_EQ(QuellixClearRejection(), 0);
  }
}

}  // namespace
