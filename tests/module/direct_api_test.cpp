// The direct-call interface: instances, parameter text, images in memory and frame files.
#include <gtest/gtest.h>

#include <optional>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "buffers/buffer_store.h"
#include "module/direct_call.h"
#include "run/params.h"
#include "run/picinfo.h"
#include "platform/memory.h"
#include "window/message_box.h"
#include "window/window.h"
#include "window/window_backend.h"
#include "window/window_headless.h"
#include "quellix/direct_api.h"
#include "quellix/quellix_analysis.h"
#include "quellix/quellix_ext.h"
#include "quellix/quellix_side_limit.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own preferences folder, a fresh instance and a module state as loaded.
class DirectCall : public ::testing::Test {
 public:
  void SetUp() override {
    folder_.emplace("quellix-direct");
    ASSERT_TRUE(folder_->made());
    dir_ = folder_->path().string();
    ClearPreferences();
    requestRejected = false;
    ASSERT_EQ(TLAPI_CreateInstance(&inst_), 0);
  }
  void TearDown() override {
    TLAPI_FreeInstance(&inst_);
    ClearPreferences();
    requestRejected = false;
    FailNthAllocation(0);
    folder_.reset();
  }
  void SetText(const char* text) {
    std::memset(inst_.paramText, 0, TLAPI_PARAM_TEXT_BYTES);
    std::strcpy(inst_.paramText, text);
  }
  static TLAPI_Image Image(int32_t w, int32_t h, int32_t format, void* pixels) {
    TLAPI_Image im{};
    im.width = w;
    im.height = h;
    im.format = format;
    im.pixels = pixels;
    return im;
  }
  fs::path Path(const char* name) const { return fs::path(dir_) / name; }
  TLAPI_Stream Stream(int32_t w, int32_t h, int32_t format, int32_t first, int32_t last,
                      int32_t dialogFrame = -1) const {
    TLAPI_Stream s{};
    s.width = w;
    s.height = h;
    s.format = format;
    s.firstFrame = first;
    s.lastFrame = last;
    s.dialogFrame = dialogFrame;
    std::strcpy(s.inputPath, Path("in.raw").string().c_str());
    std::strcpy(s.outputPath, Path("out.raw").string().c_str());
    return s;
  }

  TLAPI_Instance inst_{};
  std::optional<PrivateTempFolder> folder_;
  std::string dir_;
};

// A smooth picture with a strong periodic pattern on top, so a real run has work to do.
std::vector<uint8_t> Picture8(int w, int h, int channels, int seed = 0) {
  std::vector<uint8_t> px(size_t(w) * h * channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c)
        px[(size_t(y) * w + x) * channels + c] =
            uint8_t(60 + (x * 2 + y + seed * 17 + c * 30) % 120 + (((x + y) / 2) % 2) * 50);
  return px;
}

std::vector<uint16_t> Picture16(int w, int h, int channels, uint16_t top) {
  std::vector<uint16_t> px(size_t(w) * h * channels);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t((i * 2654435761u) % (size_t(top) + 1));
  return px;
}

// ---------------------------------------------------------------- instances and records

TEST_F(DirectCall, InstanceHoldsTextDescriptionAndCapacity) {
  EXPECT_EQ(inst_.paramTextCapacity, 4096u);
  ASSERT_NE(inst_.paramText, nullptr);
  for (int i = 0; i < TLAPI_PARAM_TEXT_BYTES; ++i) ASSERT_EQ(inst_.paramText[i], 0);
  EXPECT_STREQ(inst_.description,
               "Quellix\nRemoves repeating patterns in images. Can remove halftones, electrical "
               "noise, etc.");
  const long live = LiveBlocks();
  TLAPI_Instance other{};
  other.reserved = 77;
  ASSERT_EQ(TLAPI_CreateInstance(&other), 0);
  EXPECT_EQ(other.reserved, 77u) << "reserved is not written at creation";
  TLAPI_FreeInstance(&other);
  EXPECT_EQ(LiveBlocks(), live);
  EXPECT_EQ(other.paramText, nullptr);
  EXPECT_EQ(other.description, nullptr);
  EXPECT_EQ(other.reserved, 0u);
  EXPECT_EQ(other.paramTextCapacity, 0u);
  TLAPI_FreeInstance(nullptr);
}

// Each call says, before anything can raise a message box, whether a person is there to
// answer one; a call without a dialog must not inherit the previous call's answer.
TEST_F(DirectCall, EachCallSetsWhetherMessageBoxesMayBeWindows) {
  static WindowBackend visible = *HeadlessWindowBackend();  // a backend with a display
  SetWindowBackend(&visible);
  TLAPI_Image bad = Image(0, 0, 1, nullptr);
  int request = 0;
  SetDialogRequested(true);
  EXPECT_EQ(TLAPI_Process(&inst_, &bad, nullptr), TLAPI_BAD_REQUEST);
  EXPECT_FALSE(PersonCanAnswer());
  EXPECT_EQ(TLAPI_Process(&inst_, &bad, &request), TLAPI_BAD_REQUEST);
  EXPECT_TRUE(PersonCanAnswer());
  SetDialogRequested(false);
  UseHeadlessWindows();
}

TEST_F(DirectCall, CreateInstanceReportsShortMemory) {
  for (long n : {1L, 2L}) {
    const long live = LiveBlocks();
    TLAPI_Instance other{};
    FailNthAllocation(n);
    EXPECT_EQ(TLAPI_CreateInstance(&other), TLAPI_NO_MEMORY) << n;
    EXPECT_EQ(other.paramText, nullptr);
    EXPECT_EQ(other.description, nullptr);
    EXPECT_EQ(LiveBlocks(), live) << n;
  }
}

TEST(DirectApiLayout, RecordsHaveTheirExternalOffsets) {
  // The header checks these at compile time for C and C++; this keeps a run-time trace too.
  EXPECT_EQ(offsetof(TLAPI_Instance, paramTextCapacity), 20u);
  EXPECT_EQ(offsetof(TLAPI_Image, pixels), 16u);
  EXPECT_EQ(offsetof(TLAPI_Stream, outputPath), 1048u);
  EXPECT_EQ(sizeof(TLAPI_Stream), 2072u);
}

// ---------------------------------------------------------------- parameter text

ParamRecord Seeded(int32_t a, float r, float p) {
  ParamRecord rec{};
  AddLongParam(&rec, kKeyAcceptance, 0, 100, a);
  AddDoubleParam(&rec, kKeyNotchRadius, 1.0f, 16.0f, r);
  AddDoubleParam(&rec, kKeyProtection, 1.0f, 128.0f, p);
  return rec;
}

struct TextCase {
  const char* name;
  const char* text;
  int32_t wantA;
  float wantR, wantP;
};

class ParamTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ParamTextTest, ReadsKnownKeysInRange) {
  ParamRecord rec = Seeded(50, 5.0f, 10.0f);
  EXPECT_EQ(ParseParamText(&rec, GetParam().text), 0);
  EXPECT_EQ(rec.entries[0].l.value, GetParam().wantA);
  EXPECT_EQ(rec.entries[1].d.value, GetParam().wantR);
  EXPECT_EQ(rec.entries[2].d.value, GetParam().wantP);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParamTextTest,
    ::testing::Values(
        TextCase{"CrLf", "<long>epsT,75\r\n<doub>NoRd,4\r\n<doub>LFct,12.5\r\n", 75, 4.0f, 12.5f},
        TextCase{"CrOnlyNoFinalBreak", "<long>epsT,75\r<doub>NoRd,4\r<doub>LFct,12.5", 75, 4, 12.5f},
        TextCase{"AnyOrder", "<doub>LFct,20\r\n<long>epsT,1\r\n<doub>NoRd,16\r\n", 1, 16, 20},
        TextCase{"OutOfRangeIgnored", "<long>epsT,150\r\n<doub>NoRd,0.5\r\n<doub>LFct,129\r\n", 50, 5, 10},
        TextCase{"Bounds", "<long>epsT,0\r\n<doub>NoRd,1\r\n<doub>LFct,128\r\n", 0, 1, 128},
        TextCase{"FourthLineNotRead", "<long>epsT,10\r\n<long>epsT,11\r\n<long>epsT,12\r\n<long>epsT,13\r\n", 12, 5, 10},
        TextCase{"EmptyLinesStillCount", "\r\n\r\n\r\n<long>epsT,13\r\n", 50, 5, 10},
        TextCase{"TagAndSeparatorNotExamined", "xxxxxxepsT;42\r\n", 42, 5, 10},
        TextCase{"ControlCharactersDropped", "<lo\tng>ep\x01sT,3\x02" "3\r\n", 33, 5, 10},
        TextCase{"LeadingBlanksAndTrailingJunk", "<long>epsT,  44abc\r\n<doub>NoRd, 2.5x\r\n", 44, 2.5f, 10},
        TextCase{"NoDigitsReadAsZero", "<long>epsT,abc\r\n", 0, 5, 10},
        TextCase{"ExponentAndSign", "<doub>NoRd,+1.5e1\r\n<long>epsT,+7\r\n", 7, 15, 10},
        TextCase{"TwoSignsAreNoNumber", "<long>epsT,+-5\r\n<doub>NoRd,+-2\r\n<doub>LFct,-+3\r\n", 0, 5, 10},
        TextCase{"HugeNumbersIgnored", "<long>epsT,99999999999999999999\r\n<doub>NoRd,1e999\r\n<doub>LFct,nan\r\n", 50, 5, 10},
        TextCase{"ShortLinesChangeNothing", "<long>epsT\r\n<long>eps\r\n\r\n", 50, 5, 10},
        TextCase{"UnknownKeyIgnored", "<long>Zzzz,1\r\n<long>epsT,9\r\n", 9, 5, 10},
        TextCase{"Empty", "", 50, 5, 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParamTextFormat, WritesEntriesInRecordOrderWithCrLf) {
  char text[TLAPI_PARAM_TEXT_BYTES];
  std::memset(text, 'z', sizeof text);
  ParamRecord rec = Seeded(75, 4.0f, 12.5f);
  FormatParamText(&rec, text);
  EXPECT_STREQ(text, "<long>epsT,75\r\n<doub>NoRd,4.000000\r\n<doub>LFct,12.500000\r\n");
  EXPECT_EQ(text[TLAPI_PARAM_TEXT_BYTES - 1], 0) << "the rest is emptied";

  ParamRecord zeros = Seeded(0, 0, 0);
  FormatParamText(&zeros, text);
  EXPECT_STREQ(text, "<long>epsT,0\r\n<doub>NoRd,0.000000\r\n<doub>LFct,0.000000\r\n");

  ParamRecord odd = Seeded(-3, 1.0f / 3.0f, 127.9999f);
  FormatParamText(&odd, text);
  EXPECT_STREQ(text, "<long>epsT,-3\r\n<doub>NoRd,0.333333\r\n<doub>LFct,127.999901\r\n");

  FormatParamText(&rec, nullptr);  // left alone
  EXPECT_EQ(ParseParamText(&rec, nullptr), -43);
  ParamRecord empty{};
  EXPECT_EQ(ParseParamText(&empty, "<long>epsT,1"), 0);
}

TEST(ParamTextFormat, FormattedTextReadsBackToTheSameValues) {
  char text[TLAPI_PARAM_TEXT_BYTES];
  ParamRecord rec = Seeded(33, 7.25f, 99.5f);
  FormatParamText(&rec, text);
  ParamRecord back = Seeded(0, 1, 1);
  ParseParamText(&back, text);
  EXPECT_EQ(back.entries[0].l.value, 33);
  EXPECT_EQ(back.entries[1].d.value, 7.25f);
  EXPECT_EQ(back.entries[2].d.value, 99.5f);
}

// ---------------------------------------------------------------- 16-bit scaling

TEST(SampleScaling, FullRangeMapsOntoTheModuleRangeAndBackByRounding) {
  // Reference values from numpy float32: trunc(s * 0.5000076) and trunc(t * 1.9999695 + 0.5).
  const struct {
    uint16_t s, in, out;
  } cases[] = {{0, 0, 0},         {1, 0, 0},         {2, 1, 2},          {3, 1, 2},
               {99, 49, 98},      {100, 50, 100},    {101, 50, 100},     {255, 127, 254},
               {256, 128, 256},   {1000, 500, 1000}, {32767, 16383, 32766}, {32768, 16384, 32768},
               {65533, 32767, 65533}, {65534, 32767, 65533}, {65535, 32768, 65535}};
  for (const auto& c : cases) {
    EXPECT_EQ(ScaleSampleIn(c.s), c.in) << c.s;
    EXPECT_EQ(ScaleSampleOut(ScaleSampleIn(c.s)), c.out) << c.s;
  }
  for (uint32_t s = 0; s <= 65535; ++s) {
    ASSERT_LE(ScaleSampleIn(uint16_t(s)), 32768) << s;
    const int back = ScaleSampleOut(ScaleSampleIn(uint16_t(s)));
    ASSERT_LE(back, int(s)) << s;
    ASSERT_GE(back, int(s) - 2) << s;
  }
  EXPECT_EQ(ScaleSampleOut(65535), 65535) << "values beyond the module range saturate";
}

// ---------------------------------------------------------------- images

// The text written back holds the values the run used, also when they were the defaults.
TEST_F(DirectCall, FirstCallWithEmptyTextReportsTheDefaultsItUsedAndSavesPreferences) {
  auto px = Picture8(24, 16, 1);
  TLAPI_Image im = Image(24, 16, TLAPI_GRAY8, px.data());
  const long live = LiveBlocks();
  EXPECT_EQ(TLAPI_Process(&inst_, &im, nullptr), 0);
  EXPECT_STREQ(inst_.paramText, "<long>epsT,60\r\n<doub>NoRd,6.000000\r\n<doub>LFct,8.000000\r\n");
  EXPECT_EQ(fs::file_size(Path("Plug-In Preferences.xyz")), kPrefsFileBytes);
  EXPECT_EQ(GetPrefFloat(kPrefUnitCode), 6.0f);
  EXPECT_EQ(LiveBlocks(), live);
  EXPECT_EQ(LiveBufferCount(), 0);
  EXPECT_FALSE(gPicInfo.hostrun);
  ASSERT_NE(gPicInfo.filterrecord, nullptr);
  // A copy: the record is packed, and a check takes its argument by reference.
  const auto* platform = static_cast<const PlatformData*>(gPicInfo.filterrecord->platformData);
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(platform->hwnd, 0);
}

TEST_F(DirectCall, TextValuesAreTakenAndReportedBack) {
  SetText("<long>epsT,75\r\n<doub>NoRd,4\r\n<doub>LFct,12.5\r\n");
  auto px = Picture8(24, 16, 3);
  TLAPI_Image im = Image(24, 16, TLAPI_RGB8, px.data());
  EXPECT_EQ(TLAPI_Process(&inst_, &im, nullptr), 0);
  EXPECT_STREQ(inst_.paramText, "<long>epsT,75\r\n<doub>NoRd,4.000000\r\n<doub>LFct,12.500000\r\n");
  SetText("<long>epsT,150\r\n");
  EXPECT_EQ(TLAPI_Process(&inst_, &im, nullptr), 0);
  EXPECT_STREQ(inst_.paramText, "<long>epsT,60\r\n<doub>NoRd,6.000000\r\n<doub>LFct,8.000000\r\n")
      << "out of range: the value held before, here the seed, so the defaults ran";
}

TEST_F(DirectCall, RejectedImageRejectsEveryLaterRequest) {
  auto px = Picture8(8, 8, 1);
  const struct {
    const char* name;
    int32_t w, h, format;
    bool pixels;
  } bad[] = {{"ZeroWidth", 0, 8, 1, true}, {"NegativeHeight", 8, -1, 1, true},
             {"Format4", 8, 8, 4, true},   {"Format-1", 8, 8, -1, true},
             {"Format0", 8, 8, 0, true},   {"NullPixels", 8, 8, 1, false}};
  for (const auto& b : bad) {
    requestRejected = false;
    TLAPI_Image im = Image(b.w, b.h, b.format, b.pixels ? px.data() : nullptr);
    EXPECT_EQ(TLAPI_Process(&inst_, &im, nullptr), TLAPI_BAD_REQUEST) << b.name;
    EXPECT_TRUE(requestRejected) << b.name;
    TLAPI_Image good = Image(8, 8, 1, px.data());
    EXPECT_EQ(TLAPI_Process(&inst_, &good, nullptr), TLAPI_BAD_REQUEST) << b.name;
    EXPECT_EQ(LiveBufferCount(), 0);
  }
  requestRejected = false;
  EXPECT_EQ(TLAPI_Process(nullptr, nullptr, nullptr), TLAPI_BAD_REQUEST);
  EXPECT_EQ(TLAPI_Process(&inst_, nullptr, nullptr), TLAPI_BAD_REQUEST);
  EXPECT_FALSE(requestRejected) << "no image to reject";
}

TEST_F(DirectCall, FullRangeSixteenBitIsTheHalfRangeRunScaledBack) {
  // The same picture through format 6 and, pre-scaled, through format -6 must agree after
  // the way back: the scaling is the only difference between the two paths.
  for (int32_t format : {TLAPI_GRAY16, TLAPI_RGB16}) {
    const int ch = format / 2;
    auto full = Picture16(20, 12, ch, 65535);
    std::vector<uint16_t> half(full.size());
    for (size_t i = 0; i < full.size(); ++i) half[i] = ScaleSampleIn(full[i]);
    TLAPI_Image a = Image(20, 12, format, full.data());
    TLAPI_Image b = Image(20, 12, -format, half.data());
    ASSERT_EQ(TLAPI_Process(&inst_, &a, nullptr), 0);
    ASSERT_EQ(TLAPI_Process(&inst_, &b, nullptr), 0);
    for (size_t i = 0; i < full.size(); ++i) {
      ASSERT_LE(half[i], 32768) << i;
      ASSERT_EQ(full[i], ScaleSampleOut(half[i])) << format << " at " << i;
    }
  }
}

TEST_F(DirectCall, CancelledDialogKeepsPixelsButRewritesTextAndPreferences) {
  // Until a dialog can be created, asking for one cancels the run.
  SetText("<long>epsT,75\r\n");
  for (int32_t format : {TLAPI_GRAY8, TLAPI_GRAY16}) {
    auto p8 = Picture8(16, 16, 1);
    auto p16 = Picture16(16, 16, 1, 65535);
    void* pixels = format == TLAPI_GRAY8 ? static_cast<void*>(p8.data()) : p16.data();
    const auto before8 = p8;
    const auto before16 = p16;
    TLAPI_Image im = Image(16, 16, format, pixels);
    int dialog = 0;
    fs::remove(Path("Plug-In Preferences.xyz"));
    EXPECT_EQ(TLAPI_Process(&inst_, &im, &dialog), TLAPI_CANCELLED);
    EXPECT_EQ(p8, before8);
    EXPECT_EQ(p16, before16) << "odd samples would lose a level through the scalings";
    EXPECT_STREQ(inst_.paramText, "<long>epsT,60\r\n<doub>NoRd,6.000000\r\n<doub>LFct,8.000000\r\n")
        << "without a protection value the defaults are what the run had";
    EXPECT_TRUE(fs::exists(Path("Plug-In Preferences.xyz")));
    EXPECT_EQ(LiveBufferCount(), 0);
  }
}

// Over the side limit nothing is read or allocated: the pixel block here is far smaller than
// the geometry claims, so a read of the caller's rows (or a size that wrapped) shows under ASan.
struct OversizeCase {
  const char* name;
  int32_t w, h, format;
};
const OversizeCase kOversize[] = {
    {"Gray8Wide", 7501, 2, TLAPI_GRAY8},
    {"Gray16Wide", 7501, 2, TLAPI_GRAY16},
    {"Rgb16Tall", 3, 7501, TLAPI_RGB16},
    {"HalfRgb16Wide", 7501, 1, TLAPI_RGB16_HALF},
    {"ProductWrapsIn64Bits", 2147426893, 1431693603, TLAPI_RGB16},
    {"ProductWrapsToZero", 1 << 30, 1 << 30, TLAPI_GRAY16_HALF},
};

TEST_F(DirectCall, TooLargeImageIsCancelledBeforeAnythingIsReadOrMade) {
  for (const OversizeCase& c : kOversize) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> px(64, 77);
    std::vector<std::string> shown;
    SetMessageBoxSink([&](const std::string&, const std::string& text) { shown.push_back(text); });
    SetText("<long>epsT,75\r\n");
    const long live = LiveBlocks();
    TLAPI_Image im = Image(c.w, c.h, c.format, px.data());
    EXPECT_EQ(TLAPI_Process(&inst_, &im, nullptr), TLAPI_CANCELLED);
    SetMessageBoxSink({});
    EXPECT_EQ(px, std::vector<uint8_t>(64, 77));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("7500x7500"), std::string::npos);
    EXPECT_STREQ(inst_.paramText, "<long>epsT,75\r\n") << "no run, nothing to report";
    EXPECT_EQ(LiveBlocks(), live);
    EXPECT_EQ(LiveBufferCount(), 0);
    EXPECT_FALSE(requestRejected);
  }
}

