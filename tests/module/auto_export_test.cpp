// QuellixChooseParameters and QuellixProcessAuto: the mode and values chosen from the picture,
// the run that uses them, and the requests they refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "buffers/buffer_store.h"
#include "module/direct_call.h"
#include "quellix/direct_api.h"
#include "quellix/quellix_auto.h"
#include "test_support.h"
#include "window/message_box.h"
#include "window/window_headless.h"

namespace {

// A round-dot screen of `period` pixels at 45 degrees over a slow gradient, each pixel the ink's
// share of its area (4 x 4 samples): a printed gray picture.
std::vector<uint8_t> Screened(int w, int h, double period) {
  std::vector<uint8_t> p(size_t(w) * h);
  const double s = period * std::sqrt(2.0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double ink = 0;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
          const double fx = x + (i + 0.5) / 4, fy = y + (j + 0.5) / 4;
          const double tone = 0.3 + 0.4 * fx / w;
          const double spot = (std::cos(2 * M_PI * (fx + fy) / s) + std::cos(2 * M_PI * (fx - fy) / s)) / 4 + 0.5;
          ink += spot > tone ? 1.0 / 16 : 0.0;
        }
      p[size_t(y) * w + x] = uint8_t(std::lround(240 - 220 * ink));
    }
  return p;
}

