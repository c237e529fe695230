// The window layer: the few window operations the filter dialog needs, over one of two
// backends. The module keeps every control's state itself (text, check, enabling, scroll
// range and position, the painted client area); a backend only shows that state and turns
// a person's input into messages. The headless backend has no view at all: tests feed the
// messages and read the state back.
#pragma once
#include <cstdint>
#include <string>

struct Window;                   // a dialog or one of its controls
using WindowHandle = Window*;    // null names none
struct DeviceContext;            // drawing on a dialog's client area during a paint
struct DialogTemplate;           // window/dialog_template.h

// ---- messages ----

enum WindowMessage : uint32_t {
  kMsgInitDialog = 0x0110,  // lParam: the creation parameter
  kMsgCommand = 0x0111,     // wParam: control id | notification << 16
  kMsgHScroll = 0x0114,     // wParam: scroll code | position << 16; lParam: the scroll bar
  kMsgVScroll = 0x0115,     // as kMsgHScroll
  kMsgPaint = 0x000F,       // the dialog's invalid area is to be drawn (BeginPaint/EndPaint)
  kMsgClose = 0x0010,       // the close box; unhandled it becomes command 2
  kMsgMouseMove = 0x0200,   // wParam: button state (kMouseLeft); lParam: MakePoint(x, y)
  kMsgLButtonDown = 0x0201, // as kMsgMouseMove, client coordinates
  kMsgLButtonUp = 0x0202,
};

// Notification codes of commands; the dialog does not look at them, but a backend says what
// happened.
enum CommandNotification : uint32_t {
  kNotifyClicked = 0,
  kNotifyEditChange = 0x0300,
};

// Scroll codes of kMsgHScroll / kMsgVScroll.
enum ScrollCode : uint32_t {
  kScrollLineLeft = 0,
  kScrollLineRight = 1,
  kScrollPageLeft = 2,
  kScrollPageRight = 3,
  kScrollThumbPosition = 4,  // thumb released at the high word
  kScrollThumbTrack = 5,     // thumb dragged to the high word
  kScrollLeft = 6,
  kScrollRight = 7,
  kScrollEnd = 8,
};

constexpr uint32_t kMouseLeft = 1;

constexpr uintptr_t MakeWParam(uint32_t low, uint32_t high) {
  return uintptr_t((low & 0xFFFFu) | ((high & 0xFFFFu) << 16));
}
constexpr uint32_t LowWord(uintptr_t w) { return uint32_t(w & 0xFFFFu); }
constexpr uint32_t HighWord(uintptr_t w) { return uint32_t((w >> 16) & 0xFFFFu); }
constexpr intptr_t MakePoint(int32_t x, int32_t y) {
  return intptr_t(uint32_t(uint16_t(int16_t(x))) | (uint32_t(uint16_t(int16_t(y))) << 16));
}
constexpr int32_t PointX(intptr_t l) { return int16_t(uint16_t(l & 0xFFFF)); }
constexpr int32_t PointY(intptr_t l) { return int16_t(uint16_t((l >> 16) & 0xFFFF)); }

// A dialog procedure: true when it handled the message.
using DialogProc = intptr_t (*)(WindowHandle dialog, uint32_t message, uintptr_t wParam,
                                intptr_t lParam);

struct WinRect {
  int32_t left, top, right, bottom;
};

// ---- dialogs ----