// The side limit: 7500 by default, raised by QuellixSetSideLimit for every later call, up to
// 16000; a limit outside 7500 … 16000 is refused and the one in force stays. An image is
// accepted when the transform size export gives its N; a refused one is refused by Process
// before anything is read (the pixel block is far smaller than the geometry claims).
TEST_F(DirectCall, SideLimitIsRaisedUpTo16000AndOnlyThere) {
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> limits;  // each limit asked for and its status
    int32_t w, h;
    int32_t transformSize;  // 0: over the limit
    const char* named;      // the limit the refusal names
  };
  const Case cases[] = {
      {"default refuses 7501", {}, 7501, 2, 0, "7500x7500"},
      {"default takes 7500", {}, 7500, 7500, 8192, nullptr},
      {"raised takes 7501", {{16000, 0}}, 7501, 2, 16384, nullptr},
      {"raised takes 16000", {{16000, 0}}, 16000, 16000, 16384, nullptr},
      {"raised refuses 16001", {{16000, 0}}, 3, 16001, 0, "16000x16000"},
      {"a limit between", {{9000, 0}}, 9001, 1, 0, "9000x9000"},
      {"7500 puts the first back", {{16000, 0}, {7500, 0}}, 7501, 1, 0, "7500x7500"},
      {"below 7500 refused", {{16000, 0}, {7499, 2}}, 16000, 1, 16384, nullptr},
      {"above 16000 refused", {{16001, 2}}, 7501, 1, 0, "7500x7500"},
      {"negative refused", {{12000, 0}, {-1, 2}}, 12001, 1, 0, "12000x12000"},
      {"zero refused", {{0, 2}, {INT32_MIN, 2}}, 7501, 1, 0, "7500x7500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [limit, status] : c.limits) EXPECT_EQ(QuellixSetSideLimit(limit), status) << limit;
    EXPECT_EQ(QuellixTransformSize(c.w, c.h), c.transformSize);
    if (c.named) {
      std::vector<uint8_t> px(64, 77);
      std::vector<std::string> shown;
      SetMessageBoxSink([&](const std::string&, const std::string& text) { shown.push_back(text); });
      TLAPI_Image im = Image(c.w, c.h, TLAPI_RGB16, px.data());
      const long live = LiveBlocks();
      EXPECT_EQ(TLAPI_Process(&inst_, &im, nullptr), TLAPI_CANCELLED);
      SetMessageBoxSink({});
      EXPECT_EQ(px, std::vector<uint8_t>(64, 77));
      EXPECT_EQ(LiveBlocks(), live);
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_NE(shown[0].find(c.named), std::string::npos) << shown[0];
    }
    ASSERT_EQ(QuellixSetSideLimit(7500), 0);
  }
}

