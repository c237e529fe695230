#include "window/backend_library.h"

#include <windows.h>

#include <string>

#include "platform/text_win32.h"

#if defined(QUELLIX_HAVE_WIN32_BACKEND)
// window/win32/: the Win32 backend, linked into the module.
extern "C" const WindowBackend* QuellixWin32WindowBackend();
#endif

namespace {

#if !defined(QUELLIX_HAVE_WIN32_BACKEND)
// Without a backend for dialogs a person still sees the module's messages: system message
// boxes, and no dialog (a view that cannot be made ends the dialog as failed).
bool NoOpen(const WindowCoreHooks*) { return true; }
void* NoCreateView(WindowHandle, int32_t, int32_t) { return nullptr; }
void NoDestroyView(void*) {}
void NoSyncControls(void*) {}
void NoCanvasChanged(void*, WinRect) {}
void NoProcessEvents(bool) {}
// The outputs are written even without a view, so a caller does not read uninitialised values.
void NoMouse(void*, int32_t* x, int32_t* y, bool* leftDown) {
  *x = *y = 0;
  *leftDown = false;
}
bool NoCtrlDown() { return false; }
void NoSetCursor(void*, int32_t) {}
// The work area is the whole primary screen, taskbar included, and the resolution is fixed at 96
// dpi.
void NoScreen(ScreenMetrics* m) {
  *m = ScreenMetrics{};
  m->width = GetSystemMetrics(SM_CXSCREEN);
  m->height = GetSystemMetrics(SM_CYSCREEN);
  m->workArea = {0, 0, m->width, m->height};
  m->dpiX = m->dpiY = 96;
}
WinRect NoWindowRect(void*) { return {}; }
void NoBringToFront(void*, int32_t, int32_t) {}
void NoSetFocus(void*, int32_t) {}
bool NoChooseColour(uint32_t*, uint32_t*) { return false; }
// Text that cannot be converted does not stop the box: the caption falls back to a fixed one and
// the message is left empty. The box has no owner window, so the topmost and foreground flags
// bring it to the front.
void ShowMessage(const char* caption, const char* text) {
  std::wstring c, t;
  if (!WideFromUtf8(caption, &c)) c = L"Quellix";
  if (!WideFromUtf8(text, &t)) t.clear();
  MessageBoxW(nullptr, t.c_str(), c.c_str(), MB_OK | MB_ICONEXCLAMATION | MB_TOPMOST | MB_SETFOREGROUND);
}
bool NoFindDocumentProgram(const char*, char*, int32_t) { return false; }
void NoRunDocumentProgram(const char*, const char*) {}

// The entries are matched by position, so their order must follow the fields of WindowBackend.
const WindowBackend kMessagesOnly = {
    kWindowBackendVersion, NoOpen, NoCreateView, NoDestroyView, NoSyncControls, NoCanvasChanged,
    NoProcessEvents, NoMouse, NoCtrlDown, NoSetCursor, NoScreen, NoWindowRect, NoBringToFront, NoSetFocus,
    NoChooseColour, ShowMessage, NoFindDocumentProgram, NoRunDocumentProgram};
#endif

}  // namespace

const WindowBackend* FindPersonBackend(const std::string& /*libraryPath*/) {
#if defined(QUELLIX_HAVE_WIN32_BACKEND)
  return QuellixWin32WindowBackend();
#else
  return &kMessagesOnly;
#endif
}
