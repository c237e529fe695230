// The filter dialog driven message by message on the headless window backend.
#include "ui/filter_dialog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "buffers/buffer_store.h"
#include "module/run_removal.h"
#include "run/params.h"
#include "run/picinfo.h"
#include "platform/memory.h"
#include "window/message_box.h"
#include "platform/thread_pool.h"
#include "window/window.h"
#include "window/window_headless.h"
#include "removal/remove_patterns.h"
#include "resources/dialog_templates.h"
#include "ui/dialog_helpers.h"
#include "ui/dialog_state.h"

namespace {

class FilterDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseHeadlessWindows();
    UseDialogResources();
    ResetBufferStore();
    FlushBuffers();
    std::memset(gPicInfo.prefs, 0, sizeof gPicInfo.prefs);
    SetHelpDocumentPath(nullptr);
    blocksBefore = LiveBlocks();
  }
  void TearDown() override {
    if (dialog && !HeadlessDialogEnded(dialog, nullptr)) Command(2);
    if (dialog) DestroyHeadlessDialog(dialog);
    DisposeHandle(params);
    FlushBuffers();
    EXPECT_EQ(LiveBlocks(), blocksBefore);
    SetMessageBoxSink({});
  }

  // A gray image with a gentle gradient, and spectra with a peak, in a FilterParams holder.
  void MakeRun(int32_t w, int32_t h, uint32_t bpp = 1, float a = 60, float n = 6, float l = 8) {
    ASSERT_EQ(CreateBuffer("main", uint32_t(w), uint32_t(h), bpp, &image), 0);
    BufferRecord& r = BufferRecordOf(image);
    for (size_t i = 0; i < size_t(w) * size_t(h) * bpp; ++i) r.data[i] = uint8_t((i / bpp) % 97 + 50);
    BufferId s16 = 0, s8 = 0;
    ASSERT_EQ(CreateBuffer("PSPECgray16", 512, 512, 2, &s16), 0);
    ASSERT_EQ(CreateBuffer("PSPECgray8", 512, 512, 1, &s8), 0);
    for (int i = 0; i < 512 * 512; ++i) {
      const uint16_t v = 12000;
      std::memcpy(BufferRecordOf(s16).data + 2 * i, &v, 2);
      BufferRecordOf(s8).data[i] = 90;
    }
    params = NewHandle(kFilterParamsBytes);
    float* p = FilterParamsData(params);
    p[kAcceptance] = a;
    p[kNotchRadius] = n;
    p[kLowFrequencyProtection] = l;
    SetFilterParamsId(params, kSpectrumGray16Id, s16);
    SetFilterParamsId(params, kSpectrumGray8Id, s8);
    open = {image, &run, params};
    buffersBefore = LiveBufferCount();
  }
  void Open(int32_t templateId = kSmallFilterTemplate) {
    dialog = CreateHeadlessDialog(templateId, FilterDialogProc, reinterpret_cast<intptr_t>(&open));
    ASSERT_NE(dialog, nullptr);
  }
  intptr_t Command(int32_t id) { return SendMessageTo(dialog, kMsgCommand, MakeWParam(uint32_t(id), 0), 0); }
  void Scroll(int32_t bar, uint32_t code, uint32_t pos = 0) {
    SendMessageTo(dialog, kMsgHScroll, MakeWParam(code, pos), reinterpret_cast<intptr_t>(GetItem(dialog, bar)));
  }
  std::string Text(int32_t id) {
    char t[1100];
    GetItemText(dialog, id, t, sizeof t);
    return t;
  }
  void Mouse(uint32_t message, int32_t x, int32_t y, bool down) {
    SetHeadlessMouse(x, y, down);
    SendMessageTo(dialog, message, down ? kMouseLeft : 0, MakePoint(x, y));
  }
  // Client pixel of the preview item.
  uint32_t PreviewPixel(int32_t x, int32_t y) {
    const WinRect r = ItemClientRect(dialog, 3);
    return CanvasPixels(dialog)[size_t(r.top + y) * size_t(ClientRect(dialog).right) + size_t(r.left + x)];
  }

  BufferId image = 0;
  LocalHandle params = nullptr;
  RunContext run;  // the preview's threads
  DialogOpenRecord open{};
  WindowHandle dialog = nullptr;
  long blocksBefore = 0;
  int32_t buffersBefore = 0;
};