// Runs one call with each of its allocations failed in turn, after a successful call that
// counts them and gives the result. A failed allocation must either be reported as short memory
// with the caller's pixels exactly as they were, or leave the call's result exactly as the
// successful call's; nothing may stay allocated either way. Only a preference text (which the
// module does not read) can be missed without harm: every other shortage is reported.
// `textsAlike`: the call's first allocations are the 48 texts, taken in one loop; only the
// first and the last of them are failed (the other 46 cost a whole run each).
void SweepAllocations(TLAPI_Instance* inst, int32_t format, bool textsAlike = false) {
  SCOPED_TRACE(testing::Message() << "format " << format);
  // A strong stripe pattern, so that a run that filters differs from one that does not; the
  // channels differ, so that one put in another's place shows.
  const int w = 48, h = 40, channels = std::abs(format) == 3 || std::abs(format) == 6 ? 3 : 1;
  const bool deep = std::abs(format) == 2 || std::abs(format) == 6;
  std::vector<uint8_t> p8(deep ? 0 : size_t(w) * h * channels);
  std::vector<uint16_t> p16(deep ? size_t(w) * h * channels : 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        const double v = 120 + 60 * std::cos(2 * 3.14159265358979 * (x + y + c) / 4.0) + x - 9 * c;
        const size_t i = (size_t(y) * w + x) * channels + c;
        if (deep)
          p16[i] = uint16_t(format < 0 ? v * 128 : v * 257 + (x & 1));
        else
          p8[i] = uint8_t(v);
      }
  const auto orig8 = p8;
  const auto orig16 = p16;
  TLAPI_Image im{};
  im.width = w;
  im.height = h;
  im.format = format;
  im.pixels = deep ? static_cast<void*>(p16.data()) : p8.data();
  const char* text = "<long>epsT,90\r\n<doub>NoRd,4\r\n<doub>LFct,8\r\n";
  std::strcpy(inst->paramText, text);

  const long live = LiveBlocks();
  const long before = AllocationAttempts();
  ASSERT_EQ(TLAPI_Process(inst, &im, nullptr), 0);
  const long attempts = AllocationAttempts() - before;
  const auto done8 = p8;
  const auto done16 = p16;
  ASSERT_TRUE(done8 != orig8 || done16 != orig16) << "the successful run must change the picture";

  int reported = 0, harmless = 0;
  for (long n = 1; n <= attempts; ++n) {
    if (textsAlike && n > 1 && n < kPrefStringCount) continue;
    SCOPED_TRACE(testing::Message() << "allocation " << n << " of " << attempts);
    p8 = orig8;
    p16 = orig16;
    std::strcpy(inst->paramText, text);
    FailNthAllocation(n);
    const int32_t status = TLAPI_Process(inst, &im, nullptr);
    FailNthAllocation(0);
    EXPECT_EQ(LiveBlocks(), live);
    EXPECT_EQ(LiveBufferCount(), 0);
    if (status == 0) {
      ++harmless;
      EXPECT_TRUE(p8 == done8 && p16 == done16) << "a run that reports success is the full run";
    } else {
      ++reported;
      EXPECT_EQ(status, TLAPI_NO_MEMORY);
      EXPECT_TRUE(p8 == orig8 && p16 == orig16) << "a failed run leaves the pixels as they were";
    }
  }
  EXPECT_EQ(harmless, textsAlike ? 2 : kPrefStringCount);
  EXPECT_GT(reported, 0);
  EXPECT_FALSE(requestRejected);
}

TEST_F(DirectCall, EveryFailedAllocationIsReportedWithPixelsUntouchedOrIsHarmless) {
  // The copying format: it allocates everything an in-place one does, and more.
  SweepAllocations(&inst_, TLAPI_GRAY16);
}

// A run that lost memory must not pass for a finished one, nor leave the caller's pixels part
// filtered: three channels processed in the caller's memory, where a failure in the last
// channel comes after the others are filtered. In place, the texts come first.
TEST_F(DirectCall, FailedAllocationNeverPassesForSuccess) {
  SweepAllocations(&inst_, TLAPI_RGB8, /*textsAlike=*/true);
}

