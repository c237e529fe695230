#include "window/window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialog_cancel.h"
#include "platform/module_folder.h"
#include "window/backend_library.h"
#include "window/window_backend.h"
#include "window/dialog_template.h"

struct FontObject {
  int32_t height;
  int32_t weight;
  std::string face;
};

struct TooltipObject {
  Window* dialog;
  int32_t maxWidth;
};

struct Window {
  Window* dialog = nullptr;  // the owning dialog; null for a dialog itself
  bool isDialog = false;
  // control
  int32_t id = 0;
  int32_t kind = 0;
  uint32_t style = 0;
  WinRect rect{};
  std::string text;
  int32_t bitmapId = 0;
  bool checked = false;
  bool enabled = true;
  int32_t scrollMin = 0, scrollMax = 100, scrollPos = 0;
  FontHandle font = nullptr;
  std::string tips;
  // dialog
  const DialogTemplate* tmpl = nullptr;
  DialogProc proc = nullptr;
  std::vector<std::unique_ptr<Window>> controls;
  int32_t clientWidth = 0, clientHeight = 0;
  std::vector<uint32_t> canvas;
  WinRect invalid{}, erase{};
  bool ended = false;
  intptr_t result = 0;
  void* view = nullptr;
  int32_t focus = 0;
  CursorShape cursor = kCursorArrow;
  std::unique_ptr<TooltipObject> tooltip;
};

struct DeviceContext {
  Window* dialog;
  int32_t penX, penY;
  WinRect drawn;
};

namespace {

struct QueuedMessage {
  Window* dialog;
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};

std::vector<Window*> gDialogs;  // open dialogs, innermost last
std::deque<QueuedMessage> gQueue;
const WindowBackend* gBackend = nullptr;
bool gBackendTried = false;
bool gBackendChosen = false;  // set by SetWindowBackend: no library loading
std::string gLibraryPath;
bool gDialogRequested = false;
bool gBackendScripted = false;  // the backend in use is driven by a script, with nobody there
const WindowResources* gResources = nullptr;

const DialogTemplate* FindTemplate(int32_t id) {
  return gResources && gResources->dialog ? gResources->dialog(id) : nullptr;
}

bool Empty(const WinRect& r) { return r.right <= r.left || r.bottom <= r.top; }

WinRect Union(const WinRect& a, const WinRect& b) {
  if (Empty(a)) return b;
  if (Empty(b)) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

WinRect Clip(const WinRect& r, const Window* d) {
  WinRect c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, d->clientWidth),
            std::min(r.bottom, d->clientHeight)};
  if (Empty(c)) return {};
  return c;
}

bool IsOpen(const Window* w) {
  return w && std::find(gDialogs.begin(), gDialogs.end(), w) != gDialogs.end();
}

// Whether `w` is a dialog or control of this layer, found by address alone: a host's window
// handle passed as an owner must not be dereferenced.
bool IsLayerWindow(const Window* w) {
  for (const Window* d : gDialogs) {
    if (d == w) return true;
    for (const auto& c : d->controls)
      if (c.get() == w) return true;
  }
  return false;
}

Window* DialogOf(Window* w) {
  if (!w) return nullptr;
  return w->isDialog ? w : w->dialog;
}

Window* Item(Window* dialog, int32_t id) {
  if (!dialog || !dialog->isDialog) return nullptr;
  for (auto& c : dialog->controls)
    if (c->id == id) return c.get();
  return nullptr;
}

void Sync(Window* w) {
  Window* d = DialogOf(w);
  if (d && d->view && gBackend) gBackend->syncControls(d->view);
}