// Runs the dialog of the template `templateId` modally and returns the value given to
// EndDialog, or -1 when it cannot be created (no template, no backend, no display).
intptr_t DialogBoxParam(int32_t templateId, WindowHandle owner, DialogProc proc, intptr_t param);
// Ends a dialog: its modal loop returns `result` once the current message is handled.
void EndDialog(WindowHandle dialog, intptr_t result);
// Calls the dialog's procedure at once (nested), with the dialog manager's defaults.
intptr_t SendMessageTo(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Queues a message for the dialog's modal loop.
void PostMessageTo(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Whether `dialog` is an open dialog.
bool IsDialog(WindowHandle dialog);

// ---- controls ----

WindowHandle GetItem(WindowHandle dialog, int32_t id);  // null when there is none
int32_t GetItemId(WindowHandle control);                 // 0 for null or a dialog
// The text of a control, or the caption of a dialog. Setting an edit box's text sends the
// dialog a change command at once, as a program's change does.
void SetWindowText(WindowHandle window, const char* text);
int32_t GetWindowText(WindowHandle window, char* text, int32_t room);  // length copied
void SetItemText(WindowHandle dialog, int32_t id, const char* text);
int32_t GetItemText(WindowHandle dialog, int32_t id, char* text, int32_t room);
void CheckItem(WindowHandle dialog, int32_t id, bool checked);
bool IsItemChecked(WindowHandle dialog, int32_t id);
void EnableWindow(WindowHandle window, bool enabled);
bool IsWindowEnabled(WindowHandle window);
void SetFocusItem(WindowHandle dialog, int32_t id);
int32_t FocusedItem(WindowHandle dialog);
// Scroll bars: the position is kept inside the range.
void SetScrollRange(WindowHandle scrollBar, int32_t minimum, int32_t maximum, bool redraw);
void SetScrollPos(WindowHandle scrollBar, int32_t position, bool redraw);
int32_t GetScrollPos(WindowHandle scrollBar);
void GetScrollRange(WindowHandle scrollBar, int32_t* minimum, int32_t* maximum);

// Rectangles in pixels: a control's in its dialog's client coordinates, a dialog's client
// area from (0, 0), and a dialog's window on the screen.
WinRect ItemClientRect(WindowHandle dialog, int32_t id);
WinRect ClientRect(WindowHandle dialog);
WinRect WindowScreenRect(WindowHandle window);
// Moves a dialog to the top as a topmost window with its top-left corner at (x, y).
void BringToFrontAt(WindowHandle dialog, int32_t x, int32_t y);

// Fonts for controls: height in logical units (above 0 the character cell's, below 0 the
// characters' own), weight, face.
struct FontObject;
using FontHandle = FontObject*;
FontHandle CreateDialogFont(int32_t height, int32_t weight, const char* face);
void DeleteDialogFont(FontHandle font);
void SetItemFont(WindowHandle dialog, int32_t id, FontHandle font);

// ---- painting ----

// Marks part of the client area (all of it for null) to be painted; `erase` clears it to the
// dialog's background first. The paint message follows once the queue is empty.
void InvalidateRect(WindowHandle dialog, const WinRect* rect, bool erase);
// The union of the invalid areas, empty when nothing awaits painting.
WinRect InvalidArea(WindowHandle dialog);
DeviceContext* BeginPaint(WindowHandle dialog);
void EndPaint(WindowHandle dialog, DeviceContext* dc);
void SelectBlackPen(DeviceContext* dc);
void FillRectangle(DeviceContext* dc, const WinRect& rect, uint8_t red, uint8_t green,
                   uint8_t blue);
void MoveTo(DeviceContext* dc, int32_t x, int32_t y);
void LineTo(DeviceContext* dc, int32_t x, int32_t y);  // with the pen, end point excluded
// Copies w x h pixels of 4 bytes (blue, green, red, 0), rows top-down, to (left, top).
void BlitPixels(DeviceContext* dc, int32_t left, int32_t top, int32_t w, int32_t h,
                const uint8_t* pixels);
// The painted client area: 0x00RRGGBB per pixel, rows top-down, ClientRect's size.
const uint32_t* CanvasPixels(WindowHandle dialog);
constexpr uint32_t kDialogFace = 0xF0F0F0;  // the background colour

// ---- input state, cursor ----

// The mouse in `dialog`'s client coordinates and whether its left button is held, as that
// dialog last saw them: a nested dialog's mouse does not move another's.
void GetMouseState(WindowHandle dialog, int32_t* x, int32_t* y, bool* leftDown);
bool IsCtrlDown();
// The cursor belongs to a dialog: it shows while the mouse is over that dialog.
enum CursorShape : int32_t { kCursorArrow = 0, kCursorHand = 999 };
void SetCursorShape(WindowHandle dialog, CursorShape shape);
CursorShape CurrentCursorShape(WindowHandle dialog);

// ---- tooltips ----

struct TooltipObject;
using TooltipHandle = TooltipObject*;
// Null when the backend has none; destroyed with the dialog.
TooltipHandle CreateTooltipWindow(WindowHandle dialog);
void AddTool(TooltipHandle tips, WindowHandle control, const char* text);
// Tips wider than this wrap between words (0: no limit); it holds for all of the dialog's tips.
void SetMaxTipWidth(TooltipHandle tips, int32_t pixels);
// Replaces the texts registered for control `id` by `text` (nothing without a tooltip window).
void SetToolText(WindowHandle dialog, int32_t id, const char* text);
// The texts registered for a control, joined by newlines ("" for none).
const char* ToolTexts(WindowHandle dialog, int32_t id);

// ---- other services ----

struct ScreenMetrics {
  int32_t width, height;  // pixels
  WinRect workArea;       // the screen without task bars
  int32_t dpiX, dpiY;     // logical pixels per inch
};
ScreenMetrics GetScreenMetrics();

// The colour chooser: starts from `rgb` (0x00RRGGBB), offers and keeps `custom`; true with
// the chosen colour in `rgb` when the person accepts.
bool ChooseColour(uint32_t* rgb, uint32_t custom[16]);

// The folder the module was loaded from, ending in '/' ("" when unknown).
std::string ModuleFolder();
// The program that opens `document`, or false when there is none.
bool FindDocumentProgram(const char* document, char* program, int32_t room);
// Starts `program` with `parameters` (not waited for).
void RunDocumentProgram(const char* program, const char* parameters);

// Pixels of a dialog-unit rectangle for the 8-point dialog font at the screen's dpi; the
// corners are converted, as a dialog manager does.
WinRect DialogUnitsToPixels(int32_t x, int32_t y, int32_t w, int32_t h, int32_t dpi);

// Whether a window can be shown to a person now (a backend with a display is loaded and a
// dialog is open or was asked for).
bool PersonCanAnswer();

// ---- dialogs without a modal loop, for the headless backend (window/window_headless.h) ----

// A dialog made without a modal loop: the init message has been handled when it returns.
// Messages are then sent by the test; the dialog stays until DestroyHeadlessDialog.
WindowHandle CreateHeadlessDialog(int32_t templateId, DialogProc proc, intptr_t param);
void DestroyHeadlessDialog(WindowHandle dialog);
// Whether EndDialog was called, and with what.
bool HeadlessDialogEnded(WindowHandle dialog, intptr_t* result);
// Delivers queued messages, then a paint while part of a dialog is invalid. Returns the
// number of paint messages delivered.
int32_t PumpHeadlessMessages();

// What a person does: type into an edit box (the change command follows), click a control
// (automatic radio buttons check themselves first).
void HeadlessUserTypes(WindowHandle dialog, int32_t id, const char* text);
void HeadlessUserClicks(WindowHandle dialog, int32_t id);
// Moves the keyboard focus to a control (0: none), as Tab or a click does; presses Enter.
void HeadlessUserFocuses(WindowHandle dialog, int32_t id);
void HeadlessUserPressesEnter(WindowHandle dialog);
// The number of dialogs open now.
int32_t OpenDialogCount();