TEST_F(DirectCall, HolderThatCannotBeHadEndsTheCallWithTheLoadedPreferencesKept) {
  // A previous session accepted 40, 3, 20.
  SetPrefFloat(kPrefLastAcceptance, 40);
  SetPrefFloat(kPrefLastNotchRadius, 3);
  SetPrefFloat(kPrefLastProtectRadius, 20);
  ASSERT_EQ(SavePreferences(), 0);
  ClearPreferences();
  SetText("<long>epsT,75\r\n");
  auto px = Picture8(16, 16, 1);
  const auto before = px;
  TLAPI_Image im = Image(16, 16, TLAPI_GRAY8, px.data());
  // In place, the call's first allocations are the 48 preference texts; the holder is next.
  const long live = LiveBlocks();
  FailNthAllocation(kPrefStringCount + 1);
  EXPECT_EQ(TLAPI_Process(&inst_, &im, nullptr), TLAPI_NO_MEMORY);
  FailNthAllocation(0);
  EXPECT_EQ(LiveBlocks(), live);
  EXPECT_EQ(px, before);
  EXPECT_STREQ(inst_.paramText, "<long>epsT,75\r\n") << "nothing recorded";
  EXPECT_EQ(GetPrefFloat(kPrefLastAcceptance), 40.0f) << "the next call still seeds from it";
  EXPECT_EQ(GetPrefFloat(kPrefLastProtectRadius), 20.0f);
}

// ---------------------------------------------------------------- frame files

std::vector<uint8_t> Frames(int w, int h, int count) {
  std::vector<uint8_t> all;
  for (int f = 0; f < count; ++f) {
    auto one = Picture8(w, h, 1, f + 1);
    all.insert(all.end(), one.begin(), one.end());
  }
  return all;
}

TEST_F(DirectCall, StreamWritesOnlyTheChosenFramesProcessed) {
  const int w = 16, h = 12, fb = w * h;
  const auto input = Frames(w, h, 5);
  WriteFileBytes(Path("in.raw"), input);
  SetText("<long>epsT,80\r\n<doub>NoRd,3\r\n<doub>LFct,4\r\n");
  TLAPI_Stream s = Stream(w, h, TLAPI_GRAY8, 2, 3);
  ASSERT_EQ(TLAPI_ProcessStream(&inst_, &s, nullptr), 0);
  const auto out = ReadFileBytes(Path("out.raw"));

  // Reference: the same frames through single calls of another instance.
  TLAPI_Instance ref{};
  ASSERT_EQ(TLAPI_CreateInstance(&ref), 0);
  std::strcpy(ref.paramText, "<long>epsT,80\r\n<doub>NoRd,3\r\n<doub>LFct,4\r\n");
  std::vector<uint8_t> want;
  for (int f : {2, 3}) {
    std::vector<uint8_t> frame(input.begin() + f * fb, input.begin() + (f + 1) * fb);
    TLAPI_Image im = Image(w, h, TLAPI_GRAY8, frame.data());
    ASSERT_EQ(TLAPI_Process(&ref, &im, nullptr), 0);
    want.insert(want.end(), frame.begin(), frame.end());
  }
  EXPECT_STREQ(inst_.paramText, ref.paramText);
  TLAPI_FreeInstance(&ref);
  EXPECT_EQ(out, want);
}

TEST_F(DirectCall, ShortFinalFrameIsProcessedWholeOverTheBlocksEarlierContents) {
  const int w = 16, h = 12, fb = w * h;
  auto input = Frames(w, h, 3);
  input.resize(2 * fb + fb / 3);
  WriteFileBytes(Path("in.raw"), input);
  TLAPI_Stream s = Stream(w, h, TLAPI_GRAY8, 0, 100);
  ASSERT_EQ(TLAPI_ProcessStream(&inst_, &s, nullptr), 0);
  const auto out = ReadFileBytes(Path("out.raw"));
  ASSERT_EQ(out.size(), size_t(3 * fb));

  TLAPI_Instance ref{};
  ASSERT_EQ(TLAPI_CreateInstance(&ref), 0);
  std::vector<uint8_t> block(fb, 0), want;
  for (int f = 0; f < 3; ++f) {
    const size_t n = std::min<size_t>(fb, input.size() - size_t(f) * fb);
    std::copy_n(input.begin() + f * fb, n, block.begin());
    TLAPI_Image im = Image(w, h, TLAPI_GRAY8, block.data());
    ASSERT_EQ(TLAPI_Process(&ref, &im, nullptr), 0);
    want.insert(want.end(), block.begin(), block.end());
  }
  TLAPI_FreeInstance(&ref);
  EXPECT_EQ(out, want);
}


// Names in the folder other than the given ones: a temporary left behind shows here.
std::vector<std::string> Leftovers(const fs::path& dir, std::initializer_list<const char*> known) {
  std::vector<std::string> extra;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    bool listed = name == "Plug-In Preferences.xyz";
    for (const char* k : known) listed = listed || name == k;
    if (!listed) extra.push_back(name);
  }
  return extra;
}