TEST_F(FilterDialogTest, OpeningSetsTheControls) {
  MakeRun(300, 200);
  Open();
  char caption[256];
  GetWindowText(dialog, caption, sizeof caption);
  EXPECT_STREQ(caption, "Tessaline\u00ae Brevix\u00ae > Quellix 3.5.0");
  EXPECT_EQ(Text(8), "Pattern Frequency Acceptance (%)");
  EXPECT_EQ(Text(11), "Notch Radius (1..16)");
  EXPECT_EQ(Text(30), "Low Frequency Protection Radius (Pixels)");
  EXPECT_EQ(Text(9), "60");
  EXPECT_EQ(Text(12), "6.00");
  EXPECT_EQ(Text(31), "8.00");
  EXPECT_EQ(Text(15), "100%");
  EXPECT_TRUE(IsItemChecked(dialog, 6));
  EXPECT_TRUE(IsItemChecked(dialog, 25));
  EXPECT_FALSE(IsWindowEnabled(GetItem(dialog, 3)));
  EXPECT_STREQ(ToolTexts(dialog, 16),
               "Representation of the frequency components of the image.\n"
               "Click to toggle between Flat and 3D Power Spectrum views.");
  EXPECT_STREQ(ToolTexts(dialog, 31), "Protect important details in low frequencies from being removed.");
  EXPECT_STREQ(ToolTexts(dialog, 3939), "Quick Guide");
  EXPECT_EQ(gDialog.previewWidth, 564);
  EXPECT_EQ(gDialog.previewHeight, 497);
  EXPECT_EQ(gDialog.channels, 1);
  EXPECT_EQ(LiveBufferCount(), buffersBefore + 11);
  // Everything is invalid; one paint rebuilds.
  EXPECT_EQ(PumpHeadlessMessages(), 1);
  EXPECT_TRUE(gDialog.proxyValid);
  // A repaint without a change rebuilds nothing and shows the same.
  InvalidateRect(dialog, nullptr, false);
  EXPECT_EQ(PumpHeadlessMessages(), 1);
}

TEST_F(FilterDialogTest, ArrowStepsOfTheThreeSliders) {
  MakeRun(300, 200);
  Open();
  struct Case {
    int32_t edit, arrow;
    const char* typed;
    float expect;
    const char* shown;
  };
  const Case cases[] = {
      {9, 91, "62", 65, "65"},       {9, 92, "62", 55, "55"},      {9, 91, "60", 65, "65"},
      {9, 92, "60", 55, "55"},       {9, 91, "100", 100, "100"},   {9, 92, "0", 0, "0"},
      {12, 121, "6", 6.5f, "6.50"},  {12, 122, "6", 5.5f, "5.50"}, {12, 121, "16", 16, "16.00"},
      {31, 311, "8", 16, "16.00"},   {31, 312, "8", 4, "4.00"},    {31, 311, "1", 2, "2.00"},
      {31, 312, "1", 1, "1.00"},     {31, 311, "128", 128, "128.00"},
      {31, 312, "128", 64, "64.00"}, {31, 311, "100", 128, "128.00"},
      {31, 312, "100", 64, "64.00"}, {31, 311, "10", 16, "16.00"}, {31, 312, "10", 4, "4.00"},
  };
  for (const Case& c : cases) {
    HeadlessUserTypes(dialog, c.edit, c.typed);
    PumpHeadlessMessages();
    EXPECT_EQ(Command(c.arrow), 1);
    const float got = c.edit == 9 ? gDialog.acceptance : c.edit == 12 ? gDialog.notchRadius
                                                                       : gDialog.lowFrequencyProtection;
    EXPECT_FLOAT_EQ(got, c.expect) << c.typed << " arrow " << c.arrow;
    EXPECT_EQ(Text(c.edit), c.shown);
    EXPECT_EQ(FocusedItem(dialog), c.edit);
    EXPECT_FALSE(gDialog.proxyValid);
  }
}

TEST_F(FilterDialogTest, ScrollsWorkOnTheShownNumbers) {
  MakeRun(300, 200);
  Open();
  PumpHeadlessMessages();
  // The bare scale keeps 60 x 1.00001 + 1; the edit box's notification brings it to 61.
  Scroll(7, kScrollLineRight);
  EXPECT_EQ(gDialog.acceptance, 61.0f);
  EXPECT_EQ(gDialog.sliderAcceptance.value, 61.0f);
  EXPECT_FALSE(gDialog.proxyValid);
  const WinRect inv = InvalidArea(dialog);
  const WinRect spec = ItemClientRect(dialog, 16), prev = ItemClientRect(dialog, 3);
  EXPECT_LE(inv.left, prev.left);
  EXPECT_GE(inv.right, spec.right);
  EXPECT_EQ(PumpHeadlessMessages(), 1);

  Scroll(29, kScrollThumbTrack, 47);
  Scroll(29, kScrollThumbTrack, 46);
  EXPECT_FLOAT_EQ(gDialog.lowFrequencyProtection, 8.07f);  // shown with two decimals
  EXPECT_EQ(Text(31), "8.07");
  Scroll(10, kScrollPageRight);
  EXPECT_FLOAT_EQ(gDialog.notchRadius, 6.5f);
  Scroll(7, kScrollEnd);
  EXPECT_EQ(gDialog.acceptance, 61.0f);

  HeadlessUserTypes(dialog, 12, "abc");  // letters give the smallest radius
  EXPECT_EQ(gDialog.notchRadius, 1.0f);
  HeadlessUserTypes(dialog, 9, "150");
  EXPECT_EQ(gDialog.acceptance, 100.0f);
  EXPECT_EQ(Text(9), "150");
}