int32_t RoundHalfAway(double v) { return int32_t(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }

// ---- hooks for backends ----

void HookPost(WindowHandle d, uint32_t m, uintptr_t w, intptr_t l) { PostMessageTo(d, m, w, l); }
void HookSend(WindowHandle d, uint32_t m, uintptr_t w, intptr_t l) {
  if (IsOpen(d)) SendMessageTo(d, m, w, l);
}

void HookUserEditText(WindowHandle d, int32_t id, const char* text) {
  Window* c = Item(d, id);
  if (!c || !IsOpen(d)) return;
  c->text = text ? text : "";
  SendMessageTo(d, kMsgCommand, MakeWParam(uint32_t(id), kNotifyEditChange), intptr_t(c));
}

void HookUserClick(WindowHandle d, int32_t id) {
  Window* c = Item(d, id);
  if (!c || !IsOpen(d) || !c->enabled) return;
  if (c->kind == kControlRadioButton) {
    for (auto& o : d->controls)
      if (o->kind == kControlRadioButton) o->checked = (o.get() == c);
    Sync(d);
  }
  SendMessageTo(d, kMsgCommand, MakeWParam(uint32_t(id), kNotifyClicked), intptr_t(c));
}

void HookUserFocus(WindowHandle d, int32_t id) {
  if (!IsOpen(d)) return;
  d->focus = Item(d, id) ? id : 0;
}

bool IsButton(const Window* c) {
  return c && (c->kind == kControlPushButton || c->kind == kControlDefaultButton);
}

void HookUserEnter(WindowHandle d) {
  if (!IsOpen(d) || d->ended) return;
  // As a dialog manager does: the focused push button, else the default one.
  Window* c = Item(d, d->focus);
  if (!IsButton(c)) {
    c = nullptr;
    for (auto& o : d->controls)
      if (o->kind == kControlDefaultButton) c = o.get();
  }
  if (c && c->enabled)
    SendMessageTo(d, kMsgCommand, MakeWParam(uint32_t(c->id), kNotifyClicked), intptr_t(c));
}

int32_t HookControlCount(WindowHandle d) { return d ? int32_t(d->controls.size()) : 0; }

void HookControl(WindowHandle d, int32_t index, ControlState* s) {
  Window& c = *d->controls[size_t(index)];
  s->handle = &c;
  s->id = c.id;
  s->kind = c.kind;
  s->style = c.style;
  s->rect = c.rect;
  s->text = c.text.c_str();
  s->bitmapId = c.bitmapId;
  s->checked = c.checked;
  s->enabled = c.enabled;
  s->scrollMin = c.scrollMin;
  s->scrollMax = c.scrollMax;
  s->scrollPos = c.scrollPos;
  s->fontHeight = c.font ? c.font->height : 0;
  s->fontFace = c.font ? c.font->face.c_str() : d->tmpl->fontFace;
  s->tips = c.tips.c_str();
  s->tipWidth = d->tooltip ? d->tooltip->maxWidth : 0;
}

const char* HookCaption(WindowHandle d) { return d->text.c_str(); }

const uint32_t* HookCanvas(WindowHandle d, int32_t* w, int32_t* h) {
  *w = d->clientWidth;
  *h = d->clientHeight;
  return d->canvas.data();
}

bool HookPicture(int32_t id, PictureData* p) {
  const ResourcePicture* r = gResources && gResources->picture ? gResources->picture(id) : nullptr;
  if (!r) return false;
  *p = {r->width, r->height, r->pixels, r->hotX, r->hotY};
  return true;
}

const char* HookFontFace(WindowHandle d) { return d->tmpl->fontFace; }
int32_t HookFontPoints(WindowHandle d) { return d->tmpl->fontPoints; }

const WindowCoreHooks kHooks = {kWindowBackendVersion, HookPost, HookSend, HookUserEditText, HookUserClick,
                                HookUserFocus, HookUserEnter, HookControlCount, HookControl, HookCaption, HookCanvas,
                                HookPicture, HookFontFace, HookFontPoints};

// ---- dialogs ----

Window* CreateDialogWindow(const DialogTemplate* t, DialogProc proc) {
  ScreenMetrics m = GetScreenMetrics();
  int32_t dpi = m.dpiX > 0 ? m.dpiX : 96;
  auto d = std::make_unique<Window>();
  d->isDialog = true;
  d->tmpl = t;
  d->proc = proc;
  d->text = t->caption;
  WinRect client = DialogUnitsToPixels(0, 0, t->w, t->h, dpi);
  d->clientWidth = client.right;
  d->clientHeight = client.bottom;
  d->canvas.assign(size_t(d->clientWidth) * size_t(d->clientHeight), kDialogFace);
  for (int32_t i = 0; i < t->controlCount; ++i) {
    const ControlTemplate& ct = t->controls[i];
    auto c = std::make_unique<Window>();
    c->dialog = d.get();
    c->id = ct.id;
    c->kind = ct.kind;
    c->style = ct.style;
    c->text = ct.text ? ct.text : "";
    c->bitmapId = ct.bitmapId;
    c->enabled = (ct.style & kStyleDisabled) == 0;
    c->rect = DialogUnitsToPixels(ct.x, ct.y, ct.w, ct.h, dpi);
    d->controls.push_back(std::move(c));
  }
  return d.release();
}

void DestroyDialogWindow(Window* d) {
  if (d->view && gBackend) gBackend->destroyView(d->view);
  gDialogs.erase(std::remove(gDialogs.begin(), gDialogs.end(), d), gDialogs.end());
  std::erase_if(gQueue, [d](const QueuedMessage& q) { return q.dialog == d; });
  delete d;
}

bool TakesFocus(const Window* c) {
  switch (c->kind) {
    case kControlPushButton:
    case kControlDefaultButton:
    case kControlRadioButton:
    case kControlCheckBox:
    case kControlEdit:
    case kControlScrollBar: return c->enabled && (c->style & kStyleVisible) != 0;
    default: return false;
  }
}

intptr_t Dispatch(Window* d, uint32_t message, uintptr_t wParam, intptr_t lParam);

// The init message, then the first focus: an init that returns true gives it to the first
// control that takes it, one that returns false leaves it where the init put it (none).
void Initialise(Window* d, intptr_t param) {
  const intptr_t first = Dispatch(d, kMsgInitDialog, 0, param);
  if (!IsOpen(d) || d->ended) return;
  if (first && d->focus == 0)
    for (auto& c : d->controls)
      if (TakesFocus(c.get())) {
        d->focus = c->id;
        break;
      }
  if (d->view && gBackend) gBackend->setFocus(d->view, d->focus);
}

intptr_t Dispatch(Window* d, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // An ended dialog takes no more messages: its state may already be gone.
  if (!IsOpen(d) || !d->proc || d->ended) return 0;
  intptr_t handled = d->proc(d, message, wParam, lParam);
  if (!handled && message == kMsgClose && IsOpen(d))
    return d->proc(d, kMsgCommand, MakeWParam(2, kNotifyClicked), 0);
  if (!handled && message == kMsgPaint && IsOpen(d)) {
    d->invalid = {};
    d->erase = {};
  }
  return handled;
}

// The next thing a modal loop should do: a queued message, else a paint; false when idle.
bool RunOne() {
  if (!gQueue.empty()) {
    QueuedMessage q = gQueue.front();
    gQueue.pop_front();
    Dispatch(q.dialog, q.message, q.wParam, q.lParam);
    return true;
  }
  for (Window* d : gDialogs)
    if (!d->ended && !Empty(d->invalid)) {
      Dispatch(d, kMsgPaint, 0, 0);
      return true;
    }
  return false;
}

}  // namespace