// Every stream that cannot deliver its frames leaves the output as it was, whatever sits at its
// name, and leaves no temporary beside it.
TEST_F(DirectCall, FailedStreamLeavesTheOldOutputWhole) {
  const int w = 16, h = 12;
  const std::vector<uint8_t> old(1000, 0x6b);
  const std::vector<uint8_t> input = Frames(w, h, 5);
  struct Case {
    const char* name;
    int32_t want;
    std::function<void(DirectCall&, TLAPI_Stream&)> prepare;
  };
  const Case cases[] = {
      {"InputAsOutput", TLAPI_BAD_REQUEST,
       [](DirectCall& t, TLAPI_Stream& s) { std::strcpy(s.outputPath, t.Path("in.raw").string().c_str()); }},
      {"OutputIsAHardLinkToTheInput", TLAPI_BAD_REQUEST,
       [](DirectCall& t, TLAPI_Stream&) {
         fs::remove(t.Path("out.raw"));
         fs::create_hard_link(t.Path("in.raw"), t.Path("out.raw"));
       }},
      {"OutputIsAFolder", TLAPI_BAD_REQUEST,
       [](DirectCall& t, TLAPI_Stream& s) { std::strcpy(s.outputPath, t.dir_.c_str()); }},
      {"MissingInput", TLAPI_BAD_REQUEST,
       [](DirectCall& t, TLAPI_Stream& s) { std::strcpy(s.inputPath, t.Path("missing.raw").string().c_str()); }},
#if defined(_WIN32)
      {"InputIsADevice", TLAPI_BAD_REQUEST, [](DirectCall&, TLAPI_Stream& s) { std::strcpy(s.inputPath, "NUL"); }},
      {"OutputIsADevice", TLAPI_BAD_REQUEST, [](DirectCall&, TLAPI_Stream& s) { std::strcpy(s.outputPath, "NUL"); }},
#endif
      {"ZeroWidth", TLAPI_BAD_REQUEST, [](DirectCall&, TLAPI_Stream& s) { s.width = 0; }},
      {"UnknownFormat", TLAPI_BAD_REQUEST, [](DirectCall&, TLAPI_Stream& s) { s.format = 5; }},
      {"LastBeforeFirst", TLAPI_BAD_REQUEST,
       [](DirectCall&, TLAPI_Stream& s) { s.firstFrame = 3, s.lastFrame = 2; }},
      {"AfterARejectedImage", TLAPI_BAD_REQUEST, [](DirectCall&, TLAPI_Stream&) { requestRejected = true; }},
      {"DialogCancelledOnTheSecondFrame", TLAPI_CANCELLED,
       [](DirectCall&, TLAPI_Stream& s) { s.dialogFrame = 1; }},
      {"OverTheSideLimit", TLAPI_CANCELLED, [](DirectCall&, TLAPI_Stream& s) { s.width = 7501; }},
      {"FrameSizeWrapsIn64Bits", TLAPI_CANCELLED,
       [](DirectCall&, TLAPI_Stream& s) { s.width = 2147426893, s.height = 1431693603, s.format = 6; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    requestRejected = false;
    fs::remove_all(Path("victim"));
    fs::remove_all(Path("fifo"));
    fs::remove_all(Path("out.raw"));
    WriteFileBytes(Path("in.raw"), input);
    WriteFileBytes(Path("out.raw"), old);
    TLAPI_Stream s = Stream(w, h, TLAPI_GRAY8, 0, 4);
    c.prepare(*this, s);
    SetMessageBoxSink([](const std::string&, const std::string&) {});
    int dialog = 0;
    EXPECT_EQ(TLAPI_ProcessStream(&inst_, &s, &dialog), c.want);
    SetMessageBoxSink({});
    const fs::path written = fs::is_symlink(Path("out.raw")) ? Path("victim") : Path("out.raw");
    if (fs::exists(Path("victim"))) {
      EXPECT_TRUE(fs::is_symlink(Path("out.raw")));
    }
    const bool sameFile = SameFileOrFolder(Path("in.raw"), written);
    EXPECT_EQ(ReadFileBytes(written), sameFile ? ReadFileBytes(Path("in.raw")) : old);
    if (fs::file_size(Path("in.raw")) != 0) {
      EXPECT_EQ(ReadFileBytes(Path("in.raw")), input);
    }
    EXPECT_EQ(Leftovers(dir_, {"in.raw", "out.raw", "victim", "fifo"}), std::vector<std::string>{});
    EXPECT_EQ(LiveBufferCount(), 0);
  }
  requestRejected = false;
  TLAPI_Stream s = Stream(w, h, TLAPI_GRAY8, 0, 1);
  EXPECT_EQ(TLAPI_ProcessStream(nullptr, &s, nullptr), TLAPI_BAD_REQUEST);
  EXPECT_EQ(TLAPI_ProcessStream(&inst_, nullptr, nullptr), TLAPI_BAD_REQUEST);
  std::memset(s.inputPath, 'a', sizeof s.inputPath);  // no terminating NUL
  EXPECT_EQ(TLAPI_ProcessStream(&inst_, &s, nullptr), TLAPI_BAD_REQUEST);
  s = Stream(w, h, TLAPI_GRAY8, 0, 1);
  std::strcpy(s.outputPath, Path("no folder/out.raw").string().c_str());
  EXPECT_EQ(TLAPI_ProcessStream(&inst_, &s, nullptr), TLAPI_BAD_REQUEST);
}

// A full disk (a file size limit here) fails the stream without harming the old output.
TEST_F(DirectCall, ShortWriteLeavesTheOldOutputWhole) {
  const int w = 16, h = 12;
  WriteFileBytes(Path("in.raw"), Frames(w, h, 5));
  const std::vector<uint8_t> old(300, 0x21);
  WriteFileBytes(Path("out.raw"), old);
  TLAPI_Stream s = Stream(w, h, TLAPI_GRAY8, 0, 4);
#if defined(_WIN32)
  // Windows: the old output held open by another program, so it cannot be replaced.
  std::optional<FileHeldOpen> holder(std::in_place, Path("out.raw"));
  ASSERT_TRUE(holder->held());
  const int32_t status = TLAPI_ProcessStream(&inst_, &s, nullptr);
  holder.reset();
#else
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 3 * w * h + 10;  // the fourth frame does not fit
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const int32_t status = TLAPI_ProcessStream(&inst_, &s, nullptr);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
#endif
  EXPECT_EQ(status, TLAPI_BAD_REQUEST);
  EXPECT_EQ(ReadFileBytes(Path("out.raw")), old);
  EXPECT_EQ(Leftovers(dir_, {"in.raw", "out.raw"}), std::vector<std::string>{});
}

// Frames first..last of `input` as single calls of a fresh instance make them.
std::vector<uint8_t> ProcessedAlone(const std::vector<uint8_t>& input, int w, int h, int first, int last) {
  const size_t fb = size_t(w) * h;
  TLAPI_Instance ref{};
  EXPECT_EQ(TLAPI_CreateInstance(&ref), 0);
  std::vector<uint8_t> want;
  for (int f = first; f <= last && size_t(f) * fb < input.size(); ++f) {
    std::vector<uint8_t> frame(input.begin() + f * fb, input.begin() + (f + 1) * fb);
    TLAPI_Image im = DirectCall::Image(w, h, TLAPI_GRAY8, frame.data());
    EXPECT_EQ(TLAPI_Process(&ref, &im, nullptr), 0);
    want.insert(want.end(), frame.begin(), frame.end());
  }
  TLAPI_FreeInstance(&ref);
  return want;
}

#if !defined(_WIN32)
// The other end of a FIFO, on its own thread, that never waits for ever: it opens without
// blocking, retrying while the module has not opened its end, and gives up once the call has
// returned. SIGPIPE is held back in it, so a module that left early fails its write only.
class FifoPeer {
 public:
  enum Side { kFeeds, kDrains };
  FifoPeer(std::string path, Side side, std::vector<uint8_t> bytes = {})
      : path_(std::move(path)), side_(side), bytes_(std::move(bytes)) {
    thread_ = std::thread([this] { Run(); });
  }
  // Call once the module's call returned: what was drained.
  std::vector<uint8_t> Finish() {
    callDone_ = true;
    thread_.join();
    return bytes_;
  }

 private:
  bool TimedOut() const { return std::chrono::steady_clock::now() > deadline_; }
  void Run() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    int fd = -1;
    if (side_ == kDrains) {
      fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // never waits
      if (fd < 0) return;
      // Until the module's end opened and closed again (POLLHUP), or the call is over.
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 20);
        uint8_t chunk[4096];
        const ssize_t got = ready > 0 ? ::read(fd, chunk, sizeof chunk) : 0;
        if (got > 0) bytes_.insert(bytes_.end(), chunk, chunk + got);
        if (got <= 0 && ((ready > 0 && (p.revents & POLLHUP)) || callDone_ || TimedOut())) break;
      }
    } else {
      const auto feed = bytes_;
      bytes_.clear();
      // ENXIO while the module has not opened its end for reading.
      while ((fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && !callDone_ && !TimedOut())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (fd < 0) return;
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      for (size_t at = 0; at < feed.size();) {
        const ssize_t w = ::write(fd, feed.data() + at, feed.size() - at);
        if (w <= 0) break;  // the module closed its end
        at += size_t(w);
      }
    }
    ::close(fd);
  }

  std::string path_;
  Side side_;
  std::vector<uint8_t> bytes_;
  std::atomic<bool> callDone_{false};
  const std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::thread thread_;
};
#endif

