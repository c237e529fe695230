// QuellixAnalyse: the run's analysis and mask without filtering, beside the run itself and
// the dialog's spectrum view.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "buffers/buffer_store.h"
#include "module/direct_call.h"
#include "run/params.h"
#include "platform/memory.h"
#include "window/message_box.h"
#include "window/window.h"
#include "window/window_headless.h"
#include "quellix/direct_api.h"
#include "quellix/quellix_analysis.h"
#include "removal/remove_patterns.h"
#include "test_support.h"
#include "ui/dialog_state.h"

namespace {

constexpr size_t kPlane = 512 * 512;

// Stripes of period 8 across a slow gradient: a pattern the defaults remove.
std::vector<uint8_t> StripedImage(int w, int h, int channels) {
  std::vector<uint8_t> p(size_t(w) * h * channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c)
        p[(size_t(y) * w + x) * channels + c] =
            uint8_t(100 + 40 * std::cos(2 * M_PI * x / 8.0) + 0.1 * y + 10 * c);
  return p;
}

// The "BigMASKgray8" the run's own steps build for the image as a direct call hands it to the
// run, with the call's values, into `context` (a byte vector).
int32_t KeepRunMask(BufferId image, const float params[3], void* context) {
  auto& mask = *static_cast<std::vector<uint8_t>*>(context);
  LocalHandle filterParams = NewHandle(kFilterParamsBytes);
  if (!filterParams) return -108;
  std::memcpy(FilterParamsData(filterParams), params, 3 * sizeof(float));
  RemovalRun run;
  int32_t status = AnalyseForRemoval(image, filterParams, RunContext{}, &run);
  if (status == 0) status = BuildRemovalMask(run, image, params, RunContext{});
  if (status == 0) {
    const BufferRecord& r = BufferRecordOf(run.mask);
    mask.assign(r.data, r.data + size_t(r.width) * r.height);
    run.Release();
  }
  DisposeHandle(filterParams);
  return status;
}

class AnalysisExport : public ::testing::Test {
 protected:
  void SetUp() override {
    UseHeadlessWindows();
    folder_.emplace("quellix-analysis");
    ClearPreferences();
    requestRejected = false;
    ASSERT_EQ(TLAPI_CreateInstance(&inst_), 0);
    SetText("<long>epsT,60\r\n<doub>NoRd,6\r\n<doub>LFct,8\r\n");
    SetMessageBoxSink([this](const std::string&, const std::string&) { ++messages_; });
  }
  void TearDown() override {
    TLAPI_FreeInstance(&inst_);
    SetMessageBoxSink({});
    SetHeadlessIdleScript({});
    ClearPreferences();
    requestRejected = false;
    folder_.reset();
    EXPECT_EQ(LiveBufferCount(), 0);
  }
  void SetText(const char* text) {
    std::memset(inst_.paramText, 0, TLAPI_PARAM_TEXT_BYTES);
    std::strcpy(inst_.paramText, text);
  }
  TLAPI_Image Image(std::vector<uint8_t>& pixels, int w, int h, int format) {
    TLAPI_Image im{};
    im.width = w;
    im.height = h;
    im.format = format;
    im.pixels = pixels.data();
    return im;
  }