std::string ModuleFolder() { return ModuleFolderPath(); }

// ---- backend choice ----

void SetWindowResources(const WindowResources* resources) { gResources = resources; }

void SetWindowBackend(const WindowBackend* backend, bool scripted) {
  gBackend = backend;
  gBackendScripted = backend != nullptr && scripted;
  gBackendChosen = backend != nullptr;
  gBackendTried = backend != nullptr;
  if (backend && !backend->open(&kHooks)) gBackend = nullptr;
}

void SetWindowBackendLibrary(const char* path) {
  gLibraryPath = path ? path : "";
  if (!gBackendChosen) gBackendTried = false;
}

const WindowBackend* ActiveWindowBackend() {
  if (!gBackendTried) {
    gBackendTried = true;
    const WindowBackend* b = FindPersonBackend(gLibraryPath);
    gBackend = (b && b->open(&kHooks)) ? b : nullptr;
    gBackendScripted = false;
  }
  return gBackend;
}

void SetDialogRequested(bool requested) { gDialogRequested = requested; }

bool PersonCanAnswer() {
  if (!gDialogRequested && gDialogs.empty()) return false;
  const WindowBackend* b = ActiveWindowBackend();
  return b && !gBackendScripted;
}

// ---- dialogs ----

intptr_t DialogBoxParam(int32_t templateId, WindowHandle owner, DialogProc proc,
                        intptr_t param) {
  const DialogTemplate* t = FindTemplate(templateId);
  const WindowBackend* b = ActiveWindowBackend();
  if (!t || !proc || !b) return -1;
  Window* d = CreateDialogWindow(t, proc);
  // The owner is the host's window; one of this layer's own is never dereferenced as one.
  d->view = b->createView(d, IsLayerWindow(owner) ? nullptr : static_cast<void*>(owner), d->clientWidth,
                          d->clientHeight);
  if (!d->view) {
    delete d;
    return -1;
  }
  gDialogs.push_back(d);
  Initialise(d, param);
  b->syncControls(d->view);
  const bool headless = gBackendScripted;
  bool cancelPosted = false;
  while (!d->ended) {
    // An ending signal closes the dialog as its close box would: Cancel. Nested ones close
    // from the top, each in its own loop.
    if (!cancelPosted && DialogCancelRequested()) {
      PostMessageTo(d, kMsgClose, 0, 0);
      cancelPosted = true;
    }
    if (RunOne()) continue;
    for (Window* o : gDialogs)
      if (o->view) b->syncControls(o->view);
    size_t before = gQueue.size();
    b->processEvents(true);
    // With nobody to answer, an idle headless dialog is closed rather than waited on.
    if (headless && !d->ended && gQueue.size() == before && Empty(d->invalid))
      PostMessageTo(gDialogs.back(), kMsgClose, 0, 0);
  }
  intptr_t result = d->result;
  DestroyDialogWindow(d);
  return result;
}

