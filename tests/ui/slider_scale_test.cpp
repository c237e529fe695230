/*
 * Checks number formatting, string joining and the slider scales of a dialog, using headless
 * windows. The fixture builds a fresh dialog for each of its tests, and an Init helper ties the
 * shared scale to one bar, label and edit box. Tests then feed it scroll codes, typed text or
 * directly set values and compare the value, the edit text and the thumb position. An Init helper
 * has to run before Scroll, Edit or Pos, because these reach their controls through scale.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <string>

#include "ui/dialog_helpers.h"
#include "window/window.h"
#include "window/window_headless.h"
#include "resources/dialog_templates.h"
#include "ui/slider_scale.h"

namespace {

// FormatDecimal writes a length byte first and the characters after it, so the text starts at t +
// 1. The 256 bytes hold the longest text one length byte can describe, 255 characters.
std::string Decimal(float v, int32_t k) {
  unsigned char t[256];
  FormatDecimal(v, k, t);
  return std::string(reinterpret_cast<const char*>(t + 1), t[0]);
}

TEST(FormatDecimal, Examples) {
  struct Case {
    float v;
    int32_t k;
    const char* text;
  };
  // 8.07f is stored as about 8.0699997, so cutting its exact binary value would give 8.06; the
  // expected 8.07 rules that out.
  const Case cases[] = {
      {6.0f, 2, "6.00"},      {12.5f, 2, "12.50"},    {128.0f, 2, "128.00"},
      {0.5f, 2, "0.50"},      {127.996f, 2, "127.99"},  // the second decimal is cut
      {12345.0f, 2, "1.23450e+4"},                     {0.0f, 2, "0.0"},
      {-6.5f, 2, "-6.50"},    {1234.5f, 2, "1234.50"},  {8.07f, 2, "8.07"},
      {1.0f, 2, "1.00"},      {16.0f, 2, "16.00"},      {0.015f, 2, "0.01"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decimal(c.v, c.k), c.text) << c.v;
}

TEST(ConcatStrings, AnyDestination) {
  char a[64] = "12";
  ConcatStrings(a, "0", a);
  EXPECT_STREQ(a, "120");
  char b[64] = "tail";
  // The destination is also the second source, so "tail" must not be overwritten before it has
  // been moved behind "head-".
  ConcatStrings("head-", b, b);
  EXPECT_STREQ(b, "head-tail");
  char c[64];
  ConcatStrings("x", "y", c);
  EXPECT_STREQ(c, "xy");
  // Into the second source the result is cut to 513 characters.
  std::string longFirst(500, 'a');
  char d[1100];
  std::memset(d, 'b', 100);
  d[100] = '\0';
  // The joined text would be 600 characters and d has room for it, so the cut does not come from
  // the buffer: 500 a's and 13 b's remain.
  ConcatStrings(longFirst.c_str(), d, d);
  EXPECT_EQ(std::strlen(d), 513u);
  EXPECT_EQ(d[499], 'a');
  EXPECT_EQ(d[500], 'b');
}

// The three scales of the small filter template, on a dialog whose procedure does nothing.
class SliderScaleTest : public ::testing::Test {
 protected:
  static intptr_t Ignore(WindowHandle, uint32_t, uintptr_t, intptr_t) { return 0; }
  // A fatal failure in here makes gtest skip the test body, so the tests can use dialog without
  // checking it for null.
  void SetUp() override {
    UseHeadlessWindows();
    UseDialogResources();
    dialog = CreateHeadlessDialog(kSmallFilterTemplate, Ignore, 0);
    ASSERT_NE(dialog, nullptr);
  }
  void TearDown() override { DestroyHeadlessDialog(dialog); }

  // The numbers after kSliderLinear are the page step and the line step. The line step also sets
  // the number of positions: 100 / 1 + 1 = 101.
  void InitAcceptance(float v) {
    InitSliderScale(dialog, &scale, 7, 8, 9, 0, 100, v, kSliderLinear, 2, 1,
                    "Pattern Frequency Acceptance (%)");
  }
  void InitNotch(float v) {
    InitSliderScale(dialog, &scale, 10, 11, 12, 1, 16, v, kSliderLinear, 0.5f, 0.5f,
                    "Notch Radius (1..16)");
  }
  void InitProtection(float v) {
    InitSliderScale(dialog, &scale, 29, 30, 31, 1, 128, v, kSliderSquareRoot, 2, 0.5f,
                    "Low Frequency Protection Radius (Pixels)");
  }
  bool Scroll(uint32_t code, uint32_t pos = 0) {
    return SliderScrollEvent(kMsgHScroll, MakeWParam(code, pos), scale.scrollBar, &scale);
  }
  std::string Edit() {
    char t[256];
    GetItemText(dialog, scale.editId, t, 256);
    return t;
  }
  int32_t Pos() { return GetScrollPos(scale.scrollBar); }

  WindowHandle dialog = nullptr;
  SliderScale scale{};
};

TEST_F(SliderScaleTest, SetUpFitsPositionsToTheBar) {
  InitAcceptance(60);
  EXPECT_EQ(scale.steps, 101);
  EXPECT_TRUE(scale.integerDisplay);
  EXPECT_EQ(Pos(), 60);
  EXPECT_EQ(Edit(), "60");
  char label[256];
  GetItemText(dialog, 8, label, 256);
  EXPECT_STREQ(label, "Pattern Frequency Acceptance (%)");
  int32_t lo, hi;
  GetScrollRange(scale.scrollBar, &lo, &hi);
  EXPECT_EQ(hi, 100);

  InitNotch(6);
  EXPECT_EQ(scale.steps, 31);
  EXPECT_EQ(scale.decimals, 2);
  EXPECT_EQ(Pos(), 10);
  EXPECT_EQ(Edit(), "6.00");

  // The 169-unit bar is 253 pixels at 96 dpi: 197 positions for the protection.
  InitProtection(8);
  EXPECT_EQ(scale.steps, 197);
  GetScrollRange(scale.scrollBar, &lo, &hi);
  // This bar ends at steps itself, while the linear acceptance bar ends one below it.
  EXPECT_EQ(hi, 197);
  // The position follows the square root of the value's share of the range: sqrt(7 / 127) * 197 is
  // about 46.25, cut to 46.
  EXPECT_EQ(Pos(), 46);
  EXPECT_EQ(Edit(), "8.00");
}

TEST_F(SliderScaleTest, LinearScrollCodes) {
  struct Case {
    uint32_t code, thumb;
    bool changed;
    float value;
    const char* shown;
    int32_t pos;
  };
  // Line and page codes scale the old value by 1.00001 before adding the step, so one line right
  // from 60 gives 61.0006, shown as 61. Each changed flag tells whether the event must report a
  // new value.
  const Case cases[] = {
      {kScrollLineRight, 0, true, float(60 * 1.00001 + 1), "61", 61},
      {kScrollLineLeft, 0, true, float(60 * 1.00001 - 1), "59", 59},
      {kScrollPageRight, 0, true, float(60 * 1.00001 + 2), "62", 62},
      {kScrollPageLeft, 0, true, float(60 * 1.00001 - 2), "58", 58},
      {kScrollThumbTrack, 30, true, 30, "30", 30},
      {kScrollThumbPosition, 60, false, 60, "60", 60},
      {kScrollLeft, 0, true, 0, "0", 0},
      {kScrollRight, 0, true, 100, "100", 100},  // steps is 101; the bar keeps it at 100
      {kScrollEnd, 0, false, 60, "60", 60},
  };
  for (const Case& c : cases) {
    InitAcceptance(60);
    EXPECT_EQ(Scroll(c.code, c.thumb), c.changed) << c.code;
    EXPECT_FLOAT_EQ(scale.value, c.value) << c.code;
    EXPECT_EQ(Edit(), c.shown) << c.code;
    EXPECT_EQ(Pos(), c.pos) << c.code;
  }
  InitAcceptance(100);
  EXPECT_FALSE(Scroll(kScrollLineRight));
  InitAcceptance(60);
  EXPECT_FALSE(SliderScrollEvent(kMsgHScroll, MakeWParam(kScrollLineRight, 0),
                                 GetItem(dialog, 10), &scale));  // another bar
}

TEST_F(SliderScaleTest, NotchStepsSnapToTheGrid) {
  struct Case {
    float from;
    uint32_t code;
    float value;
    const char* shown;
  };
  // From 6.3, between two grid points, a step goes to the neighbouring point, 6.5 or 6.0, not to
  // 6.8 or 5.8. At 1 and 16 the value stays at the limit.
  const Case cases[] = {
      {6.0f, kScrollLineRight, 6.5f, "6.50"}, {6.0f, kScrollLineLeft, 5.5f, "5.50"},
      {6.3f, kScrollLineRight, 6.5f, "6.50"}, {6.3f, kScrollLineLeft, 6.0f, "6.00"},
      {6.0f, kScrollPageRight, 6.5f, "6.50"}, {1.0f, kScrollLineLeft, 1.0f, "1.00"},
      {16.0f, kScrollLineRight, 16.0f, "16.00"},
  };
  for (const Case& c : cases) {
    InitNotch(c.from);
    Scroll(c.code);
    EXPECT_FLOAT_EQ(scale.value, c.value) << c.from << " " << c.code;
    EXPECT_EQ(Edit(), c.shown);
  }
  InitNotch(1);
  Scroll(kScrollThumbTrack, 4);
  EXPECT_FLOAT_EQ(scale.value, 3.0f);  // position p is 1 + 0.5 p
}

TEST_F(SliderScaleTest, SquareRootPositions) {
  InitProtection(8);
  // The thumb already stands at 46 after set-up, so it goes to 47 first to make the return to 46 a
  // real move.
  EXPECT_TRUE(Scroll(kScrollThumbTrack, 47));
  EXPECT_TRUE(Scroll(kScrollThumbTrack, 46));
  // A tracked position gives the value at its centre, hence 46.5: about 8.076 instead of the
  // initial 8. The text is cut to 8.07, where rounding would show 8.08.
  const double at46 = 1 + 127 * std::pow(46.5 / 197, 2);
  EXPECT_FLOAT_EQ(scale.value, float(at46));
  EXPECT_GT(scale.value, 8.07f);
  EXPECT_EQ(Edit(), "8.07");

  EXPECT_TRUE(Scroll(kScrollLeft));
  EXPECT_EQ(Pos(), 0);
  // A line-left at 0 changes nothing visible but leaves the value at the position's centre.
  scale.value = 5;
  EXPECT_FALSE(Scroll(kScrollLineLeft));
  EXPECT_FLOAT_EQ(scale.value, float(1 + 127 * std::pow(0.5 / 197, 2)));

  EXPECT_TRUE(Scroll(kScrollRight));
  EXPECT_EQ(Pos(), 197);
  // The centre of position 197 would lie at about 128.65, so the value has to be held at the
  // maximum.
  EXPECT_FLOAT_EQ(scale.value, 128.0f);
  EXPECT_EQ(Edit(), "128.00");

  EXPECT_TRUE(Scroll(kScrollPageLeft));  // a tenth of the positions
  EXPECT_EQ(Pos(), 197 - 19);
}

TEST_F(SliderScaleTest, TypedValues) {
  InitAcceptance(60);
  HeadlessUserTypes(dialog, 9, "150");
  EXPECT_TRUE(SliderEditEvent(&scale, 9));
  EXPECT_EQ(scale.value, 100);
  EXPECT_EQ(Edit(), "150");  // typing is never rewritten
  EXPECT_EQ(Pos(), 100);
  EXPECT_FALSE(SliderEditEvent(&scale, 9));  // same value again
  EXPECT_FALSE(SliderEditEvent(&scale, 12));  // another box

  // An empty box leaves the value alone, unlike text without a number, which gives the minimum.
  HeadlessUserTypes(dialog, 9, "");
  EXPECT_FALSE(SliderEditEvent(&scale, 9));
  EXPECT_EQ(scale.value, 100);

  HeadlessUserTypes(dialog, 9, "abc");
  EXPECT_TRUE(SliderEditEvent(&scale, 9));
  EXPECT_EQ(scale.value, 0);

  InitNotch(6);
  HeadlessUserTypes(dialog, 12, ".5");
  EXPECT_TRUE(SliderEditEvent(&scale, 12));
  EXPECT_EQ(scale.value, 1);
  HeadlessUserTypes(dialog, 12, "letters");
  EXPECT_FALSE(SliderEditEvent(&scale, 12));  // letters give the minimum, already there
  HeadlessUserTypes(dialog, 12, "7.25");
  EXPECT_TRUE(SliderEditEvent(&scale, 12));
  EXPECT_FLOAT_EQ(scale.value, 7.25f);
  EXPECT_EQ(Pos(), 13);  // (7.25 - 1) / 0.5 + 0.5, truncated

  InitProtection(8);
  HeadlessUserTypes(dialog, 31, "32");
  EXPECT_TRUE(SliderEditEvent(&scale, 31));
  // No half is added before the cut here, unlike on the linear scale: 97.33 becomes 97.
  EXPECT_EQ(Pos(), int32_t(std::sqrt(31.0f / 127.0f) * 197));
}

// A decimal-comma locale (as Qt sets from the environment) changes nothing that is read, and
// the edit box shows the value with a point.
TEST_F(SliderScaleTest, TypedValuesAreReadAlikeInADecimalCommaLocale) {
  // The copy is needed because a later setlocale call may overwrite the string returned here.
  const std::string before = std::setlocale(LC_ALL, nullptr);
#ifdef _WIN32
  const char* german = "German_Germany";  // the C runtime's name for it on Windows
#else
  const char* german = "de_DE.UTF-8";
#endif
  ASSERT_NE(std::setlocale(LC_ALL, german), nullptr) << german << " missing: scripts/install-deps.sh";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  struct Case {
    const char* typed;
    float value;
  } cases[] = {{"7.5", 7.5f}, {" +2.25", 2.25f}, {"7,5", 7.0f}, {"1.5e1", 15.0f}, {"1e-999", 1.0f},
               {"3", 3.0f}, {"nan", 3.0f}, {"inf", 16.0f}};
  InitNotch(6);
  // The scale is not set up again between entries, so their order matters: "nan" expects 3 because
  // the entry before it left 3, which shows that the value is kept.
  for (const Case& c : cases) {
    HeadlessUserTypes(dialog, 12, c.typed);
    SliderEditEvent(&scale, 12);
    EXPECT_EQ(scale.value, c.value) << c.typed;
  }
  SetSliderValue(&scale, 7.5f);
  EXPECT_EQ(Edit(), "7.50");
  // The locale belongs to the whole process, so it is put back for the tests that run afterwards.
  std::setlocale(LC_ALL, before.c_str());
}

TEST_F(SliderScaleTest, SetValueLimitsAndMovesTheThumb) {
  InitNotch(6);
  // Setting a value rewrites the edit text with the limited number, which typing does not. The
  // thumb lands on (16 - 1) / 0.5 = 30, the last of the 31 positions.
  SetSliderValue(&scale, 40);
  EXPECT_EQ(scale.value, 16);
  EXPECT_EQ(Pos(), 30);
  EXPECT_EQ(Edit(), "16.00");
  SetSliderValue(&scale, -3);
  EXPECT_EQ(scale.value, 1);
  EXPECT_EQ(Pos(), 0);
}

}  // namespace