TEST_F(FilterDialogTest, ZoomLimitsAndLabels) {
  MakeRun(1000, 700);
  Open();
  // The centre stays: at 200% the view starts a quarter of the preview further in.
  EXPECT_EQ(gDialog.viewOriginX, 218);
  Command(13);
  EXPECT_EQ(gDialog.viewOriginX + gDialog.zoomOffsetX, 218 + 141);
  EXPECT_EQ(gDialog.viewOriginY + gDialog.zoomOffsetY, 101 + int(497 / 4.0f));
  Command(14);
  Command(14);
  EXPECT_EQ(gDialog.zoomIndex, 8);
  EXPECT_EQ(Text(15), "100%");
  const char* labels[] = {"200%", "300%", "400%", "600%", "800%", "800%"};
  for (const char* l : labels) {
    Command(13);
    EXPECT_EQ(Text(15), l);
  }
  EXPECT_EQ(gDialog.zoomIndex, 13);
  for (int i = 0; i < 7; ++i) Command(14);
  EXPECT_EQ(Text(15), "100%");
  PumpHeadlessMessages();
  EXPECT_TRUE(gDialog.proxyValid);
  EXPECT_EQ(Text(15), "100%");
}

TEST_F(FilterDialogTest, PanningLimitsAndTheSplitRule) {
  MakeRun(1000, 700);
  Open();
  EXPECT_EQ(gDialog.maxOriginX, 436);
  EXPECT_EQ(gDialog.viewOriginX, 218);
  EXPECT_EQ(gDialog.viewOriginY, 101);
  const WinRect r = ItemClientRect(dialog, 3);
  const int32_t cx = r.left + 100, cy = r.top + 100;
  Mouse(kMsgLButtonDown, cx, cy, true);
  EXPECT_TRUE(gDialog.dragging);
  EXPECT_FALSE(gDialog.previewOn);
  Mouse(kMsgMouseMove, cx - 1000, cy - 1000, true);  // far left and up: the view moves right, down
  EXPECT_EQ(gDialog.viewOriginX, 435);  // imageWidth - previewWidth - 1
  EXPECT_EQ(gDialog.zoomOffsetX, 0);
  EXPECT_EQ(gDialog.viewOriginY, 202);
  Mouse(kMsgMouseMove, cx + 1000, cy + 1000, true);
  EXPECT_EQ(gDialog.viewOriginX, 0);
  EXPECT_EQ(gDialog.viewOriginY, 0);
  Mouse(kMsgMouseMove, cx - 30, cy, true);
  EXPECT_EQ(gDialog.viewOriginX, 248);
  PumpHeadlessMessages();  // the drag rebuilds unfiltered
  EXPECT_FALSE(gDialog.previewOn);
  Mouse(kMsgLButtonUp, cx - 30, cy, false);
  EXPECT_TRUE(gDialog.previewOn);
  EXPECT_FALSE(gDialog.dragging);

  // At 200% the proxy stops at maxOrigin - 1 and the zoomed view goes on inside it.
  Command(13);
  Mouse(kMsgLButtonDown, cx, cy, true);
  Mouse(kMsgMouseMove, cx - 3000, cy, true);
  EXPECT_EQ(gDialog.viewOriginX, 435);
  EXPECT_EQ(gDialog.zoomOffsetX, 1000 - 282 - 1 - 435);
  Mouse(kMsgLButtonUp, cx, cy, false);

  // A click outside the preview starts no drag.
  Mouse(kMsgLButtonDown, r.right + 5, cy, true);
  EXPECT_FALSE(gDialog.dragging);
  Mouse(kMsgLButtonUp, r.right + 5, cy, false);
}

TEST_F(FilterDialogTest, NarrowImageCannotPanAndIsFramedInBlack) {
  MakeRun(300, 200);
  Open();
  EXPECT_EQ(gDialog.viewOriginX, 0);
  EXPECT_EQ(gDialog.viewOriginY, 0);
  const WinRect r = ItemClientRect(dialog, 3);
  Mouse(kMsgLButtonDown, r.left + 50, r.top + 50, true);
  Mouse(kMsgMouseMove, r.left + 10, r.top + 10, true);
  EXPECT_EQ(gDialog.viewOriginX, 0);
  EXPECT_EQ(gDialog.zoomOffsetX, 0);
  Mouse(kMsgLButtonUp, r.left + 10, r.top + 10, false);
  // Acceptance 0 removes nothing: the filtered preview is the image through the transforms.
  HeadlessUserTypes(dialog, 9, "0");
  PumpHeadlessMessages();
  const uint32_t p = PreviewPixel(10, 10);
  const int expect = (10 * 300 + 10) % 97 + 50;
  EXPECT_NEAR(int(p & 0xFF), expect, 1);
  EXPECT_EQ(p & 0xFF, (p >> 8) & 0xFF);
  EXPECT_NE(PreviewPixel(299, 10), 0u);
  EXPECT_EQ(PreviewPixel(300, 10), 0u);
  EXPECT_EQ(PreviewPixel(563, 496), 0u);
  EXPECT_EQ(PreviewPixel(10, 200), 0u);
  // Without the preview switch the same black frame, around the plain image.
  Command(6);
  EXPECT_FALSE(IsItemChecked(dialog, 6));
  PumpHeadlessMessages();
  EXPECT_EQ(PreviewPixel(300, 10), 0u);
  EXPECT_EQ(PreviewPixel(10, 10), uint32_t(expect) * 0x010101u);
}