void EndDialog(WindowHandle dialog, intptr_t result) {
  if (!IsOpen(dialog)) return;
  dialog->ended = true;
  dialog->result = result;
}

intptr_t SendMessageTo(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return Dispatch(DialogOf(dialog), message, wParam, lParam);
}

void PostMessageTo(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (IsOpen(dialog)) gQueue.push_back({dialog, message, wParam, lParam});
}

bool IsDialog(WindowHandle dialog) { return IsOpen(dialog); }

// ---- controls ----

WindowHandle GetItem(WindowHandle dialog, int32_t id) { return Item(dialog, id); }

int32_t GetItemId(WindowHandle control) {
  return (control && !control->isDialog) ? control->id : 0;
}

void SetWindowText(WindowHandle w, const char* text) {
  if (!w) return;
  w->text = text ? text : "";
  Sync(w);
  if (!w->isDialog && w->kind == kControlEdit)
    SendMessageTo(w->dialog, kMsgCommand, MakeWParam(uint32_t(w->id), kNotifyEditChange),
                  intptr_t(w));
}

int32_t GetWindowText(WindowHandle w, char* text, int32_t room) {
  if (!text || room <= 0) return 0;
  if (!w) {
    text[0] = '\0';
    return 0;
  }
  int32_t n = std::min<int32_t>(int32_t(w->text.size()), room - 1);
  std::memcpy(text, w->text.data(), size_t(n));
  text[n] = '\0';
  return n;
}

void SetItemText(WindowHandle dialog, int32_t id, const char* text) {
  SetWindowText(Item(dialog, id), text);
}

int32_t GetItemText(WindowHandle dialog, int32_t id, char* text, int32_t room) {
  return GetWindowText(Item(dialog, id), text, room);
}

void CheckItem(WindowHandle dialog, int32_t id, bool checked) {
  if (Window* c = Item(dialog, id)) {
    c->checked = checked;
    Sync(c);
  }
}

bool IsItemChecked(WindowHandle dialog, int32_t id) {
  Window* c = Item(dialog, id);
  return c && c->checked;
}

void EnableWindow(WindowHandle w, bool enabled) {
  if (!w) return;
  w->enabled = enabled;
  Sync(w);
}

bool IsWindowEnabled(WindowHandle w) { return w && w->enabled; }