// A smooth picture without a pattern.
std::vector<uint8_t> Smooth(int w, int h) {
  std::vector<uint8_t> p(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[size_t(y) * w + x] = uint8_t(90 + 60 * std::sin(x / 70.0) * std::cos(y / 50.0));
  return p;
}

// One faint interference wave of period 9 at 30 degrees across the smooth picture.
std::vector<uint8_t> Striped(int w, int h) {
  std::vector<uint8_t> p = Smooth(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p[size_t(y) * w + x] = uint8_t(p[size_t(y) * w + x] + std::lround(6 * std::sin(2 * M_PI * (x * 0.866 + y * 0.5) / 9)));
  return p;
}

class AutoExport : public ::testing::Test {
 protected:
  void SetUp() override {
    UseHeadlessWindows();
    folder_.emplace("quellix-auto");
    ClearPreferences();
    requestRejected = false;
    ASSERT_EQ(TLAPI_CreateInstance(&inst_), 0);
    std::strcpy(inst_.paramText, "<long>epsT,60\r\n<doub>NoRd,6\r\n<doub>LFct,8\r\n");
    SetMessageBoxSink([](const std::string&, const std::string&) {});
  }
  void TearDown() override {
    TLAPI_FreeInstance(&inst_);
    SetMessageBoxSink({});
    ClearPreferences();
    requestRejected = false;
    folder_.reset();
    EXPECT_EQ(LiveBufferCount(), 0);
  }
  TLAPI_Image Image(std::vector<uint8_t>& pixels, int w, int h) {
    TLAPI_Image im{};
    im.width = w;
    im.height = h;
    im.format = TLAPI_GRAY8;
    im.pixels = pixels.data();
    return im;
  }
  TLAPI_Instance inst_{};
  std::optional<PrivateTempFolder> folder_;
};

// Each kind of picture gets its mode, and the values and sentence that go with it; the image and
// the parameter text are left alone.
TEST_F(AutoExport, ChoosesTheModeOfEachKind) {
  struct Case {
    const char* name;
    std::vector<uint8_t> pixels;
    int32_t mode;
    const char* opening;
  };
  const int w = 400, h = 300;
  Case cases[] = {{"screen", Screened(w, h, 4.2), QUELLIX_MODE_SCREEN, "screen, period "},
                  {"smooth", Smooth(w, h), QUELLIX_MODE_LEAVE, "no pattern worth removing"},
                  {"one wave", Striped(w, h), QUELLIX_MODE_DEFAULTS, "no clear screen"}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> before = c.pixels;
    const std::string text = inst_.paramText;
    TLAPI_Image im = Image(c.pixels, w, h);
    QuellixChoice choice{};
    ASSERT_EQ(QuellixChooseParameters(&inst_, &im, &choice), 0);
    EXPECT_EQ(c.pixels, before);
    EXPECT_EQ(std::string(inst_.paramText), text);
    EXPECT_EQ(choice.mode, c.mode) << choice.reason;
    EXPECT_EQ(std::string(choice.reason).rfind(c.opening, 0), 0u) << choice.reason;
    ASSERT_LE(choice.peaksStored, QUELLIX_MAX_PEAKS);
    for (int i = 0; i < choice.peaksStored; ++i) {
      const QuellixPeak& p = choice.peaks[i];
      EXPECT_LE(p.y, 256);  // one of each mirror pair: the upper half
      EXPECT_NEAR(p.period, 512.0 / std::hypot(p.x - 256.0, p.y - 256.0), 1e-3);
      if (i) {
        EXPECT_GE(choice.peaks[i - 1].height, p.height);
      }
    }
    if (c.mode == QUELLIX_MODE_SCREEN) {
      EXPECT_FLOAT_EQ(choice.acceptance, 90.0f);
      EXPECT_GE(choice.peakCount, 10);
      EXPECT_GE(choice.defaultShare, 0.04);
      // The screen itself is among the peaks: period 4.2 at 45 or 135 degrees.
      bool screen = false;
      for (int i = 0; i < choice.peaksStored; ++i)
        screen |= std::fabs(choice.peaks[i].period - 4.2f) < 0.15f &&
                  (std::fabs(choice.peaks[i].angle - 45) < 3 || std::fabs(choice.peaks[i].angle - 135) < 3);
      EXPECT_TRUE(screen);
      // A disc no wider than the screen's frequency: the screen lies outside it.
      EXPECT_LT(256.0f / choice.protection, 512.0f / 4.2f);
    } else if (c.mode == QUELLIX_MODE_LEAVE) {
      EXPECT_FLOAT_EQ(choice.acceptance, 0.0f);
      EXPECT_LT(choice.defaultShare, 0.006);
    } else {
      EXPECT_FLOAT_EQ(choice.acceptance, 60.0f);
      EXPECT_FLOAT_EQ(choice.notchRadius, 6.0f);
      EXPECT_FLOAT_EQ(choice.protection, 8.0f);
    }
  }
}

// The run with the chosen values is the plain run with those values, which go into the text;
// a picture to be left alone comes back bit for bit.
TEST_F(AutoExport, ProcessesWithTheValuesItChooses) {
  const int w = 400, h = 300;
  for (auto make : {+[](int w, int h) { return Screened(w, h, 4.2); }, +[](int w, int h) { return Smooth(w, h); }}) {
    std::vector<uint8_t> pixels = make(w, h), plain = pixels;
    const std::vector<uint8_t> before = pixels;
    TLAPI_Image im = Image(pixels, w, h);
    QuellixChoice choice{};
    ASSERT_EQ(QuellixProcessAuto(&inst_, &im, &choice), 0);
    char text[256];
    std::snprintf(text, sizeof text, "<long>epsT,%d\r\n<doub>NoRd,%f\r\n<doub>LFct,%f\r\n", int(choice.acceptance),
                  double(choice.notchRadius), double(choice.protection));
    std::strcpy(inst_.paramText, text);
    TLAPI_Image pl = Image(plain, w, h);
    ASSERT_EQ(TLAPI_Process(&inst_, &pl, nullptr), 0);
    if (choice.mode == QUELLIX_MODE_LEAVE) {
      EXPECT_EQ(pixels, before);
    } else {
      EXPECT_NE(pixels, before);
      EXPECT_EQ(pixels, plain);
    }
    QuellixChoice again{};
    std::vector<uint8_t> copy = before;
    TLAPI_Image c = Image(copy, w, h);
    ASSERT_EQ(QuellixChooseParameters(&inst_, &c, &again), 0);
    EXPECT_EQ(again.mode, choice.mode);
    EXPECT_EQ(again.acceptance, choice.acceptance);
    EXPECT_EQ(again.protection, choice.protection);
    EXPECT_EQ(again.peakCount, choice.peakCount);
    EXPECT_STREQ(again.reason, choice.reason);
  }
}

// On the full 16-bit range the image goes through a scaled copy: a picture left alone comes
// back as it was, sample for sample, not through the scaling there and back.
TEST_F(AutoExport, LeavesSixteenBitSamplesAsTheyWere) {
  const int w = 300, h = 200;
  std::vector<uint8_t> pixels(size_t(w) * h * 2);
  const std::vector<uint8_t> smooth = Smooth(w, h);
  for (size_t i = 0; i < smooth.size(); ++i) {
    const uint16_t v = uint16_t(smooth[i] * 257 + i % 7);  // odd values, which the scaling moves
    std::memcpy(&pixels[2 * i], &v, 2);
  }
  const std::vector<uint8_t> before = pixels;
  TLAPI_Image im = Image(pixels, w, h);
  im.format = TLAPI_GRAY16;
  QuellixChoice choice{};
  ASSERT_EQ(QuellixProcessAuto(&inst_, &im, &choice), 0);
  EXPECT_EQ(choice.mode, QUELLIX_MODE_LEAVE) << choice.reason;
  EXPECT_EQ(pixels, before);
}

TEST_F(AutoExport, RefusesBadRequests) {
  std::vector<uint8_t> pixels = Smooth(64, 64);
  TLAPI_Image im = Image(pixels, 64, 64);
  QuellixChoice choice{};
  choice.mode = 77;
  EXPECT_EQ(QuellixChooseParameters(&inst_, &im, nullptr), TLAPI_BAD_REQUEST);
  EXPECT_EQ(QuellixProcessAuto(&inst_, &im, nullptr), TLAPI_BAD_REQUEST);
  EXPECT_EQ(QuellixChooseParameters(nullptr, &im, &choice), TLAPI_BAD_REQUEST);
  EXPECT_EQ(QuellixProcessAuto(&inst_, nullptr, &choice), TLAPI_BAD_REQUEST);
  // Over the side limit: cancelled, the choice untouched.
  std::vector<uint8_t> one(8);
  TLAPI_Image wide = Image(one, 7501, 1);
  EXPECT_EQ(QuellixChooseParameters(&inst_, &wide, &choice), TLAPI_CANCELLED);
  EXPECT_EQ(choice.mode, 77);
  // An unknown format is rejected, and latches the refusal as TLAPI_Process does.
  im.format = 5;
  EXPECT_EQ(QuellixProcessAuto(&inst_, &im, &choice), TLAPI_BAD_REQUEST);
  im.format = TLAPI_GRAY8;
  EXPECT_EQ(QuellixChooseParameters(&inst_, &im, &choice), TLAPI_BAD_REQUEST);
  EXPECT_EQ(choice.mode, 77);
}

}  // namespace