TEST_F(FilterDialogTest, DragEndsAtTheNextMessageAfterARelease) {
  MakeRun(1000, 700);
  Open();
  const WinRect r = ItemClientRect(dialog, 3);
  Mouse(kMsgLButtonDown, r.left + 100, r.top + 100, true);
  Mouse(kMsgMouseMove, r.left + 90, r.top + 100, true);
  EXPECT_TRUE(gDialog.dragging);
  // Released outside the dialog: no button-up message, but the next message ends the drag.
  SetHeadlessMouse(-50, -50, false);
  PumpHeadlessMessages();
  EXPECT_FALSE(gDialog.dragging);
  EXPECT_TRUE(gDialog.previewOn);
  EXPECT_TRUE(gDialog.proxyValid);  // the same paint rebuilt the filtered preview
}

TEST_F(FilterDialogTest, PreviewSwitchSurvivesAClickBesideThePreview) {
  MakeRun(300, 200);
  Open();
  Command(6);
  EXPECT_FALSE(gDialog.previewOn);
  Mouse(kMsgLButtonDown, 5, 2, true);
  Mouse(kMsgLButtonUp, 5, 2, false);
  EXPECT_FALSE(gDialog.previewOn);
  EXPECT_FALSE(IsItemChecked(dialog, 6));
}