void SetFocusItem(WindowHandle dialog, int32_t id) {
  if (!Item(dialog, id)) return;
  dialog->focus = id;
  if (dialog->view && gBackend) gBackend->setFocus(dialog->view, id);
}

int32_t FocusedItem(WindowHandle dialog) { return dialog ? dialog->focus : 0; }

void SetScrollRange(WindowHandle s, int32_t minimum, int32_t maximum, bool redraw) {
  if (!s) return;
  s->scrollMin = minimum;
  s->scrollMax = std::max(minimum, maximum);
  s->scrollPos = std::clamp(s->scrollPos, s->scrollMin, s->scrollMax);
  if (redraw) Sync(s);
}

void SetScrollPos(WindowHandle s, int32_t position, bool redraw) {
  if (!s) return;
  s->scrollPos = std::clamp(position, s->scrollMin, s->scrollMax);
  if (redraw) Sync(s);
}

int32_t GetScrollPos(WindowHandle s) { return s ? s->scrollPos : 0; }

void GetScrollRange(WindowHandle s, int32_t* minimum, int32_t* maximum) {
  if (minimum) *minimum = s ? s->scrollMin : 0;
  if (maximum) *maximum = s ? s->scrollMax : 0;
}

WinRect ItemClientRect(WindowHandle dialog, int32_t id) {
  Window* c = Item(dialog, id);
  return c ? c->rect : WinRect{};
}

WinRect ClientRect(WindowHandle dialog) {
  Window* d = DialogOf(dialog);
  return d ? WinRect{0, 0, d->clientWidth, d->clientHeight} : WinRect{};
}

WinRect WindowScreenRect(WindowHandle w) {
  Window* d = DialogOf(w);
  if (!d) return {};
  if (d->view && gBackend) return gBackend->windowRect(d->view);
  return {0, 0, d->clientWidth, d->clientHeight};
}

void BringToFrontAt(WindowHandle dialog, int32_t x, int32_t y) {
  if (IsOpen(dialog) && dialog->view && gBackend) gBackend->bringToFront(dialog->view, x, y);
}

FontHandle CreateDialogFont(int32_t height, int32_t weight, const char* face) {
  return new FontObject{height, weight, face ? face : ""};
}

void DeleteDialogFont(FontHandle font) {
  if (!font) return;
  // Controls that still use it fall back to the dialog's font.
  for (Window* d : gDialogs)
    for (auto& c : d->controls)
      if (c->font == font) c->font = nullptr;
  delete font;
}

void SetItemFont(WindowHandle dialog, int32_t id, FontHandle font) {
  if (Window* c = Item(dialog, id)) {
    c->font = font;
    Sync(c);
  }
}

// ---- painting ----

void InvalidateRect(WindowHandle dialog, const WinRect* rect, bool erase) {
  Window* d = DialogOf(dialog);
  if (!IsOpen(d)) return;
  WinRect r = Clip(rect ? *rect : WinRect{0, 0, d->clientWidth, d->clientHeight}, d);
  if (Empty(r)) return;
  d->invalid = Union(d->invalid, r);
  if (erase) d->erase = Union(d->erase, r);
}

WinRect InvalidArea(WindowHandle dialog) {
  Window* d = DialogOf(dialog);
  return d ? d->invalid : WinRect{};
}

DeviceContext* BeginPaint(WindowHandle dialog) {
  Window* d = DialogOf(dialog);
  if (!IsOpen(d)) return nullptr;
  if (!Empty(d->erase))
    for (int32_t y = d->erase.top; y < d->erase.bottom; ++y)
      std::fill_n(&d->canvas[size_t(y) * size_t(d->clientWidth) + size_t(d->erase.left)],
                  d->erase.right - d->erase.left, kDialogFace);
  auto* dc = new DeviceContext{d, 0, 0, Union(d->invalid, d->erase)};
  d->invalid = {};
  d->erase = {};
  return dc;
}

void EndPaint(WindowHandle dialog, DeviceContext* dc) {
  if (!dc) return;
  Window* d = DialogOf(dialog);
  if (IsOpen(d) && d == dc->dialog && d->view && gBackend && !Empty(dc->drawn))
    gBackend->canvasChanged(d->view, dc->drawn);
  delete dc;
}