  TLAPI_Instance inst_{};
  std::optional<PrivateTempFolder> folder_;
  int messages_ = 0;
};

// The image stays as it was, the parameter text too, and the enlarged mask is the one the
// run multiplies in, for gray and colour, 8 and 16 bits.
TEST_F(AnalysisExport, LeavesTheImageAloneAndMatchesTheRun) {
  struct Case {
    int channels, format;
  };
  for (const Case c : {Case{1, 1}, Case{3, 3}, Case{3, 6}}) {
    SCOPED_TRACE(c.format);
    const int w = 300, h = 200;
    std::vector<uint8_t> pixels = StripedImage(w, h, c.channels);
    if (c.format == 6) {  // the same picture on the full 16-bit range
      std::vector<uint8_t> wide(pixels.size() * 2);
      for (size_t i = 0; i < pixels.size(); ++i) {
        const uint16_t v = uint16_t(pixels[i] * 257);
        std::memcpy(&wide[2 * i], &v, 2);
      }
      pixels = wide;
    }
    const std::vector<uint8_t> before = pixels;
    const std::string textBefore = inst_.paramText;
    TLAPI_Image im = Image(pixels, w, h, c.format);
    std::vector<uint8_t> spectrum(kPlane, 7), mask(kPlane, 7), large(1024 * 1024, 7);
    QuellixAnalysis a{};
    a.spectrum = spectrum.data();
    a.mask = mask.data();
    a.largeMask = large.data();
    a.largeMaskBytes = large.size();
    ASSERT_EQ(QuellixAnalyse(&inst_, &im, &a), 0);
    EXPECT_EQ(pixels, before);
    EXPECT_EQ(std::string(inst_.paramText), textBefore);
    EXPECT_EQ(a.transformSize, 1024);
    EXPECT_EQ(a.channels, c.channels);
    EXPECT_FLOAT_EQ(a.acceptance, 60.0f);
    EXPECT_EQ(a.threshold16, int32_t((255.0f - 60 * 1.275f) * 128.50197f));
    int64_t marked = 0;
    for (uint8_t m : mask) marked += m != 0;
    EXPECT_EQ(a.markedPixels, marked);
    EXPECT_GE(a.notches, 2);  // the stripes' peak and its reflection
    EXPECT_EQ(mask[256 * 512 + 256], 0);
    EXPECT_GT(mask[256 * 512 + 256 + 64], 200);  // period 8 of 512: 64 columns off centre
    EXPECT_EQ(spectrum[256 * 512 + 256], 255);   // the zero frequency saturates
    for (int k = 0; k < c.channels; ++k) {
      EXPECT_GT(a.removedEnergy[k], 0.05) << k;  // the stripes, beside the padding's own low frequencies
      EXPECT_LT(a.removedEnergy[k], 1.0) << k;
    }
    for (int k = c.channels; k < 3; ++k) EXPECT_EQ(a.removedEnergy[k], 0.0);

    std::vector<uint8_t> runMask;
    ASSERT_EQ(AnalyseImage(&inst_, &im, &KeepRunMask, &runMask), 0);
    EXPECT_EQ(pixels, before);
    EXPECT_TRUE(runMask == large);
    ASSERT_EQ(TLAPI_Process(&inst_, &im, nullptr), 0);
    EXPECT_NE(pixels, before);
  }
}

TEST_F(AnalysisExport, NothingMarkedAtAcceptanceZero) {
  SetText("<long>epsT,0\r<doub>NoRd,3\r<doub>LFct,16\r");
  std::vector<uint8_t> pixels = StripedImage(64, 64, 1);
  TLAPI_Image im = Image(pixels, 64, 64, 1);
  std::vector<uint8_t> mask(kPlane, 7);
  QuellixAnalysis a{};
  a.mask = mask.data();
  ASSERT_EQ(QuellixAnalyse(&inst_, &im, &a), 0);
  EXPECT_EQ(a.markedPixels, 0);
  EXPECT_EQ(a.notches, 0);
  EXPECT_EQ(a.removedEnergy[0], 0.0);
  EXPECT_EQ(mask, std::vector<uint8_t>(kPlane, 0));
  EXPECT_FLOAT_EQ(a.notchRadius, 3.0f);
  EXPECT_FLOAT_EQ(a.protectionRadius, 16.0f);
}

// Refusals leave the caller's pictures as they were.
TEST_F(AnalysisExport, Refusals) {
  std::vector<uint8_t> pixels = StripedImage(64, 64, 1);
  std::vector<uint8_t> small(1000, 7);
  struct Case {
    const char* what;
    int w, h;
    int viewWidth, highlightMode;
    bool tooSmallLargeMask;
    int32_t status;
  };
  const Case cases[] = {
      {"view too wide", 64, 64, 5000, -1, false, TLAPI_BAD_REQUEST},
      {"unknown colour mode", 64, 64, 0, 3, false, TLAPI_BAD_REQUEST},
      {"no room for the large mask", 64, 64, 0, -1, true, TLAPI_BAD_REQUEST},
      {"over the side limit", 7501, 1, 0, -1, false, TLAPI_CANCELLED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TLAPI_Image im = Image(pixels, c.w, c.h, 1);
    QuellixAnalysis a{};
    a.viewWidth = c.viewWidth;
    a.highlightMode = c.highlightMode;
    if (c.tooSmallLargeMask) {
      a.largeMask = small.data();
      a.largeMaskBytes = small.size();
    }
    EXPECT_EQ(QuellixAnalyse(&inst_, &im, &a), c.status);
    if (c.tooSmallLargeMask) {
      EXPECT_EQ(a.transformSize, 1024);
    }
    EXPECT_EQ(small, std::vector<uint8_t>(1000, 7));
  }
  EXPECT_EQ(messages_, 1);  // the size limit's message
  TLAPI_Image im = Image(pixels, 64, 64, 1);
  EXPECT_EQ(QuellixAnalyse(&inst_, &im, nullptr), TLAPI_BAD_REQUEST);
  // A rejected image sets the latch of the direct-call interface, as for TLAPI_Process.
  TLAPI_Image empty = Image(pixels, 0, 64, 1);
  QuellixAnalysis a{};
  EXPECT_EQ(QuellixAnalyse(&inst_, &empty, &a), TLAPI_BAD_REQUEST);
  EXPECT_EQ(QuellixAnalyse(&inst_, &im, &a), TLAPI_BAD_REQUEST);
  EXPECT_EQ(QuellixTransformSize(774, 1), 1024);
  EXPECT_EQ(QuellixTransformSize(10, 3701), 8192);
  EXPECT_EQ(QuellixTransformSize(7501, 1), 0);
}

// Every allocation of the call failing in turn: -108, the outputs as they were and nothing
// left allocated; or, when the failure hit nothing that matters, the full result.
TEST_F(AnalysisExport, MemoryShortAtEveryStep) {
  std::vector<uint8_t> pixels = StripedImage(40, 30, 3);
  TLAPI_Image im = Image(pixels, 40, 30, 3);
  std::vector<uint8_t> mask(kPlane), view(kPlane * 3), fullMask(kPlane), fullView(kPlane * 3);
  QuellixAnalysis full{};
  full.mask = fullMask.data();
  full.view = fullView.data();
  const long before = AllocationAttempts();
  ASSERT_EQ(QuellixAnalyse(&inst_, &im, &full), 0);
  const long attempts = AllocationAttempts() - before;
  ASSERT_GT(attempts, 5);
  int failed = 0;
  for (long n = 1; n <= attempts; ++n) {
    std::fill(mask.begin(), mask.end(), 7);
    std::fill(view.begin(), view.end(), 7);
    QuellixAnalysis a{};
    a.mask = mask.data();
    a.view = view.data();
    const long live = LiveBlocks();
    FailNthAllocation(n);
    const int32_t status = QuellixAnalyse(&inst_, &im, &a);
    FailNthAllocation(0);
    EXPECT_EQ(LiveBlocks(), live) << n;
    EXPECT_EQ(LiveBufferCount(), 0) << n;
    if (status == 0) {
      EXPECT_TRUE(mask == fullMask && view == fullView) << n;
    } else {
      ++failed;
      EXPECT_EQ(status, TLAPI_NO_MEMORY) << n;
      EXPECT_EQ(mask, std::vector<uint8_t>(kPlane, 7)) << n;
      EXPECT_EQ(view, std::vector<uint8_t>(kPlane * 3, 7)) << n;
    }
  }
  EXPECT_GT(failed, attempts / 2);
}

// The view the export draws is the dialog's, pixel for pixel, at the dialog's width and in
// its highlight colour.
TEST_F(AnalysisExport, ViewIsTheDialogsSpectrumView) {
  SetText("<long>epsT,70\r<doub>NoRd,4\r<doub>LFct,12\r");
  const int w = 320, h = 240;
  std::vector<uint8_t> pixels = StripedImage(w, h, 3);
  const std::vector<uint8_t> before = pixels;
  std::vector<uint8_t> shown;
  int32_t shownWidth = 0, shownHeight = 0;
  SetHeadlessIdleScript([&](WindowHandle d) {
    if (!shown.empty()) return;
    const BufferRecord& r = BufferRecordOf(gDialog.spectrumView);
    shownWidth = int32_t(r.width);
    shownHeight = int32_t(r.height);
    shown.assign(r.data, r.data + size_t(r.width) * r.height * 3);
    PostMessageTo(d, kMsgCommand, MakeWParam(2, 0), 0);  // Cancel: the image stays
  });
  TLAPI_Image im = Image(pixels, w, h, 3);
  int dialogRequest = 1;
  EXPECT_EQ(TLAPI_Process(&inst_, &im, &dialogRequest), TLAPI_CANCELLED);
  SetHeadlessIdleScript({});
  ASSERT_FALSE(shown.empty());
  ASSERT_GT(shownWidth, 100);
  ASSERT_GE(shownHeight, shownWidth);
  EXPECT_EQ(pixels, before);

  SetText("<long>epsT,70\r<doub>NoRd,4\r<doub>LFct,12\r");
  std::vector<uint8_t> view(size_t(shownWidth) * shownWidth * 3, 7);
  QuellixAnalysis a{};
  a.view = view.data();
  a.viewWidth = shownWidth;
  a.highlightMode = -1;
  ASSERT_EQ(QuellixAnalyse(&inst_, &im, &a), 0);
  ASSERT_GT(a.markedPixels, 0);
  const std::vector<uint8_t> top(shown.begin(), shown.begin() + std::ptrdiff_t(view.size()));
  EXPECT_TRUE(top == view);
  // Cyan as asked: the same view in the other colour differs.
  a.highlightMode = 1;
  std::vector<uint8_t> cyan(view.size());
  a.view = cyan.data();
  ASSERT_EQ(QuellixAnalyse(&inst_, &im, &a), 0);
  EXPECT_NE(cyan, view);
}

}  // namespace