// With Preview off the dialog shows the 8-bit image as it is, every value of every channel.
TEST_F(FilterDialogTest, PreviewOffShowsTheImageUnchanged) {
  for (uint32_t bpp : {1u, 3u}) {
    MakeRun(256, 256, bpp);
    BufferRecord& r = BufferRecordOf(image);
    for (uint32_t y = 0; y < 256; ++y)
      for (uint32_t x = 0; x < 256; ++x)
        for (uint32_t c = 0; c < bpp; ++c) r.data[(y * 256 + x) * bpp + c] = uint8_t(x + 85 * c + y * c);
    Open();
    Command(6);
    PumpHeadlessMessages();
    int wrong = 0;
    for (uint32_t y = 0; y < 256; ++y)
      for (uint32_t x = 0; x < 256; ++x) {
        const uint8_t* p = r.data + (y * 256 + x) * bpp;
        const uint32_t expect = bpp == 1 ? p[0] * 0x010101u : (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        if (PreviewPixel(int32_t(x), int32_t(y)) != expect && wrong++ < 3)
          ADD_FAILURE() << bpp << " bytes per pixel at (" << x << ", " << y << "): " << std::hex
                        << PreviewPixel(int32_t(x), int32_t(y)) << " for " << expect;
      }
    EXPECT_EQ(wrong, 0) << bpp << " bytes per pixel";
    Command(2);
    DestroyHeadlessDialog(dialog);
    dialog = nullptr;
    DisposeHandle(params);
    params = nullptr;
    FlushBuffers();
  }
}

// Enter presses the button that has the focus; with the focus on no button it presses OK.
// The dialog opens with the focus on no control.
TEST_F(FilterDialogTest, EnterPressesTheFocusedButtonElseOk) {
  struct Case {
    const char* name;
    int32_t focus;
    intptr_t ended;  // 0: still open
    float acceptance;
    int32_t zoomIndex;
  };
  const Case cases[] = {
      {"no focus", 0, 1, 90, 8},
      {"OK", 1, 1, 90, 8},
      {"Cancel", 2, 2, 90, 8},
      {"Default", 555, 0, 60, 8},
      {"zoom in", 13, 0, 90, 9},
      {"acceptance box", 9, 1, 90, 8},
      {"a radio button", 26, 1, 90, 8},
      {"the Preview check box", 6, 1, 90, 8},
  };
  for (const Case& c : cases) {
    MakeRun(300, 200);
    Open();
    EXPECT_EQ(FocusedItem(dialog), 0) << c.name;
    HeadlessUserTypes(dialog, 9, "90");
    HeadlessUserFocuses(dialog, c.focus);
    HeadlessUserPressesEnter(dialog);
    intptr_t result = 0;
    EXPECT_EQ(HeadlessDialogEnded(dialog, &result) ? result : 0, c.ended) << c.name;
    EXPECT_EQ(gDialog.acceptance, c.acceptance) << c.name;
    EXPECT_EQ(gDialog.zoomIndex, c.zoomIndex) << c.name;
    if (!HeadlessDialogEnded(dialog, nullptr)) Command(2);
    DestroyHeadlessDialog(dialog);
    dialog = nullptr;
    DisposeHandle(params);
    params = nullptr;
    FlushBuffers();
  }
}

TEST_F(FilterDialogTest, DefaultRestoresTheOpeningValues) {
  MakeRun(300, 200, 1, 42, 3.5f, 16);
  Open();
  HeadlessUserTypes(dialog, 9, "90");
  HeadlessUserTypes(dialog, 12, "12");
  Scroll(29, kScrollLeft);
  EXPECT_EQ(gDialog.acceptance, 90.0f);
  Command(555);
  EXPECT_EQ(gDialog.acceptance, 42.0f);
  EXPECT_EQ(gDialog.notchRadius, 3.5f);
  EXPECT_EQ(gDialog.lowFrequencyProtection, 16.0f);
  EXPECT_EQ(Text(9), "42");
  EXPECT_EQ(Text(12), "3.50");
  EXPECT_EQ(Text(31), "16.00");
}

// Auto moves the sliders to the values the module chooses for the image, as every front end
// gets them, and its tip becomes the reason; Default still restores the opening values.
TEST_F(FilterDialogTest, AutoMovesTheSlidersToTheChosenValues) {
  for (int32_t templateId : {kSmallFilterTemplate, kLargeFilterTemplate}) {
    SCOPED_TRACE(templateId);
    MakeRun(300, 200, 1, 42, 3.5f, 16);
    float values[3];
    QuellixChoice expected{};
    ASSERT_EQ(ChooseAndRemovePatterns(image, values, &expected, false, RunContext{}), 0);
    ASSERT_EQ(LiveBufferCount(), buffersBefore);
    Open(templateId);
    const int32_t buffersOpen = LiveBufferCount();
    const std::string tipBefore = ToolTexts(dialog, 556);
    EXPECT_NE(tipBefore.find("Choose the values from the picture"), std::string::npos);
    Command(556);
    EXPECT_EQ(gDialog.acceptance, expected.acceptance);
    EXPECT_EQ(gDialog.notchRadius, expected.notchRadius);
    EXPECT_EQ(gDialog.lowFrequencyProtection, expected.protection);
    EXPECT_EQ(Text(9), std::to_string(int(expected.acceptance)));
    EXPECT_STREQ(ToolTexts(dialog, 556), expected.reason);
    EXPECT_EQ(LiveBufferCount(), buffersOpen);
    Command(555);
    EXPECT_EQ(gDialog.acceptance, 42.0f);
    EXPECT_EQ(gDialog.lowFrequencyProtection, 16.0f);
    Command(556);  // the second press gives the same values without a second analysis
    EXPECT_EQ(gDialog.lowFrequencyProtection, expected.protection);
    Command(2);
    DestroyHeadlessDialog(dialog);
    dialog = nullptr;
    DisposeHandle(params);
    params = nullptr;
    FlushBuffers();
  }
}

TEST_F(FilterDialogTest, CancelAndOkWriteTheValuesOnlyOkTheHighlight) {
  MakeRun(300, 200);
  Open();
  HeadlessUserTypes(dialog, 9, "75");
  Command(26);
  Command(2);
  intptr_t result = 0;
  ASSERT_TRUE(HeadlessDialogEnded(dialog, &result));
  EXPECT_EQ(result, 2);
  EXPECT_EQ(FilterParamsData(params)[kAcceptance], 75.0f);  // written on Cancel too
  EXPECT_EQ(GetPrefFloat(kPrefHighlightMode), 0.0f);
  EXPECT_EQ(LiveBufferCount(), buffersBefore);
  DestroyHeadlessDialog(dialog);

  Open();
  EXPECT_EQ(Text(9), "75");
  Command(26);
  Command(1);
  ASSERT_TRUE(HeadlessDialogEnded(dialog, &result));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(GetPrefFloat(kPrefHighlightMode), 1.0f);
  EXPECT_EQ(GetPrefFloat(kPrefHighlightGreen), 255.0f);
  EXPECT_EQ(GetPrefFloat(kPrefHighlightRed), 0.0f);
  DestroyHeadlessDialog(dialog);
  dialog = nullptr;

  // Through the modal loop: OK gives 0, Cancel and the close box -128.
  SetHeadlessIdleScript([](WindowHandle d) { PostMessageTo(d, kMsgCommand, MakeWParam(1, 0), 0); });
  EXPECT_EQ(OpenFilterDialog(image, params, RunContext{}), 0);
  SetHeadlessIdleScript([](WindowHandle d) { PostMessageTo(d, kMsgCommand, MakeWParam(2, 0), 0); });
  EXPECT_EQ(OpenFilterDialog(image, params, RunContext{}), -128);
  SetHeadlessIdleScript({});
  EXPECT_EQ(OpenFilterDialog(image, params, RunContext{}), -128);
  EXPECT_EQ(LiveBufferCount(), buffersBefore);
}

TEST_F(FilterDialogTest, HighlightButtonsAndTheColourChooser) {
  MakeRun(300, 200);
  SetPrefFloat(kPrefHighlightMode, 2);
  SetPrefFloat(kPrefHighlightRed, 10);
  SetPrefFloat(kPrefHighlightGreen, 20);
  SetPrefFloat(kPrefHighlightBlue, 30.9f);
  Open();
  EXPECT_TRUE(IsItemChecked(dialog, 27));
  EXPECT_EQ(gDialog.highlightColour[2], 30);
  HeadlessUserClicks(dialog, 25);
  EXPECT_EQ(gDialog.highlightMode, 0);
  EXPECT_EQ(gDialog.highlightColour[0], 255);
  PumpHeadlessMessages();
  // Red again only re-checks the buttons: nothing to rebuild.
  HeadlessUserClicks(dialog, 25);
  EXPECT_TRUE(gDialog.proxyValid);

  // "Other..." cancelled: the automatic button had checked itself, the mode stays red.
  int offered = 0;
  SetHeadlessColourChooser([&](uint32_t* rgb, uint32_t* custom) {
    ++offered;
    EXPECT_EQ(*rgb, 0xFF0000u);
    custom[3] = 0x123456;
    return false;
  });
  HeadlessUserClicks(dialog, 27);
  EXPECT_EQ(offered, 1);
  EXPECT_TRUE(IsItemChecked(dialog, 25));
  EXPECT_FALSE(IsItemChecked(dialog, 27));
  EXPECT_EQ(gDialog.highlightMode, 0);

  // Accepted: custom mode and colour; the custom colours of the last time are offered again.
  SetHeadlessColourChooser([&](uint32_t* rgb, uint32_t* custom) {
    EXPECT_EQ(custom[3], 0x123456u);
    *rgb = 0x405060;
    return true;
  });
  HeadlessUserClicks(dialog, 27);
  EXPECT_TRUE(IsItemChecked(dialog, 27));
  EXPECT_EQ(gDialog.highlightMode, 2);
  EXPECT_EQ(gDialog.highlightColour[0], 0x40);
  EXPECT_EQ(gDialog.highlightColour[2], 0x60);
  EXPECT_FALSE(gDialog.proxyValid);
  PumpHeadlessMessages();
  // The swatch shows it, outlined in black.
  const WinRect sw = ItemClientRect(dialog, 28);
  const uint32_t* c = CanvasPixels(dialog);
  const int32_t w = ClientRect(dialog).right;
  EXPECT_EQ(c[size_t(sw.top + 3) * w + size_t(sw.left + 3)], 0x405060u);
  EXPECT_EQ(c[size_t(sw.top) * w + size_t(sw.left + 3)], 0u);
  Command(1);
  EXPECT_EQ(GetPrefFloat(kPrefHighlightBlue), 96.0f);
  SetHeadlessColourChooser({});
}

TEST_F(FilterDialogTest, SpectrumViewTogglesAndShowsTheTint) {
  MakeRun(300, 200);
  Open();
  PumpHeadlessMessages();
  const WinRect s = ItemClientRect(dialog, 16);
  const uint32_t* c = CanvasPixels(dialog);
  const int32_t w = ClientRect(dialog).right;
  // The disc's centre, scaled: (100, 90 x 2 / 3 + 127 x 0.5 / 3 ...) = 60 + 42 for green.
  const int32_t side = s.right - s.left;
  const uint32_t centre = c[size_t(s.top + side / 2) * w + size_t(s.left + side / 2)];
  EXPECT_EQ(centre, (60u << 16) | (102u << 8) | 102u);
  const uint32_t corner = c[size_t(s.top + 2) * w + size_t(s.left + 2)];
  EXPECT_EQ((corner >> 8) & 0xFF, 60u);
  EXPECT_EQ(Command(16), 1);
  EXPECT_TRUE(gDialog.spectrum3D);
  PumpHeadlessMessages();
  EXPECT_EQ(c[size_t(s.top + 2) * w + size_t(s.left + 2)], 0u);  // the relief leaves the top black
}

// With threads the channels' transforms run beside the mask and the spectrum view: the
// painted dialog must be the one a single thread paints, pixel for pixel, after the opening
// and after a slider step that makes the mask again, in the flat view and in the relief.
TEST_F(FilterDialogTest, RebuildOnThreadsPaintsWhatOneThreadPaints) {
  for (uint32_t bpp : {3u, 6u, 2u}) {
    std::vector<uint32_t> pictures[2];
    for (int32_t threads : {1, 3, 16}) {
      SCOPED_TRACE(testing::Message() << bpp << " bytes per pixel, " << threads << " threads");
      MakeRun(700, 500, bpp, 70, 4, 8);
      // A peak off the protected disc, so that the mask removes something.
      BufferRecord& s16 = BufferRecordOf(FilterParamsId(params, kSpectrumGray16Id));
      for (int y = 100; y < 104; ++y)
        for (int x = 300; x < 304; ++x) {
          const uint16_t v = 32000;
          std::memcpy(s16.data + 2 * (y * 512 + x), &v, 2);
        }
      run.threads = threads;
      Open();
      PumpHeadlessMessages();
      const size_t pixels = size_t(ClientRect(dialog).right) * size_t(ClientRect(dialog).bottom);
      std::vector<uint32_t> painted(CanvasPixels(dialog), CanvasPixels(dialog) + pixels);
      EXPECT_EQ(Command(91), 1);  // acceptance one step up
      Command(16);  // the relief
      PumpHeadlessMessages();
      painted.insert(painted.end(), CanvasPixels(dialog), CanvasPixels(dialog) + pixels);
      run.threads = 1;
      if (threads == 1)
        pictures[0] = painted;
      else
        EXPECT_TRUE(painted == pictures[0]);
      Command(2);
      DestroyHeadlessDialog(dialog);
      dialog = nullptr;
      DisposeHandle(params);
      params = nullptr;
      FlushBuffers();
    }
  }
}

TEST_F(FilterDialogTest, TemplateChoice) {
  struct Case {
    int32_t w, h, dpi;
    bool ctrl;
    int32_t expect;
  };
  const Case cases[] = {
      {1000, 800, 96, false, kLargeFilterTemplate}, {999, 800, 96, false, kSmallFilterTemplate},
      {1000, 799, 96, false, kSmallFilterTemplate}, {1920, 1080, 96, true, kSmallFilterTemplate},
      {2000, 1600, 192, false, kLargeFilterTemplate}, {1999, 1600, 192, false, kSmallFilterTemplate},
  };
  for (const Case& c : cases) {
    SetHeadlessScreen({c.w, c.h, {0, 0, c.w, c.h - 40}, c.dpi, c.dpi});
    SetHeadlessCtrlDown(c.ctrl);
    EXPECT_EQ(ChosenFilterTemplate(), c.expect) << c.w << "x" << c.h << " " << c.dpi;
  }
  UseHeadlessWindows();
  UseDialogResources();
  MakeRun(300, 200);
  Open(kLargeFilterTemplate);
  EXPECT_EQ(gDialog.previewWidth, 611);  // 407 units
  EXPECT_EQ(Text(30), "Low Frequency Protection Radius (Pixels)");
}

TEST_F(FilterDialogTest, QuickGuideOpensOnceAndClosesWithTheDialog) {
  MakeRun(300, 200);
  Open();
  int step = 0;
  int32_t mostOpen = 0;
  WindowHandle filter = dialog;
  SetHeadlessIdleScript([&](WindowHandle innermost) {
    mostOpen = std::max(mostOpen, OpenDialogCount());
    ++step;
    if (step == 1) {
      EXPECT_EQ(innermost, QuickGuideWindow());
      EXPECT_EQ(FocusedItem(innermost), 1);  // its init asks for the first focus: OK
      // The filter dialog still works while the guide is open; a second click only brings
      // the guide to the front.
      SendMessageTo(filter, kMsgCommand, MakeWParam(3939, 0), 0);
      PostMessageTo(filter, kMsgCommand, MakeWParam(13, 0), 0);
    } else if (step == 2) {
      EXPECT_EQ(Text(15), "200%");
      PostMessageTo(innermost, kMsgCommand, MakeWParam(1, 0), 0);  // the guide's OK
    }
  });
  Command(3939);
  EXPECT_EQ(mostOpen, 2);
  EXPECT_EQ(QuickGuideWindow(), nullptr);
  EXPECT_EQ(OpenDialogCount(), 1);

  // Closing the filter dialog with the guide open closes the guide as well.
  step = 0;
  SetHeadlessIdleScript([&](WindowHandle) {
    if (++step == 1) PostMessageTo(filter, kMsgCommand, MakeWParam(2, 0), 0);
  });
  Command(3939);
  EXPECT_EQ(QuickGuideWindow(), nullptr);
  EXPECT_TRUE(HeadlessDialogEnded(dialog, nullptr));
  EXPECT_EQ(OpenDialogCount(), 1);  // only the ended filter dialog, until it is destroyed
  SetHeadlessIdleScript({});
}

// While the Quick Guide's loop runs, the filter dialog reads its own mouse and sets its own
// cursor: the guide's mouse neither moves the preview's cursor nor ends a drag in it.
TEST_F(FilterDialogTest, CursorAndMouseStayWithTheirDialogWhileTheGuideIsOpen) {
  MakeRun(1000, 700);
  Open();
  WindowHandle filter = dialog, guide = nullptr;
  const WinRect r = ItemClientRect(dialog, 3);
  const int32_t x = r.left + 100, y = r.top + 100;
  CursorShape filterCursor[2] = {}, guideCursor[2] = {};
  bool dragging = false;
  int step = 0;
  SetHeadlessIdleScript([&](WindowHandle innermost) {
    ++step;
    if (step == 1) {
      guide = innermost;
      SetHeadlessMouseOver(guide, 2, 2, false);
      SetHeadlessMouseOver(filter, x, y, false);
      SendMessageTo(filter, kMsgMouseMove, 0, MakePoint(x, y));
      SendMessageTo(guide, kMsgMouseMove, 0, MakePoint(2, 2));
      filterCursor[0] = CurrentCursorShape(filter);
      guideCursor[0] = CurrentCursorShape(guide);
      // The mouse now over the guide at a point inside the preview's rectangle, the dialog's
      // own mouse outside it: the dialog's next message shows the arrow there.
      SetHeadlessMouseOver(guide, x, y, false);
      SetHeadlessMouseOver(filter, 2, 2, false);
      PostMessageTo(filter, kMsgCommand, 0, 0);
    } else if (step == 2) {
      filterCursor[1] = CurrentCursorShape(filter);
      guideCursor[1] = CurrentCursorShape(guide);
      SetHeadlessMouseOver(filter, x, y, true);
      SendMessageTo(filter, kMsgLButtonDown, kMouseLeft, MakePoint(x, y));
      PostMessageTo(filter, kMsgCommand, 0, 0);
    } else if (step == 3) {
      dragging = gDialog.dragging;
      SetHeadlessMouseOver(filter, x, y, false);
      PostMessageTo(guide, kMsgCommand, MakeWParam(1, 0), 0);
    }
  });
  Command(3939);
  SetHeadlessIdleScript({});
  EXPECT_EQ(step, 3);
  EXPECT_EQ(filterCursor[0], kCursorHand);
  EXPECT_EQ(guideCursor[0], kCursorArrow);
  EXPECT_EQ(filterCursor[1], kCursorArrow);
  EXPECT_EQ(guideCursor[1], kCursorArrow);
  EXPECT_TRUE(dragging);
}

TEST_F(FilterDialogTest, HelpIconOpensTheDocumentWhenAProgramIsFound) {
  MakeRun(300, 200);
  Open();
  Command(35);
  EXPECT_TRUE(HeadlessProgramRuns().empty());
  SetHeadlessDocumentProgram("/usr/bin/viewer");
  Command(35);
  ASSERT_EQ(HeadlessProgramRuns().size(), 1u);
  EXPECT_EQ(HeadlessProgramRuns()[0].program, "/usr/bin/viewer");
  EXPECT_EQ(HeadlessProgramRuns()[0].parameters,
            std::string("/A \"page=65\" \"") + HelpDocumentPath() + "\"");
}

// The manual beside the module: the installed one first, else the build tree's copy.
TEST_F(FilterDialogTest, HelpDocumentIsTheManualBesideTheModule) {
  const std::string path = DefaultHelpDocument();
  EXPECT_EQ(path.rfind(ModuleFolder(), 0), 0u) << path;
  EXPECT_NE(path.find("manual.html"), std::string::npos) << path;
  SetHelpDocumentPath("/elsewhere/guide.html");
  EXPECT_STREQ(HelpDocumentPath(), "/elsewhere/guide.html");
  SetHelpDocumentPath(nullptr);
  EXPECT_EQ(HelpDocumentPath(), path);
}

TEST_F(FilterDialogTest, ColourImagesFillAllThreeChannels) {
  MakeRun(400, 300, 6);
  Open();
  EXPECT_EQ(gDialog.channels, 3);
  HeadlessUserTypes(dialog, 9, "0");
  PumpHeadlessMessages();
  const uint32_t p = PreviewPixel(5, 5);
  EXPECT_NE(p, 0u);
}

// The removal run's interactive path: accepted values reach the record and the preferences.
TEST_F(FilterDialogTest, RemovalRunTakesTheAcceptedValues) {
  MakeRun(64, 48);
  ParamRecord record;
  InitRunParamRecord(&record, 0, 0, 0);  // a first run: nothing accepted yet
  int step = 0;
  SetHeadlessIdleScript([&](WindowHandle d) {
    if (++step == 1) {
      HeadlessUserTypes(d, 12, "7.5");
      HeadlessUserTypes(d, 9, "33");
      PostMessageTo(d, kMsgCommand, MakeWParam(1, 0), 0);
    }
  });
  EXPECT_EQ(RunRemoval(image, params, &record, false, RunContext{}), 0);
  EXPECT_EQ(record.entries[kEntryAcceptance].l.value, 33);
  EXPECT_EQ(record.entries[kEntryNotchRadius].d.value, 7.5f);
  EXPECT_EQ(record.entries[kEntryProtection].d.value, 8.0f);
  EXPECT_EQ(GetPrefFloat(kPrefLastNotchRadius), 7.5f);

  SetHeadlessIdleScript({});  // nobody answers: closed, cancelled
  EXPECT_EQ(RunRemoval(image, params, &record, false, RunContext{}), -128);
  SetHeadlessIdleScript({});
}

}  // namespace