void SelectBlackPen(DeviceContext* dc) { (void)dc; }

namespace {
void Plot(DeviceContext* dc, int32_t x, int32_t y, uint32_t colour) {
  Window* d = dc->dialog;
  if (x < 0 || y < 0 || x >= d->clientWidth || y >= d->clientHeight) return;
  d->canvas[size_t(y) * size_t(d->clientWidth) + size_t(x)] = colour;
}
void Touch(DeviceContext* dc, WinRect r) { dc->drawn = Union(dc->drawn, Clip(r, dc->dialog)); }
}  // namespace

void FillRectangle(DeviceContext* dc, const WinRect& rect, uint8_t red, uint8_t green,
                   uint8_t blue) {
  if (!dc) return;
  WinRect r = Clip(rect, dc->dialog);
  if (Empty(r)) return;
  const uint32_t c = (uint32_t(red) << 16) | (uint32_t(green) << 8) | blue;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) Plot(dc, x, y, c);
  Touch(dc, r);
}

void MoveTo(DeviceContext* dc, int32_t x, int32_t y) {
  if (!dc) return;
  dc->penX = x;
  dc->penY = y;
}

void LineTo(DeviceContext* dc, int32_t x, int32_t y) {
  if (!dc) return;
  // Bresenham from the pen to (x, y), the end point left out as a line of one pixel width is.
  int32_t x0 = dc->penX, y0 = dc->penY;
  const int32_t dx = std::abs(x - x0), sx = x0 < x ? 1 : -1;
  const int32_t dy = -std::abs(y - y0), sy = y0 < y ? 1 : -1;
  int32_t err = dx + dy;
  while (!(x0 == x && y0 == y)) {
    Plot(dc, x0, y0, 0);
    const int32_t e2 = 2 * err;
    if (e2 >= dy) { err += dy; x0 += sx; }
    if (e2 <= dx) { err += dx; y0 += sy; }
  }
  Touch(dc, {std::min(dc->penX, x), std::min(dc->penY, y), std::max(dc->penX, x) + 1,
             std::max(dc->penY, y) + 1});
  dc->penX = x;
  dc->penY = y;
}

void BlitPixels(DeviceContext* dc, int32_t left, int32_t top, int32_t w, int32_t h,
                const uint8_t* pixels) {
  if (!dc || !pixels || w <= 0 || h <= 0) return;
  for (int32_t j = 0; j < h; ++j) {
    const uint8_t* p = pixels + size_t(j) * size_t(w) * 4;
    for (int32_t i = 0; i < w; ++i, p += 4)
      Plot(dc, left + i, top + j, (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0]);
  }
  Touch(dc, {left, top, left + w, top + h});
}

const uint32_t* CanvasPixels(WindowHandle dialog) {
  Window* d = DialogOf(dialog);
  return d ? d->canvas.data() : nullptr;
}

// ---- input, cursor ----

void GetMouseState(WindowHandle dialog, int32_t* x, int32_t* y, bool* leftDown) {
  int32_t mx = 0, my = 0;
  bool down = false;
  Window* d = DialogOf(dialog);
  if (gBackend && d) gBackend->mouse(d->view, &mx, &my, &down);
  if (x) *x = mx;
  if (y) *y = my;
  if (leftDown) *leftDown = down;
}

bool IsCtrlDown() {
  const WindowBackend* b = ActiveWindowBackend();
  return b && b->ctrlDown();
}

void SetCursorShape(WindowHandle dialog, CursorShape shape) {
  Window* d = DialogOf(dialog);
  if (!IsOpen(d)) return;
  d->cursor = shape;
  if (gBackend && d->view) gBackend->setCursor(d->view, shape);
}

CursorShape CurrentCursorShape(WindowHandle dialog) {
  Window* d = DialogOf(dialog);
  return d ? d->cursor : kCursorArrow;
}

// ---- tooltips ----

TooltipHandle CreateTooltipWindow(WindowHandle dialog) {
  Window* d = DialogOf(dialog);
  if (!IsOpen(d)) return nullptr;
  d->tooltip = std::make_unique<TooltipObject>(TooltipObject{d, 0});
  return d->tooltip.get();
}