// What a caller names as a stream's ends is its to name: a FIFO or a device on either side, a
// link to be written through; only the input itself is refused as the output. An input with
// no frame from the first on gives an empty output and status 0.
TEST_F(DirectCall, StreamTakesTheSourcesAndSinksItIsGiven) {
  const int w = 16, h = 12;
  const std::vector<uint8_t> input = Frames(w, h, 5);
  const std::vector<uint8_t> old(1000, 0x6b);
  const std::vector<uint8_t> all = ProcessedAlone(input, w, h, 0, 4);
  const std::vector<uint8_t> none;
  struct Case {
    const char* name;
    int32_t want;
    std::function<void(DirectCall&, TLAPI_Stream&)> prepare;
    const std::vector<uint8_t>* output;  // what the output holds afterwards
    const char* writtenAt;               // where it is read: a file, "fifo-out" drained, or null
    bool feedFifo = false;               // the input comes through "fifo-in"
  };
  const std::vector<uint8_t> zeros = [&] {
    const std::vector<uint8_t> z(size_t(2) * w * h, 0);
    return ProcessedAlone(z, w, h, 0, 1);
  }();
  const Case cases[] = {
      {"EmptyInput", 0, [](DirectCall& t, TLAPI_Stream&) { WriteFileBytes(t.Path("in.raw"), {}); }, &none,
       "out.raw"},
      {"InputEndsBeforeTheFirstFrame", 0, [](DirectCall&, TLAPI_Stream& s) { s.firstFrame = 5, s.lastFrame = 9; },
       &none, "out.raw"},
      {"InputShorterThanOneFrameFromTheSecond", 0,
       [w, h, &input](DirectCall& t, TLAPI_Stream& s) {
         WriteFileBytes(t.Path("in.raw"), std::vector<uint8_t>(input.begin(), input.begin() + w * h / 2));
         s.firstFrame = 1;
       },
       &none, "out.raw"},
#if !defined(_WIN32)
      {"InputIsAFifo", 0,
       [](DirectCall& t, TLAPI_Stream& s) { std::strcpy(s.inputPath, t.Path("fifo-in").string().c_str()); }, &all,
       "out.raw", true},
      {"InputIsADevice", 0,
       [](DirectCall&, TLAPI_Stream& s) {
         std::strcpy(s.inputPath, "/dev/zero");
         s.lastFrame = 1;
       },
       &zeros, "out.raw"},
      {"OutputIsAFifo", 0,
       [](DirectCall& t, TLAPI_Stream& s) { std::strcpy(s.outputPath, t.Path("fifo-out").string().c_str()); }, &all,
       "fifo-out"},
      {"FifoToFifo", 0,
       [](DirectCall& t, TLAPI_Stream& s) {
         std::strcpy(s.inputPath, t.Path("fifo-in").string().c_str());
         std::strcpy(s.outputPath, t.Path("fifo-out").string().c_str());
       },
       &all, "fifo-out", true},
      {"OutputIsTheNullDevice", 0, [](DirectCall&, TLAPI_Stream& s) { std::strcpy(s.outputPath, "/dev/null"); },
       nullptr, nullptr},
      {"OutputIsALinkWrittenThrough", 0,
       [](DirectCall& t, TLAPI_Stream&) {
         fs::rename(t.Path("out.raw"), t.Path("victim"));
         fs::create_symlink("victim", t.Path("out.raw"));
       },
       &all, "victim"},
      {"OutputIsALinkToTheInput", TLAPI_BAD_REQUEST,
       [](DirectCall& t, TLAPI_Stream&) {
         fs::remove(t.Path("out.raw"));
         fs::create_symlink(t.Path("in.raw"), t.Path("out.raw"));
       },
       &input, "in.raw"},
      {"OutputIsTheInputFifo", TLAPI_BAD_REQUEST,
       [](DirectCall& t, TLAPI_Stream& s) {
         std::strcpy(s.inputPath, t.Path("fifo-in").string().c_str());
         std::strcpy(s.outputPath, t.Path("fifo-in").string().c_str());
       },
       &old, "out.raw"},
      {"OutputIsALinkToTheInputFifo", TLAPI_BAD_REQUEST,
       [](DirectCall& t, TLAPI_Stream& s) {
         std::strcpy(s.inputPath, t.Path("fifo-in").string().c_str());
         fs::remove(t.Path("out.raw"));
         fs::create_symlink(t.Path("fifo-in"), t.Path("out.raw"));
       },
       nullptr, nullptr},
      {"OutputIsALinkToNothing", TLAPI_BAD_REQUEST,
       [](DirectCall& t, TLAPI_Stream&) {
         fs::remove(t.Path("out.raw"));
         fs::create_symlink(t.Path("nowhere"), t.Path("out.raw"));
       },
       nullptr, nullptr},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"victim", "out.raw", "fifo-in", "fifo-out"}) fs::remove_all(Path(name));
    WriteFileBytes(Path("in.raw"), input);
    WriteFileBytes(Path("out.raw"), old);
#if !defined(_WIN32)
    ASSERT_EQ(::mkfifo(Path("fifo-in").string().c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(Path("fifo-out").string().c_str(), 0600), 0);
#endif
    TLAPI_Stream s = Stream(w, h, TLAPI_GRAY8, 0, 4);
    c.prepare(*this, s);
#if !defined(_WIN32)
    std::optional<FifoPeer> feeder, drainer;
    if (c.feedFifo) feeder.emplace(Path("fifo-in").string(), FifoPeer::kFeeds, input);
    if (c.writtenAt && std::strcmp(c.writtenAt, "fifo-out") == 0)
      drainer.emplace(Path("fifo-out").string(), FifoPeer::kDrains);
#endif
    EXPECT_EQ(TLAPI_ProcessStream(&inst_, &s, nullptr), c.want);
    std::vector<uint8_t> got;
#if !defined(_WIN32)
    if (feeder) feeder->Finish();
    if (drainer) got = drainer->Finish();
#endif
    if (c.writtenAt && std::strcmp(c.writtenAt, "fifo-out") != 0) got = ReadFileBytes(Path(c.writtenAt));
    if (c.output) {
      EXPECT_EQ(got, *c.output);
    }
    if (std::strcmp(c.name, "OutputIsALinkWrittenThrough") == 0) {
      EXPECT_TRUE(fs::is_symlink(Path("out.raw")));
    }
    EXPECT_EQ(Leftovers(dir_, {"in.raw", "out.raw", "victim", "fifo-in", "fifo-out"}), std::vector<std::string>{});
    EXPECT_EQ(LiveBufferCount(), 0);
  }
}

#if !defined(_WIN32)
// A reader that leaves mid-stream fails the call; the caller's process goes on (no SIGPIPE).
TEST_F(DirectCall, StreamToAReaderThatLeftFailsWithoutEndingTheProcess) {
  const int w = 320, h = 300;  // one frame is more than a pipe holds
  WriteFileBytes(Path("in.raw"), Frames(w, h, 2));
  ASSERT_EQ(::mkfifo(Path("fifo-out").string().c_str(), 0600), 0);
  TLAPI_Stream s = Stream(w, h, TLAPI_GRAY8, 0, 1);
  std::strcpy(s.outputPath, Path("fifo-out").string().c_str());
  std::atomic<bool> done{false};
  std::thread reader([&] {
    const int fd = ::open(Path("fifo-out").string().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    // One byte once the module's writes arrive, then gone.
    uint8_t byte;
    while (!done) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN) && ::read(fd, &byte, 1) == 1) break;
    }
    ::close(fd);
  });
  const int32_t status = TLAPI_ProcessStream(&inst_, &s, nullptr);
  done = true;
  reader.join();
  EXPECT_EQ(status, TLAPI_BAD_REQUEST);
  EXPECT_EQ(LiveBufferCount(), 0);
}
#endif

