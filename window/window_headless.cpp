// The headless window backend: no view; a test plays the person.
#include "window/window_headless.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "window/window_backend.h"

namespace {

// Stands in for a display: the window layer calls the functions in the kHeadless table, and they
// answer from one shared state that a test fills through the setters. Creating a view records the
// dialog's own handle, so no widget exists and the drawing and syncing entries do nothing. Where a
// real backend would wait for input, the idle script runs instead and plays the person on the
// innermost dialog. UseHeadlessWindows resets the state, so a test calls it before its setters.
struct HeadlessState {
  ScreenMetrics screen{1920, 1080, {0, 0, 1920, 1040}, 96, 96};
  bool ctrl = false;
  struct Mouse {
    int32_t x = 0, y = 0;
    bool leftDown = false;
  };
  Mouse mouse;                           // for every dialog without its own
  std::map<WindowHandle, Mouse> mouseOf;  // a dialog's own
  std::function<void(WindowHandle)> idle;
  std::function<bool(uint32_t*, uint32_t*)> chooser;
  std::string program;
  std::vector<HeadlessProgramRun> runs;
  std::vector<WindowHandle> views;  // innermost last
};

HeadlessState& State() {
  static HeadlessState s;
  return s;
}

// Views are the dialog handles themselves.
bool Open(const WindowCoreHooks*) { return true; }
void* CreateView(WindowHandle dialog, void*, int32_t, int32_t) {
  State().views.push_back(dialog);
  return dialog;
}
// Dropping the mouse entry keeps a later dialog allocated at the same address from inheriting it.
void DestroyView(void* view) {
  std::erase(State().views, static_cast<WindowHandle>(view));
  State().mouseOf.erase(static_cast<WindowHandle>(view));
}
void SyncControls(void*) {}
void CanvasChanged(void*, WinRect) {}
// Never waits, whatever the block argument says; without a script or an open view it returns at
// once.
void ProcessEvents(bool) {
  HeadlessState& s = State();
  if (s.idle && !s.views.empty()) s.idle(s.views.back());
}
void MouseOf(void* view, int32_t* x, int32_t* y, bool* left) {
  const HeadlessState& s = State();
  const auto own = s.mouseOf.find(static_cast<WindowHandle>(view));
  const HeadlessState::Mouse& m = own != s.mouseOf.end() ? own->second : s.mouse;
  *x = m.x;
  *y = m.y;
  *left = m.leftDown;
}
bool CtrlDown() { return State().ctrl; }
void SetCursor(void*, int32_t) {}
void Screen(ScreenMetrics* m) { *m = State().screen; }
// ClientRect starts at (0, 0), so its right and bottom serve as width and height. On the default
// screen a 400 x 300 dialog gets x = (1920 - 400) / 2 = 760 and y = (1040 - 300) / 2 = 370.
WinRect WindowRect(void* view) {
  // Centred in the work area, as the dialog manager places new dialogs.
  WinRect c = ClientRect(static_cast<WindowHandle>(view));
  const WinRect& wa = State().screen.workArea;
  int32_t x = wa.left + (wa.right - wa.left - c.right) / 2;
  int32_t y = wa.top + (wa.bottom - wa.top - c.bottom) / 2;
  return {x, y, x + c.right, y + c.bottom};
}
// Only the order changes, the position is ignored; the idle script then receives this dialog.
void BringToFront(void* view, int32_t, int32_t) {
  auto& v = State().views;
  std::erase(v, static_cast<WindowHandle>(view));
  v.push_back(static_cast<WindowHandle>(view));
}
void SetFocus(void*, int32_t) {}
bool Chooser(uint32_t* rgb, uint32_t custom[16]) {
  return State().chooser ? State().chooser(rgb, custom) : false;
}
void MessageBox(const char* caption, const char* text) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
}
bool FindProgram(const char*, char* program, int32_t room) {
  const std::string& p = State().program;
  // Equality fails too, because the terminator needs a byte: a 10-character path needs room for
  // 11.
  if (p.empty() || int32_t(p.size()) >= room) return false;
  std::memcpy(program, p.c_str(), p.size() + 1);
  return true;
}
void RunProgram(const char* program, const char* parameters) {
  State().runs.push_back({program, parameters});
}

// Initialised by position, so the order must match the fields of WindowBackend.
const WindowBackend kHeadless = {kWindowBackendVersion, Open, CreateView, DestroyView, SyncControls,
                                 CanvasChanged, ProcessEvents, MouseOf, CtrlDown, SetCursor, Screen,
                                 WindowRect, BringToFront, SetFocus, Chooser, MessageBox,
                                 FindProgram, RunProgram};

}  // namespace

const WindowBackend* HeadlessWindowBackend() { return &kHeadless; }

void UseHeadlessWindows() {
  // Dialogs still open outlive the reset, so their views are carried over while scripts, mouse
  // positions and recorded runs are dropped.
  std::vector<WindowHandle> views = std::move(State().views);
  State() = HeadlessState{};
  State().views = std::move(views);
  SetWindowBackend(&kHeadless, true);
}

void SetHeadlessScreen(const ScreenMetrics& metrics) { State().screen = metrics; }
void SetHeadlessCtrlDown(bool down) { State().ctrl = down; }
void SetHeadlessMouse(int32_t x, int32_t y, bool leftDown) {
  State().mouse = {x, y, leftDown};
  // Positions set for single dialogs would otherwise keep hiding the new shared one.
  State().mouseOf.clear();
}
void SetHeadlessMouseOver(WindowHandle dialog, int32_t x, int32_t y, bool leftDown) {
  State().mouseOf[dialog] = {x, y, leftDown};
}
void SetHeadlessIdleScript(std::function<void(WindowHandle)> script) {
  State().idle = std::move(script);
}
void SetHeadlessColourChooser(std::function<bool(uint32_t*, uint32_t*)> chooser) {
  State().chooser = std::move(chooser);
}
void SetHeadlessDocumentProgram(const std::string& program) { State().program = program; }
const std::vector<HeadlessProgramRun>& HeadlessProgramRuns() { return State().runs; }