void AddTool(TooltipHandle tips, WindowHandle control, const char* text) {
  if (!tips || !control || control->dialog != tips->dialog || !text) return;
  if (!control->tips.empty()) control->tips += '\n';
  control->tips += text;
  Sync(control);
}

void SetToolText(WindowHandle dialog, int32_t id, const char* text) {
  Window* d = DialogOf(dialog);
  Window* c = Item(dialog, id);
  if (!IsOpen(d) || !d->tooltip || !c || !text) return;
  c->tips = text;
  Sync(c);
}

void SetMaxTipWidth(TooltipHandle tips, int32_t pixels) {
  if (!tips) return;
  tips->maxWidth = std::max(pixels, 0);
  Sync(tips->dialog);
}

const char* ToolTexts(WindowHandle dialog, int32_t id) {
  Window* c = Item(dialog, id);
  return c ? c->tips.c_str() : "";
}

// ---- services ----

ScreenMetrics GetScreenMetrics() {
  ScreenMetrics m{1920, 1080, {0, 0, 1920, 1040}, 96, 96};
  if (const WindowBackend* b = ActiveWindowBackend()) b->screen(&m);
  return m;
}

bool ChooseColour(uint32_t* rgb, uint32_t custom[16]) {
  const WindowBackend* b = ActiveWindowBackend();
  return b && rgb && custom && b->chooseColour(rgb, custom);
}

bool FindDocumentProgram(const char* document, char* program, int32_t room) {
  if (program && room > 0) program[0] = '\0';
  const WindowBackend* b = ActiveWindowBackend();
  return b && document && program && room > 0 && b->findDocumentProgram(document, program, room) &&
         program[0] != '\0';
}

void RunDocumentProgram(const char* program, const char* parameters) {
  if (const WindowBackend* b = ActiveWindowBackend(); b && program)
    b->runDocumentProgram(program, parameters ? parameters : "");
}

WinRect DialogUnitsToPixels(int32_t x, int32_t y, int32_t w, int32_t h, int32_t dpi) {
  const double scale = (dpi > 0 ? dpi : 96) / 96.0;
  const double bx = 6.0 * scale, by = 13.0 * scale;
  return {RoundHalfAway(x * bx / 4), RoundHalfAway(y * by / 8), RoundHalfAway((x + w) * bx / 4),
          RoundHalfAway((y + h) * by / 8)};
}

// ---- dialogs without a modal loop, for the headless backend ----

WindowHandle CreateHeadlessDialog(int32_t templateId, DialogProc proc, intptr_t param) {
  const DialogTemplate* t = FindTemplate(templateId);
  const WindowBackend* b = ActiveWindowBackend();
  if (!t || !proc || !b) return nullptr;
  Window* d = CreateDialogWindow(t, proc);
  d->view = b->createView(d, nullptr, d->clientWidth, d->clientHeight);
  gDialogs.push_back(d);
  Initialise(d, param);
  return d;
}

void DestroyHeadlessDialog(WindowHandle dialog) {
  if (IsOpen(dialog)) DestroyDialogWindow(dialog);
}

bool HeadlessDialogEnded(WindowHandle dialog, intptr_t* result) {
  if (!IsOpen(dialog) || !dialog->ended) return false;
  if (result) *result = dialog->result;
  return true;
}

int32_t PumpHeadlessMessages() {
  int32_t paints = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    const bool paint = gQueue.empty();
    if (!RunOne()) break;
    if (paint) ++paints;
  }
  return paints;
}

void HeadlessUserTypes(WindowHandle dialog, int32_t id, const char* text) {
  HookUserEditText(dialog, id, text);
}

void HeadlessUserClicks(WindowHandle dialog, int32_t id) { HookUserClick(dialog, id); }
void HeadlessUserFocuses(WindowHandle dialog, int32_t id) { HookUserFocus(dialog, id); }
void HeadlessUserPressesEnter(WindowHandle dialog) { HookUserEnter(dialog); }

int32_t OpenDialogCount() { return int32_t(gDialogs.size()); }
