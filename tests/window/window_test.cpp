/*
 * These tests run the window layer without a display. The fixture installs the headless backend
 * and the dialog resources before each test, and a test then creates a dialog whose procedure is
 * Recorder. Calls on the dialog or its controls, or a pump of its messages, reach Recorder, which
 * logs them in gSeen and may paint or end the dialog. The tests compare that log, the canvas
 * pixels, the control state or the dialog result with fixed values. The log, the paint switch and
 * the chosen backend are shared, so a test that installs another backend puts the headless one
 * back at its end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window/message_box.h"
#include "ui/dialog_helpers.h"
#include "window/window.h"
#include "window/window_backend.h"
#include "window/window_headless.h"
#include "resources/bitmaps.h"
#include "resources/dialog_templates.h"

namespace {

struct Seen {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};
// Global because Recorder is a free function and has no access to the fixture; SetUp empties it so
// that counts start at zero in each test.
std::vector<Seen> gSeen;
// When false, Recorder logs a paint message but returns 0 without calling BeginPaint, which is the
// unhandled case.
bool gHandlePaint = true;

// Records every message; on an edit change it writes into another edit box, to show nesting.
intptr_t Recorder(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Logged before any handling, so an outer message stands ahead of the ones its own handling
  // causes.
  gSeen.push_back({message, wParam, lParam});
  if (message == kMsgPaint && gHandlePaint) {
    DeviceContext* dc = BeginPaint(dialog);
    FillRectangle(dc, {10, 10, 20, 20}, 255, 0, 0);
    SelectBlackPen(dc);
    MoveTo(dc, 0, 30);
    LineTo(dc, 5, 30);
    const uint8_t px[8] = {1, 2, 3, 0, 4, 5, 6, 0};  // blue, green, red, 0
    BlitPixels(dc, 40, 40, 2, 1, px);
    EndPaint(dialog, dc);
    return 0;
  }
  // The test for control 9 also stops recursion: writing to 12 sends another edit change, but its
  // low word is 12, so it is only logged.
  if (message == kMsgCommand && LowWord(wParam) == 9 && HighWord(wParam) == kNotifyEditChange)
    SetItemText(dialog, 12, "echo");
  // The control's id becomes the dialog's result, which is why the modal tests expect 1 or 2.
  if (message == kMsgCommand && (LowWord(wParam) == 1 || LowWord(wParam) == 2)) {
    EndDialog(dialog, LowWord(wParam));
    return 1;
  }
  return 0;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseHeadlessWindows();
    UseDialogResources();
    gSeen.clear();
    gHandlePaint = true;
  }
  void TearDown() override {
    // A test that destroys the dialog itself must set this to null, or it would be destroyed
    // twice.
    if (dialog) DestroyHeadlessDialog(dialog);
    // A sink may hold references to a test's locals. Clearing it here covers a test that a failed
    // ASSERT leaves early.
    SetMessageBoxSink({});
  }
  WindowHandle dialog = nullptr;
};

TEST_F(WindowTest, DialogUnitsFollowTheFontAndDpi) {
  // The small template's preview: 376 x 306 units are 564 x 497 pixels at 96 dpi.
  WinRect p = DialogUnitsToPixels(4, 4, 376, 306, 96);
  EXPECT_EQ(p.right - p.left, 564);
  EXPECT_EQ(p.bottom - p.top, 497);
  // At 1.5 pixels per unit the left edge is 407 * 1.5 = 610.5, rounded to 611, and the right edge
  // is 576 * 1.5 = 864, so the width is 253. Rounding 169 * 1.5 = 253.5 by itself would give 254.
  WinRect bar = DialogUnitsToPixels(407, 219, 169, 9, 96);
  EXPECT_EQ(bar.right - bar.left, 253);  // corners are rounded, not the width
  WinRect big = DialogUnitsToPixels(4, 4, 376, 306, 192);
  EXPECT_EQ(big.right - big.left, 1128);

  dialog = CreateHeadlessDialog(kSmallFilterTemplate, Recorder, 0);
  WinRect item = ItemClientRect(dialog, 3);
  EXPECT_EQ(item.right - item.left, 564);
  EXPECT_EQ(ClientRect(dialog).right, 957);
}

TEST_F(WindowTest, TemplatesHoldEveryControlInOrder) {
  const DialogTemplate* s = FindDialogTemplate(kSmallFilterTemplate);
  const DialogTemplate* l = FindDialogTemplate(kLargeFilterTemplate);
  // ASSERT rather than EXPECT, because the lines below dereference both pointers.
  ASSERT_TRUE(s && l && FindDialogTemplate(kQuickGuideTemplate));
  EXPECT_EQ(FindDialogTemplate(1), nullptr);
  ASSERT_EQ(s->controlCount, 39);
  ASSERT_EQ(l->controlCount, 39);
  EXPECT_EQ(s->controls[0].id, 1);
  EXPECT_EQ(l->controls[3].id, 16);  // the large one puts the spectrum after Default
  EXPECT_EQ(s->controls[27].id, 16);
  EXPECT_STREQ(s->caption, "Tessaline\u00ae Brevix\u00ae > Quellix");
  for (int i = 0; i < l->controlCount; ++i)
    if (l->controls[i].id == 30) {
      EXPECT_STREQ(l->controls[i].text, "Low Frequency Protection Radius (px)");
    }
}

TEST_F(WindowTest, InitThenNestedEditChangesThenPaint) {
  dialog = CreateHeadlessDialog(kSmallFilterTemplate, Recorder, 1234);
  // Creation delivers the init message at once, without a pump, and passes on the last argument as
  // lParam.
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(gSeen[0].message, uint32_t(kMsgInitDialog));
  EXPECT_EQ(gSeen[0].lParam, 1234);

  // A program's change of edit 9 notifies at once; the handler's change of 12 nests inside.
  SetItemText(dialog, 9, "42");
  // One init message, the change of 9, and the change of 12 made while 9 was being handled.
  ASSERT_EQ(gSeen.size(), 3u);
  EXPECT_EQ(LowWord(gSeen[1].wParam), 9u);
  EXPECT_EQ(LowWord(gSeen[2].wParam), 12u);
  char t[16];
  GetItemText(dialog, 12, t, 16);
  EXPECT_STREQ(t, "echo");
  SetItemText(dialog, 15, "label");  // statics do not notify
  EXPECT_EQ(gSeen.size(), 3u);

  // Nothing invalid: no paint. Then invalidation collapses into one paint.
  EXPECT_EQ(PumpHeadlessMessages(), 0);
  WinRect a{0, 0, 50, 50}, b{100, 100, 120, 130};
  InvalidateRect(dialog, &a, false);
  InvalidateRect(dialog, &b, true);
  // The invalid area is the bounding box of both rectangles: {0, 0, 50, 50} and {100, 100, 120,
  // 130} give {0, 0, 120, 130}, including the gap between them.
  WinRect u = InvalidArea(dialog);
  EXPECT_EQ(u.right, 120);
  EXPECT_EQ(u.bottom, 130);
  EXPECT_EQ(PumpHeadlessMessages(), 1);
  EXPECT_EQ(InvalidArea(dialog).right, 0);
  const uint32_t* c = CanvasPixels(dialog);
  const int32_t w = ClientRect(dialog).right;
  // The canvas is stored row by row, so pixel (x, y) is at y * w + x. This one lies inside the red
  // square.
  EXPECT_EQ(c[15 * w + 15], 0xFF0000u);
  EXPECT_EQ(c[30 * w + 0], 0u);
  EXPECT_EQ(c[30 * w + 4], 0u);
  EXPECT_EQ(c[30 * w + 5], kDialogFace);  // the end point is left out
  // The bytes 1, 2, 3 are blue, green, red, and the canvas holds red in the high byte, hence
  // 0x030201.
  EXPECT_EQ(c[40 * w + 40], 0x030201u);
  EXPECT_EQ(c[40 * w + 41], 0x060504u);
}

TEST_F(WindowTest, UnhandledPaintValidatesAndCloseBecomesCancel) {
  gHandlePaint = false;
  dialog = CreateHeadlessDialog(kSmallFilterTemplate, Recorder, 0);
  InvalidateRect(dialog, nullptr, false);
  EXPECT_EQ(PumpHeadlessMessages(), 1);
  // Recorder never validated the area, yet no second paint comes; otherwise an ignored paint would
  // repeat on every pump.
  EXPECT_EQ(PumpHeadlessMessages(), 0);
  PostMessageTo(dialog, kMsgClose, 0, 0);
  PumpHeadlessMessages();
  intptr_t result = 0;
  ASSERT_TRUE(HeadlessDialogEnded(dialog, &result));
  // Recorder has no case for the close message. The result 2 comes from its command branch, so the
  // close reached it as a command from control 2.
  EXPECT_EQ(result, 2);
}

TEST_F(WindowTest, ControlsKeepTheirState) {
  dialog = CreateHeadlessDialog(kSmallFilterTemplate, Recorder, 0);
  WindowHandle bar = GetItem(dialog, 7);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(GetItemId(bar), 7);
  EXPECT_EQ(GetItem(dialog, 9999), nullptr);
  SetScrollRange(bar, 0, 100, false);
  SetScrollPos(bar, 101, true);  // a scroll bar keeps its position in its range
  EXPECT_EQ(GetScrollPos(bar), 100);
  SetScrollPos(bar, -5, true);
  EXPECT_EQ(GetScrollPos(bar), 0);

  HeadlessUserClicks(dialog, 26);  // automatic radio buttons check themselves
  EXPECT_TRUE(IsItemChecked(dialog, 26));
  HeadlessUserClicks(dialog, 25);
  EXPECT_TRUE(IsItemChecked(dialog, 25));
  EXPECT_FALSE(IsItemChecked(dialog, 26));
  // The click also notifies the dialog, after the button states have been settled by the control
  // itself.
  EXPECT_EQ(LowWord(gSeen.back().wParam), 25u);
  HeadlessUserClicks(dialog, 6);  // the check box is not automatic
  EXPECT_FALSE(IsItemChecked(dialog, 6));

  EnableWindow(GetItem(dialog, 3), false);
  EXPECT_FALSE(IsWindowEnabled(GetItem(dialog, 3)));
  TooltipHandle tips = CreateTooltipWindow(dialog);
  AddTool(tips, GetItem(dialog, 16), "one");
  AddTool(tips, GetItem(dialog, 16), "two");
  // A second tool on the same control adds its text on a new line instead of replacing the first.
  EXPECT_STREQ(ToolTexts(dialog, 16), "one\ntwo");
}

TEST_F(WindowTest, ModalLoopRunsTheIdleScriptAndClosesWhenIdle) {
  int idleCalls = 0;
  SetHeadlessIdleScript([&](WindowHandle d) {
    // Only the first idle call posts a command; Recorder answers it with EndDialog(1), which ends
    // the modal loop.
    if (++idleCalls == 1) {
      SetHeadlessMouse(5, 5, false);
      PostMessageTo(d, kMsgCommand, MakeWParam(1, 0), 0);
    }
  });
  EXPECT_EQ(DialogBoxParam(kSmallFilterTemplate, nullptr, Recorder, 0), 1);
  EXPECT_EQ(OpenDialogCount(), 0);
  // With a script that does nothing, the dialog is closed instead of waiting forever.
  SetHeadlessIdleScript([](WindowHandle) {});
  EXPECT_EQ(DialogBoxParam(kSmallFilterTemplate, nullptr, Recorder, 0), 2);
  EXPECT_EQ(DialogBoxParam(4242, nullptr, Recorder, 0), -1);
}

TEST_F(WindowTest, NoDisplayMeansNoDialog) {
  // A backend that finds no display is not used: dialogs cannot be created.
  static WindowBackend noDisplay = *HeadlessWindowBackend();
  noDisplay.open = [](const WindowCoreHooks*) { return false; };
  SetWindowBackend(&noDisplay);
  EXPECT_EQ(ActiveWindowBackend(), nullptr);
  EXPECT_EQ(DialogBoxParam(kSmallFilterTemplate, nullptr, Recorder, 0), -1);
  // Recorder was not even sent an init message.
  EXPECT_EQ(gSeen.size(), 0u);
  UseHeadlessWindows();
  UseDialogResources();
}

TEST_F(WindowTest, MessageBoxesGoToTheSinkOrStandardError) {
  std::vector<std::string> got;
  SetMessageBoxSink([&](const std::string& c, const std::string& t) { got.push_back(c + "|" + t); });
  ShowMessageBox("Error", "text");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "Error|text");
  SetMessageBoxSink({});
  EXPECT_FALSE(PersonCanAnswer());  // headless: nobody to answer
  testing::internal::CaptureStderr();
  ShowMessageBox("Kestrin Brevix", "limited");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Kestrin Brevix: limited\n");
}

// At namespace scope so that the captureless messageBox lambda below can reach it.
std::vector<std::string> gWindowBoxes;

TEST_F(WindowTest, MessageBoxesAreWindowsOnlyWhenAPersonCanAnswer) {
  // A backend with a display: like the headless one, but its message boxes are windows.
  static WindowBackend visible = *HeadlessWindowBackend();
  visible.messageBox = [](const char* c, const char* t) { gWindowBoxes.push_back(std::string(c) + "|" + t); };
  SetWindowBackend(&visible);
  gWindowBoxes.clear();
  testing::internal::CaptureStderr();
  ShowMessageBox("Kestrin Brevix", "batch");  // no dialog asked for: standard error
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Kestrin Brevix: batch\n");
  EXPECT_TRUE(gWindowBoxes.empty());
  SetDialogRequested(true);
  ShowMessageBox("Kestrin Brevix", "asked");
  // Switched off again so that the next box depends on the open dialog alone.
  SetDialogRequested(false);
  dialog = CreateHeadlessDialog(kSmallFilterTemplate, Recorder, 0);  // a dialog is shown
  ShowMessageBox("Error", "shown");
  EXPECT_EQ(gWindowBoxes, (std::vector<std::string>{"Kestrin Brevix|asked", "Error|shown"}));
  DestroyHeadlessDialog(dialog);
  // Keeps TearDown from destroying the same dialog again.
  dialog = nullptr;
  UseHeadlessWindows();
  UseDialogResources();
}

TEST_F(WindowTest, PicturesHaveTheirSizes) {
  struct Case {
    int32_t id, w, h;
  };
  for (const Case& c : {Case{1046, 14, 10}, Case{1047, 14, 10}, Case{2105, 22, 22},
                        Case{3939, 35, 20}, Case{3940, 354, 657}, Case{999, 32, 32}}) {
    const ResourcePicture* p = FindResourcePicture(c.id);
    ASSERT_NE(p, nullptr) << c.id;
    EXPECT_EQ(p->width, c.w);
    EXPECT_EQ(p->height, c.h);
  }
  const ResourcePicture* hand = FindResourcePicture(999);
  EXPECT_EQ(hand->hotX, 6);
  EXPECT_EQ(hand->hotY, 6);
  // The top byte of a pixel is its opacity, and the index is row * width + column.
  EXPECT_NE(hand->pixels[6 * 32 + 6] >> 24, 0u);  // the hot spot lies on the hand
  EXPECT_EQ(hand->pixels[31 * 32 + 31] >> 24, 0u);
  // The up arrow's tip is above its base; the down arrow's below.
  const ResourcePicture* up = FindResourcePicture(1046);
  // Row 3 is black at column 6 but not at column 3, while row 6 is black at column 3: the shape
  // widens downwards, so it points up.
  EXPECT_EQ(up->pixels[3 * 14 + 6] & 0xFFFFFFu, 0u);
  EXPECT_NE(up->pixels[3 * 14 + 3] & 0xFFFFFFu, 0u);
  EXPECT_EQ(up->pixels[6 * 14 + 3] & 0xFFFFFFu, 0u);
  EXPECT_EQ(FindResourcePicture(5), nullptr);
}

}  // namespace
