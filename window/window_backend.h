// The seam between the window layer and a backend that shows dialogs to a person. The
// window layer owns all state; a backend builds widgets from it, keeps them in step when told,
// and reports input through the hooks. Shared, as plain data and function pointers, with the
// separately built Qt backend library, which links nothing of the module.
#pragma once
#include <cstdint>

#include "window/window.h"

constexpr int32_t kWindowBackendVersion = 4;

enum ControlKind : int32_t {
  kControlPushButton = 1,
  kControlDefaultButton,
  kControlRadioButton,   // automatic: checked when clicked, others of the group cleared
  kControlCheckBox,      // not automatic: the dialog sets the check
  kControlEdit,
  kControlScrollBar,     // horizontal
  kControlText,          // static text; kStyleCentre / kStyleRight align it
  kControlBitmap,        // static showing a bitmap resource
  kControlOwnerDrawn,    // static whose area the dialog paints
  kControlFrame,         // black frame static
};

enum ControlStyle : uint32_t {
  kStyleVisible = 1u << 0,
  kStyleDisabled = 1u << 1,
  kStyleNotify = 1u << 2,   // statics: clicks become commands
  kStyleCentre = 1u << 3,
  kStyleRight = 1u << 4,
  kStyleBorder = 1u << 5,
  kStyleAutoScroll = 1u << 6,
};

// One control as the backend sees it; strings stay valid until the next change of the
// control or the next hook call.
struct ControlState {
  WindowHandle handle;  // the control itself: scroll messages name it
  int32_t id;
  int32_t kind;  // ControlKind
  uint32_t style;
  WinRect rect;  // client pixels
  const char* text;
  int32_t bitmapId;
  bool checked;
  bool enabled;
  int32_t scrollMin, scrollMax, scrollPos;
  int32_t fontHeight;  // logical units; 0 for the dialog's font
  const char* fontFace;
  const char* tips;    // tooltip texts joined by newlines, "" for none
  int32_t tipWidth;    // pixels at which the tips wrap; 0 for no limit
};

// A bitmap or cursor picture: w x h pixels 0xAARRGGBB, rows top-down.
struct PictureData {
  int32_t width, height;
  const uint32_t* pixels;
  int32_t hotX, hotY;  // cursors only
};

// What the window layer offers a backend.
struct WindowCoreHooks {
  int32_t version;
  void (*post)(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
  // Handled at once: input whose state (the mouse button) the dialog reads while handling it.
  void (*send)(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
  // A person changed an edit box's text: stored, then the change command is sent.
  void (*userEditText)(WindowHandle dialog, int32_t id, const char* text);
  // A person clicked a radio button: the group's checks are updated, then the command is sent.
  void (*userClick)(WindowHandle dialog, int32_t id);
  // The keyboard focus moved to the control `id`, or to none (0).
  void (*userFocus)(WindowHandle dialog, int32_t id);
  // Enter: presses the focused push button, or the default button when no button has the focus.
  void (*userEnter)(WindowHandle dialog);
  int32_t (*controlCount)(WindowHandle dialog);
  void (*control)(WindowHandle dialog, int32_t index, ControlState* state);
  const char* (*caption)(WindowHandle dialog);
  const uint32_t* (*canvas)(WindowHandle dialog, int32_t* width, int32_t* height);
  bool (*picture)(int32_t id, PictureData* picture);  // bitmaps and cursor 999
  const char* (*dialogFontFace)(WindowHandle dialog);
  int32_t (*dialogFontPoints)(WindowHandle dialog);
};

// What a backend offers; every function may be called only after `open` succeeded.
struct WindowBackend {
  int32_t version;
  // Readies the toolkit (making an application object when the host has none); false when
  // there is no display.
  bool (*open)(const WindowCoreHooks* hooks);
  // A top-level window for the dialog, client area w x h, centred in the work area. `owner` is
  // the host's own window as the host gave it (null for none): a backend that can, makes it the
  // dialog's owner and keeps it disabled while the dialog is up.
  void* (*createView)(WindowHandle dialog, void* owner, int32_t clientWidth, int32_t clientHeight);
  void (*destroyView)(void* view);
  void (*syncControls)(void* view);  // control states changed
  void (*canvasChanged)(void* view, WinRect area);
  // Processes the toolkit's events, waiting for one when `block`.
  void (*processEvents)(bool block);
  void (*mouse)(void* view, int32_t* x, int32_t* y, bool* leftDown);
  bool (*ctrlDown)();
  void (*setCursor)(void* view, int32_t shape);
  void (*screen)(ScreenMetrics* metrics);
  WinRect (*windowRect)(void* view);
  void (*bringToFront)(void* view, int32_t x, int32_t y);
  void (*setFocus)(void* view, int32_t id);  // 0: no control has the focus
  bool (*chooseColour)(uint32_t* rgb, uint32_t custom[16]);
  void (*messageBox)(const char* caption, const char* text);
  bool (*findDocumentProgram)(const char* document, char* program, int32_t room);
  void (*runDocumentProgram)(const char* program, const char* parameters);
};

// The entry point of a backend library.
extern "C" {
using WindowBackendEntry = const WindowBackend* (*)();
}
#define QUELLIX_WINDOW_BACKEND_ENTRY "QuellixWindowBackend"

// ---- choosing the backend (window layer side) ----

// Makes `backend` the one dialogs use; null goes back to loading the Qt library on demand.
// A `scripted` backend (the headless one) has nobody in front of it: message boxes stay
// messages and dialogs run without a modal loop's waiting.
void SetWindowBackend(const WindowBackend* backend, bool scripted = false);
// Where the Qt backend library is looked for first; by default beside the module and in the
// folder above it.
void SetWindowBackendLibrary(const char* path);
// The backend in use, loading it when none is; null when none can be had or it has no display.
const WindowBackend* ActiveWindowBackend();
// The headless backend of the window layer (window/window_headless.h drives it).
const WindowBackend* HeadlessWindowBackend();
// Whether the run in progress asked for its dialog: message boxes may then become windows
// even before the dialog opens. The run sequence sets it at the start of each run.
void SetDialogRequested(bool requested);