#if !defined(_WIN32)
// A new output gets the mode any new file gets; a replaced one keeps its own.
TEST_F(DirectCall, StreamOutputTakesTheUsualMode) {
  WriteFileBytes(Path("in.raw"), Frames(8, 8, 1));
  TLAPI_Stream s = Stream(8, 8, TLAPI_GRAY8, 0, 0);
  const mode_t mask = ::umask(027);
  const int32_t status = TLAPI_ProcessStream(&inst_, &s, nullptr);
  ::umask(mask);
  ASSERT_EQ(status, 0);
  struct stat st {};
  ASSERT_EQ(::stat(Path("out.raw").string().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(::chmod(Path("out.raw").string().c_str(), 0604), 0);
  ASSERT_EQ(TLAPI_ProcessStream(&inst_, &s, nullptr), 0);
  ASSERT_EQ(::stat(Path("out.raw").string().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
}
#endif

// A stop request ends the stream before its next frame and keeps the old output; one made
// before the call does not carry into it.
TEST_F(DirectCall, StopRequestEndsTheStreamBeforeItsNextFrame) {
  const int w = 16, h = 12;
  WriteFileBytes(Path("in.raw"), Frames(w, h, 4));
  const std::vector<uint8_t> old(50, 0x3c);
  WriteFileBytes(Path("out.raw"), old);
  // The dialog of frame 1 is accepted by a person who also asks the stream to stop.
  int dialogs = 0;
  SetHeadlessIdleScript([&](WindowHandle dialog) {
    ++dialogs;
    QuellixRequestStop();
    HeadlessUserClicks(dialog, 1);
  });
  TLAPI_Stream s = Stream(w, h, TLAPI_GRAY8, 0, 3, 1);
  int request = 0;
  EXPECT_EQ(TLAPI_ProcessStream(&inst_, &s, &request), TLAPI_CANCELLED);
  UseHeadlessWindows();
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(ReadFileBytes(Path("out.raw")), old);
  EXPECT_EQ(Leftovers(dir_, {"in.raw", "out.raw"}), std::vector<std::string>{});

  QuellixRequestStop();
  s.dialogFrame = -1;
  EXPECT_EQ(TLAPI_ProcessStream(&inst_, &s, nullptr), 0) << "cleared when the call starts";
  EXPECT_EQ(fs::file_size(Path("out.raw")), size_t(4 * w * h));
}

// The values a first frame ran with carry to the next ones through the text it wrote back,
// also when they were the defaults and a previous session left other values in the file.
TEST_F(DirectCall, DefaultsOfTheFirstFrameCarryToTheNext) {
  SetPrefFloat(kPrefLastAcceptance, 40);
  SetPrefFloat(kPrefLastNotchRadius, 3);
  SetPrefFloat(kPrefLastProtectRadius, 20);
  ASSERT_EQ(SavePreferences(), 0);
  ClearPreferences();  // a fresh process: the file seeds only the second call
  // A smooth picture under a screen of period 7.
  const int w = 96, h = 80;
  std::vector<uint8_t> one(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      one[size_t(y) * w + x] = uint8_t(120 + 60 * std::sin(x * 0.05) * std::cos(y * 0.03) +
                                       40 * std::cos(2 * 3.14159265358979 * (x + y) / 7.0));
  std::vector<uint8_t> input = one;
  input.insert(input.end(), one.begin(), one.end());
  WriteFileBytes(Path("in.raw"), input);
  TLAPI_Stream s = Stream(w, h, TLAPI_GRAY8, 0, 1);
  ASSERT_EQ(TLAPI_ProcessStream(&inst_, &s, nullptr), 0);
  const auto out = ReadFileBytes(Path("out.raw"));
  ASSERT_EQ(out.size(), input.size());
  const std::vector<uint8_t> first(out.begin(), out.begin() + w * h);
  const std::vector<uint8_t> second(out.begin() + w * h, out.end());
  EXPECT_NE(first, one) << "the first frame is filtered";
  EXPECT_EQ(second, first) << "and the second with the same values";
  EXPECT_STREQ(inst_.paramText, "<long>epsT,60\r\n<doub>NoRd,6.000000\r\n<doub>LFct,8.000000\r\n");
}

// ---------------------------------------------------------------- the module's exports

TEST(ModuleExports, EveryNameResolvesAndTheTwinsBehaveAlike) {
  const std::string path = std::string(QUELLIX_BINARY_DIR) + "/Quellix64.8bf";
  void* module = LoadModuleLibrary(path);
  ASSERT_NE(module, nullptr) << ModuleLoadError();
  const char* names[] = {"PluginMain",          "TLAPI_CreateInstance", "TLAPI_FreeInstance",
                         "TLAPI_Process",       "TLAPI_ProcessStream",  "VRAPI_CreateInstance",
                         "VRAPI_FreeInstance",  "VRAPI_Process",        "VRAPI_ProcessStream",
                         "_Moraine",            "_Fjord",               "_Tarn",
                         "_Scree",              "QuellixRequestStop",
                         "QuellixSetThreads",   "QuellixLastAcceptedValues",
                         "QuellixAfterForkInChild", "QuellixStatusText",
                         "QuellixProcessStrided",   "QuellixClearRejection",
                         "QuellixChooseParameters", "QuellixProcessAuto"};
  for (const char* n : names) EXPECT_NE(ModuleSymbol(module, n), nullptr) << n;
  EXPECT_EQ(ModuleSymbol(module, "ProcessImage"), nullptr) << "internal names stay inside";
  EXPECT_EQ(ModuleSymbol(module, "requestRejected"), nullptr);

  for (const char* create : {"TLAPI_CreateInstance", "VRAPI_CreateInstance", "_Moraine"}) {
    auto make = reinterpret_cast<TLAPI_CreateInstanceProc>(ModuleSymbol(module, create));
    auto drop = reinterpret_cast<TLAPI_FreeInstanceProc>(ModuleSymbol(module, "_Fjord"));
    auto process = reinterpret_cast<TLAPI_ProcessProc>(ModuleSymbol(module, "_Tarn"));
    auto stream = reinterpret_cast<TLAPI_ProcessStreamProc>(ModuleSymbol(module, "_Scree"));
    ASSERT_TRUE(make && drop && process && stream);
    TLAPI_Instance inst{};
    EXPECT_EQ(make(&inst), 0) << create;
    EXPECT_EQ(inst.paramTextCapacity, 4096u);
    EXPECT_EQ(std::string(inst.description).substr(0, 8), "Quellix\n");
    EXPECT_EQ(process(&inst, nullptr, nullptr), TLAPI_BAD_REQUEST);
    EXPECT_EQ(stream(&inst, nullptr, nullptr), TLAPI_BAD_REQUEST);
    drop(&inst);
    EXPECT_EQ(inst.paramText, nullptr);
  }
  UnloadModuleLibrary(module);
}

}  // namespace