namespace {

// A vertical-stripe pattern of period 8 whose spectrum peaks are marked: the filtered preview
// loses the stripes, the plain one keeps them.
TEST_F(FilterDialogTest, PreviewRemovesTheMarkedPattern) {
  MakeRun(600, 500);
  BufferRecord& r = BufferRecordOf(image);
  for (int y = 0; y < 500; ++y)
    for (int x = 0; x < 600; ++x)
      r.data[size_t(y) * 600 + size_t(x)] = uint8_t(128 + 60 * std::cos(2 * M_PI * x / 8.0));
  BufferRecord& s16 = BufferRecordOf(FilterParamsId(params, kSpectrumGray16Id));
  for (int dx : {-64, 64}) {
    const uint16_t peak = 32768;
    std::memcpy(s16.data + (size_t(256) * 512 + size_t(256 + dx)) * 2, &peak, 2);
  }
  Open();
  auto stripes = [&] {
    // Mean absolute difference of neighbouring columns in the middle of "PROXY".
    const BufferRecord& p = BufferRecordOf(gDialog.proxyView);
    double sum = 0;
    for (int y = 200; y < 300; ++y)
      for (int x = 200; x < 300; ++x)
        sum += std::abs(int(p.data[(size_t(y) * p.width + x) * 3]) - int(p.data[(size_t(y) * p.width + x + 1) * 3]));
    return sum / 10000;
  };
  PumpHeadlessMessages();
  const double filtered = stripes();
  Command(6);
  PumpHeadlessMessages();
  const double plain = stripes();
  EXPECT_GT(plain, 25);
  EXPECT_LT(filtered, plain / 5);
}

}  // namespace
