// The Win32 window backend: a top-level window per dialog with real child controls at the
// rectangles the window layer computed, the layer's canvas shown by DIB blits behind them, and
// a person's input turned into the layer's hooks. Everything runs on the thread that opened
// the dialog.
#include "window/win32/window_win32.h"

#include "platform/text_win32.h"
#include "window/win32/manifest_id.h"

#include "window/window_backend.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kViewClass[] = L"QuellixDialog";
constexpr COLORREF kFace = RGB((kDialogFace >> 16) & 0xFF, (kDialogFace >> 8) & 0xFF, kDialogFace & 0xFF);

const WindowCoreHooks* gHooks = nullptr;
HINSTANCE gModule = nullptr;
bool gClassRegistered = false;
HBRUSH gFaceBrush = nullptr;
HCURSOR gHandCursor = nullptr;
HANDLE gActCtx = INVALID_HANDLE_VALUE;
bool gActCtxTried = false;
uint32_t gHookCalls = 0;  // how often input reached the layer: its loop then gets a turn
bool gQuitPending = false;
WPARAM gQuitCode = 0;

// The layer's texts are UTF-8; one that is not shows as nothing rather than as a guess.
std::wstring Wide(const char* s) {
  std::wstring w;
  if (!WideFromUtf8(s, &w)) w.clear();
  return w;
}

std::string Utf8(const wchar_t* w) {
  std::string s;
  if (!w || !Utf8FromWide(w, wcslen(w), &s)) s.clear();
  return s;
}

HINSTANCE ThisModule() {
  if (!gModule)
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &gModule);
  return gModule;
}

// ---- the activation context of the module's manifest ----

// The context made from the module's manifest, or none when the module has no manifest (the
// process default then applies). Made once, on first use.
HANDLE ModuleActCtx() {
  if (!gActCtxTried) {
    gActCtxTried = true;
    ACTCTXW ctx{};
    ctx.cbSize = sizeof ctx;
    ctx.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    ctx.hModule = ThisModule();
    ctx.lpResourceName = MAKEINTRESOURCEW(QUELLIX_MANIFEST_RESOURCE_ID);
    gActCtx = CreateActCtxW(&ctx);
  }
  return gActCtx;
}

// Activates the module's context for its lifetime. When a context exists but cannot be
// activated, `ok` is false and the caller must fail as if no window could be made.
class ActCtxScope {
 public:
  ActCtxScope() {
    HANDLE ctx = ModuleActCtx();
    if (ctx == INVALID_HANDLE_VALUE) return;
    ok_ = ActivateActCtx(ctx, &cookie_) != FALSE;
    active_ = ok_;
  }
  ~ActCtxScope() { Release(); }
  ActCtxScope(const ActCtxScope&) = delete;
  ActCtxScope& operator=(const ActCtxScope&) = delete;
  bool ok() const { return ok_; }
  // Ends the activation, keeping the last error of the call made under it.
  void Release() {
    if (!active_) return;
    const DWORD error = GetLastError();
    DeactivateActCtx(0, cookie_);
    SetLastError(error);
    active_ = false;
  }

 private:
  ULONG_PTR cookie_ = 0;
  bool ok_ = true;
  bool active_ = false;
};

// ---- pictures ----

// A bitmap static's picture, without alpha: a static of common controls 6 would take a copy of
// a bitmap with alpha, which nobody then frees.
HBITMAP MakeBitmap(int32_t id) {
  PictureData p{};
  if (!gHooks->picture(id, &p) || p.width <= 0 || p.height <= 0 || !p.pixels) return nullptr;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = p.width;
  bi.bmiHeader.biHeight = -p.height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bmp || !bits) return bmp;
  const size_t stride = (size_t(p.width) * 3 + 3) & ~size_t(3);
  for (int32_t y = 0; y < p.height; ++y) {
    uint8_t* row = static_cast<uint8_t*>(bits) + size_t(y) * stride;
    for (int32_t x = 0; x < p.width; ++x) {
      const uint32_t c = p.pixels[size_t(y) * size_t(p.width) + size_t(x)];
      // Transparent pixels take the dialog's face.
      const uint32_t rgb = (c >> 24) == 0 ? kDialogFace : c;
      row[x * 3 + 0] = uint8_t(rgb);
      row[x * 3 + 1] = uint8_t(rgb >> 8);
      row[x * 3 + 2] = uint8_t(rgb >> 16);
    }
  }
  GdiFlush();
  return bmp;
}

// The open hand from cursor picture 999, with its alpha as the mask.
HCURSOR HandCursor() {
  if (gHandCursor) return gHandCursor;
  PictureData p{};
  if (!gHooks->picture(kCursorHand, &p) || p.width <= 0 || p.height <= 0 || !p.pixels) return nullptr;
  BITMAPV5HEADER bh{};
  bh.bV5Size = sizeof bh;
  bh.bV5Width = p.width;
  bh.bV5Height = -p.height;
  bh.bV5Planes = 1;
  bh.bV5BitCount = 32;
  bh.bV5Compression = BI_BITFIELDS;
  bh.bV5RedMask = 0x00FF0000;
  bh.bV5GreenMask = 0x0000FF00;
  bh.bV5BlueMask = 0x000000FF;
  bh.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HBITMAP colour = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&bh), DIB_RGB_COLORS, &bits, nullptr, 0);
  // The monochrome mask: rows of whole 16-bit words, 1 where the picture is transparent.
  const size_t maskStride = ((size_t(p.width) + 15) / 16) * 2;
  std::vector<uint8_t> mask(maskStride * size_t(p.height), 0);
  if (colour && bits) {
    auto* out = static_cast<uint32_t*>(bits);
    for (int32_t y = 0; y < p.height; ++y)
      for (int32_t x = 0; x < p.width; ++x) {
        const uint32_t c = p.pixels[size_t(y) * size_t(p.width) + size_t(x)];
        const bool clear = (c >> 24) == 0;
        out[size_t(y) * size_t(p.width) + size_t(x)] = clear ? 0 : c;
        if (clear) mask[size_t(y) * maskStride + size_t(x) / 8] |= uint8_t(0x80u >> (x % 8));
      }
    GdiFlush();
  }
  HBITMAP maskBmp = CreateBitmap(p.width, p.height, 1, 1, mask.data());
  ICONINFO ii{};
  ii.fIcon = FALSE;
  ii.xHotspot = DWORD(p.hotX);
  ii.yHotspot = DWORD(p.hotY);
  ii.hbmMask = maskBmp;
  ii.hbmColor = colour;
  if (colour && maskBmp) gHandCursor = reinterpret_cast<HCURSOR>(CreateIconIndirect(&ii));
  if (colour) DeleteObject(colour);
  if (maskBmp) DeleteObject(maskBmp);
  return gHandCursor;
}

// ---- views ----

struct Child {
  WindowHandle handle;
  int32_t id;
  int32_t kind;
  HWND hwnd;
  // What the control shows now, to change only what the layer changed.
  std::string text;
  bool checked = false;
  bool enabled = true;
  int32_t scrollMin = 0, scrollMax = 0, scrollPos = 0;
  int32_t fontHeight = 0;
  std::string fontFace;
  std::string tips;
  bool tool = false;  // registered with the tooltip window
  HBITMAP bitmap = nullptr;
};

struct OwnFont {
  int32_t height;
  std::string face;
  HFONT font;
};

struct View {
  WindowHandle dialog = nullptr;
  HWND hwnd = nullptr;
  HWND owner = nullptr;
  bool ownerDisabled = false;  // by this view, so re-enabled when it goes
  std::vector<Child> children;
  HWND tooltip = nullptr;
  int32_t tipWidth = -1;
  HFONT dialogFont = nullptr;
  std::vector<OwnFont> fonts;
  int32_t cursor = kCursorArrow;
  POINT mouse{};
  bool mouseLeft = false;
  int32_t focusId = 0;
  bool shown = false;
  bool syncing = false;  // edit changes are the layer's own, not a person's
  std::string caption;
  ActCtxScope* context = nullptr;
};

std::vector<View*> gViews;  // innermost last

View* ViewOf(HWND hwnd) {
  for (View* v : gViews)
    if (v->hwnd == hwnd) return v;
  return nullptr;
}

// The view that holds `hwnd`, itself or one of its controls (tooltips are not controls).
View* ViewHolding(HWND hwnd) {
  if (!hwnd) return nullptr;
  for (View* v : gViews)
    if (v->hwnd == hwnd || IsChild(v->hwnd, hwnd)) return v;
  return nullptr;
}

Child* ChildOf(View* v, HWND hwnd) {
  for (Child& c : v->children)
    if (c.hwnd == hwnd) return &c;
  return nullptr;
}

Child* ChildById(View* v, int32_t id) {
  for (Child& c : v->children)
    if (c.id == id) return &c;
  return nullptr;
}

int32_t IdOf(View* v, HWND hwnd) {
  for (HWND h = hwnd; h && h != v->hwnd; h = GetParent(h))
    if (Child* c = ChildOf(v, h)) return c->id;
  return 0;
}

int32_t ScreenDpiY() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

HFONT MakeFont(int32_t height, const std::string& face) {
  return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, Wide(face.c_str()).c_str());
}

// A control's own font, made once per view for each height and face.
HFONT FontFor(View* v, int32_t height, const std::string& face) {
  for (const OwnFont& f : v->fonts)
    if (f.height == height && f.face == face) return f.font;
  HFONT font = MakeFont(height, face);
  if (font) v->fonts.push_back({height, face, font});
  return font;
}

// Blits the layer's canvas so that its client point (0, 0) lands at (x, y) of `dc`; the
// device context's clipping limits it to what needs painting.
void BlitCanvas(View* v, HDC dc, int32_t x, int32_t y) {
  int32_t w = 0, h = 0;
  const uint32_t* px = gHooks->canvas(v->dialog, &w, &h);
  if (!px || w <= 0 || h <= 0) return;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // rows top-down, 0x00RRGGBB: blue, green, red, 0 in memory
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  StretchDIBits(dc, x, y, w, h, 0, 0, w, h, px, &bi, DIB_RGB_COLORS, SRCCOPY);
}

void CountHook() { ++gHookCalls; }

void SendMouse(View* v, uint32_t message, WPARAM wParam, LPARAM lParam) {
  v->mouse = {int16_t(LOWORD(lParam)), int16_t(HIWORD(lParam))};
  v->mouseLeft = (wParam & MK_LBUTTON) != 0;
  CountHook();
  gHooks->send(v->dialog, message, v->mouseLeft ? kMouseLeft : 0, MakePoint(v->mouse.x, v->mouse.y));
}

bool MouseOverOwnClient(View* v) {
  POINT p;
  if (!GetCursorPos(&p) || WindowFromPoint(p) != v->hwnd) return false;
  ScreenToClient(v->hwnd, &p);
  RECT r;
  GetClientRect(v->hwnd, &r);
  return PtInRect(&r, p) != FALSE;
}

LRESULT CALLBACK ViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  View* v = ViewOf(hwnd);
  if (!v) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // the canvas covers the whole client area
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) BlitCanvas(v, dc, 0, 0);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      BlitCanvas(v, reinterpret_cast<HDC>(wParam), 0, 0);
      return 0;
    case WM_DRAWITEM: {
      // Owner-drawn statics show the part of the canvas beneath them.
      auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (!di || di->CtlType != ODT_STATIC) break;
      POINT origin{0, 0};
      MapWindowPoints(di->hwndItem, hwnd, &origin, 1);
      BlitCanvas(v, di->hDC, -origin.x, -origin.y);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      // Statics and buttons on the canvas's face colour rather than the system's.
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetBkColor(dc, kFace);
      return reinterpret_cast<LRESULT>(gFaceBrush);
    }
    case WM_COMMAND: {
      const int32_t id = LOWORD(wParam);
      const UINT code = HIWORD(wParam);
      HWND control = reinterpret_cast<HWND>(lParam);
      if (!control) {
        // Keys the dialog manager turned into commands: the layer decides about both.
        CountHook();
        if (id == IDCANCEL) gHooks->post(v->dialog, kMsgCommand, MakeWParam(2, kNotifyClicked), 0);
        if (id == IDOK) gHooks->userEnter(v->dialog);
        return 0;
      }
      Child* c = ChildOf(v, control);
      if (!c) break;
      switch (c->kind) {
        case kControlEdit:
          if (code == EN_CHANGE && !v->syncing) {
            const int n = GetWindowTextLengthW(control);
            std::wstring text(size_t(std::max(n, 0)) + 1, L'\0');
            GetWindowTextW(control, text.data(), n + 1);
            c->text = Utf8(text.c_str());
            CountHook();
            gHooks->userEditText(v->dialog, id, c->text.c_str());
          }
          return 0;
        case kControlText:
        case kControlBitmap:
        case kControlOwnerDrawn:
          if (code == STN_CLICKED || code == STN_DBLCLK) {
            CountHook();
            gHooks->userClick(v->dialog, id);
          }
          return 0;
        default:
          if (code == BN_CLICKED || code == BN_DOUBLECLICKED) {
            CountHook();
            gHooks->userClick(v->dialog, id);
          }
          return 0;
      }
    }
    case WM_HSCROLL:
    case WM_VSCROLL: {
      Child* c = ChildOf(v, reinterpret_cast<HWND>(lParam));
      if (!c) break;
      const uint32_t code = LOWORD(wParam);
      uint32_t pos = HIWORD(wParam);
      if (code == SB_THUMBTRACK || code == SB_THUMBPOSITION) {
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_TRACKPOS;
        if (GetScrollInfo(c->hwnd, SB_CTL, &si)) pos = uint32_t(si.nTrackPos);
      }
      CountHook();
      gHooks->send(v->dialog, message == WM_HSCROLL ? kMsgHScroll : kMsgVScroll, MakeWParam(code, pos),
                   reinterpret_cast<intptr_t>(c->handle));
      return 0;
    }
    case WM_MOUSEMOVE:
      SendMouse(v, kMsgMouseMove, wParam, lParam);
      return 0;
    case WM_LBUTTONDOWN:
      SendMouse(v, kMsgLButtonDown, wParam, lParam);
      return 0;
    case WM_LBUTTONUP:
      SendMouse(v, kMsgLButtonUp, wParam, lParam);
      return 0;
    case WM_SETCURSOR:
      // The dialog's cursor shows over its own client area, never over another window.
      if (reinterpret_cast<HWND>(wParam) == hwnd && LOWORD(lParam) == HTCLIENT && v->cursor == kCursorHand) {
        if (HCURSOR hand = HandCursor()) {
          SetCursor(hand);
          return TRUE;
        }
      }
      break;
    case WM_ACTIVATE:
      // As a dialog manager does: the focus goes back to the control that had it, or to none.
      if (LOWORD(wParam) != WA_INACTIVE) {
        Child* c = ChildById(v, v->focusId);
        ::SetFocus(c ? c->hwnd : hwnd);
        return 0;
      }
      break;
    case WM_NEXTDLGCTL: {
      // Tab and the arrows, as the dialog manager turns them into this message; this window is
      // no dialog, so what a dialog's default procedure does is done here.
      HWND target = reinterpret_cast<HWND>(wParam);
      if (!LOWORD(lParam)) {
        HWND from = GetFocus();
        target = GetNextDlgTabItem(hwnd, from == hwnd || !IsChild(hwnd, from) ? nullptr : from, wParam != 0);
      }
      if (!target) return 0;
      ::SetFocus(target);
      if (SendMessageW(target, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(target, EM_SETSEL, 0, -1);
      return 0;
    }
    case WM_CLOSE:
      CountHook();
      gHooks->post(v->dialog, kMsgClose, 0, 0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

bool RegisterViewClass() {
  if (gClassRegistered) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = ViewProc;
  wc.hInstance = ThisModule();
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.lpszClassName = kViewClass;
  gClassRegistered = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  return gClassRegistered;
}

HWND MakeControl(View* v, const ControlState& s) {
  const wchar_t* cls = L"STATIC";
  DWORD style = WS_CHILD;
  DWORD exStyle = 0;
  if (s.style & kStyleVisible) style |= WS_VISIBLE;
  const bool notify = (s.style & kStyleNotify) != 0;
  switch (s.kind) {
    case kControlPushButton:
      cls = L"BUTTON";
      style |= BS_PUSHBUTTON | WS_TABSTOP;
      break;
    case kControlDefaultButton:
      cls = L"BUTTON";
      style |= BS_DEFPUSHBUTTON | WS_TABSTOP;
      break;
    case kControlRadioButton:
      // Not automatic: the window layer keeps the group's checks.
      cls = L"BUTTON";
      style |= BS_RADIOBUTTON | WS_TABSTOP;
      break;
    case kControlCheckBox:
      cls = L"BUTTON";
      style |= BS_CHECKBOX | WS_TABSTOP;
      break;
    case kControlEdit:
      cls = L"EDIT";
      style |= WS_TABSTOP | ES_LEFT;
      if (s.style & kStyleAutoScroll) style |= ES_AUTOHSCROLL;
      if (s.style & kStyleBorder) exStyle |= WS_EX_CLIENTEDGE;  // a dialog's bordered edit
      break;
    case kControlScrollBar:
      cls = L"SCROLLBAR";
      style |= SBS_HORZ | WS_TABSTOP;
      break;
    case kControlText:
      style |= (s.style & kStyleCentre) ? SS_CENTER : (s.style & kStyleRight) ? SS_RIGHT : SS_LEFT;
      if (notify) style |= SS_NOTIFY;
      break;
    case kControlBitmap:
      style |= SS_BITMAP;
      if (notify) style |= SS_NOTIFY;
      break;
    case kControlOwnerDrawn:
      style |= SS_OWNERDRAW;
      if (notify) style |= SS_NOTIFY;
      break;
    case kControlFrame:
      style |= SS_BLACKFRAME;
      break;
    default:
      return nullptr;
  }
  if (!s.enabled) style |= WS_DISABLED;
  const std::wstring text = (s.kind == kControlBitmap || s.kind == kControlOwnerDrawn) ? std::wstring() : Wide(s.text);
  return CreateWindowExW(exStyle, cls, text.c_str(), style, s.rect.left, s.rect.top, s.rect.right - s.rect.left,
                         s.rect.bottom - s.rect.top, v->hwnd, reinterpret_cast<HMENU>(intptr_t(s.id)), ThisModule(),
                         nullptr);
}

// The tooltip window, made when the first control has a tip: one per view, owned by it.
HWND Tooltip(View* v) {
  if (!v->tooltip) {
    v->tooltip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, v->hwnd, nullptr,
                                 ThisModule(), nullptr);
  }
  return v->tooltip;
}

void SyncTips(View* v, Child& c, const ControlState& s) {
  if (c.tips == s.tips) return;
  c.tips = s.tips;
  HWND tips = Tooltip(v);
  if (!tips) return;
  // One tool per control: several texts show as lines of one tip.
  std::wstring text = Wide(s.tips);
  TTTOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = v->hwnd;
  ti.uId = reinterpret_cast<UINT_PTR>(c.hwnd);
  ti.lpszText = text.data();
  if (!c.tool) {
    c.tool = SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)) != FALSE;
  } else {
    SendMessageW(tips, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
  }
}

void Sync(View* v) {
  v->syncing = true;
  const int32_t n = gHooks->controlCount(v->dialog);
  for (int32_t i = 0; i < n; ++i) {
    ControlState s{};
    gHooks->control(v->dialog, i, &s);
    Child* c = nullptr;
    for (Child& k : v->children)
      if (k.handle == s.handle) c = &k;
    if (!c || !c->hwnd) continue;
    const std::string text = s.text ? s.text : "";
    if (c->kind != kControlBitmap && c->kind != kControlOwnerDrawn && c->text != text) {
      c->text = text;
      SetWindowTextW(c->hwnd, Wide(text.c_str()).c_str());
    }
    if (c->enabled != s.enabled) {
      c->enabled = s.enabled;
      ::EnableWindow(c->hwnd, s.enabled);
    }
    if ((c->kind == kControlRadioButton || c->kind == kControlCheckBox) && c->checked != s.checked) {
      c->checked = s.checked;
      SendMessageW(c->hwnd, BM_SETCHECK, s.checked ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    if (c->kind == kControlScrollBar &&
        (c->scrollMin != s.scrollMin || c->scrollMax != s.scrollMax || c->scrollPos != s.scrollPos)) {
      c->scrollMin = s.scrollMin;
      c->scrollMax = s.scrollMax;
      c->scrollPos = s.scrollPos;
      SCROLLINFO si{};
      si.cbSize = sizeof si;
      si.fMask = SIF_RANGE | SIF_POS | SIF_PAGE;
      si.nMin = s.scrollMin;
      si.nMax = s.scrollMax;
      si.nPage = 0;
      si.nPos = s.scrollPos;
      SetScrollInfo(c->hwnd, SB_CTL, &si, TRUE);
    }
    const std::string face = s.fontFace ? s.fontFace : "";
    if (s.fontHeight != c->fontHeight || (s.fontHeight != 0 && face != c->fontFace)) {
      c->fontHeight = s.fontHeight;
      c->fontFace = face;
      HFONT font = s.fontHeight != 0 ? FontFor(v, s.fontHeight, face) : v->dialogFont;
      SendMessageW(c->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
    if (s.tips) SyncTips(v, *c, s);
    const int32_t width = s.tipWidth > 0 ? s.tipWidth : -1;
    if (v->tooltip && width != v->tipWidth) {
      v->tipWidth = width;
      SendMessageW(v->tooltip, TTM_SETMAXTIPWIDTH, 0, width);
    }
  }
  const std::string caption = gHooks->caption(v->dialog);
  if (caption != v->caption) {
    v->caption = caption;
    SetWindowTextW(v->hwnd, Wide(caption.c_str()).c_str());
  }
  v->syncing = false;
}

// Views appear when their loop first waits: set up and painted, as a dialog manager shows a
// visible dialog after its init message.
void ShowNewViews() {
  for (View* v : gViews) {
    if (v->shown) continue;
    v->shown = true;
    ShowWindow(v->hwnd, SW_SHOWNORMAL);
    SetForegroundWindow(v->hwnd);
    UpdateWindow(v->hwnd);
  }
}

// ---- the backend's functions ----

bool Open(const WindowCoreHooks* hooks) {
  if (!hooks || hooks->version != kWindowBackendVersion) return false;
  gHooks = hooks;
  ActCtxScope context;
  if (!context.ok()) return false;
  INITCOMMONCONTROLSEX icc{};
  icc.dwSize = sizeof icc;
  icc.dwICC = ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES;
  InitCommonControlsEx(&icc);
  return true;
}

void DestroyView(void* view);

void* CreateView(WindowHandle dialog, void* owner, int32_t w, int32_t h) {
  auto* v = new View;
  v->dialog = dialog;
  v->context = new ActCtxScope;
  if (!gFaceBrush) gFaceBrush = CreateSolidBrush(kFace);
  if (!v->context->ok() || !RegisterViewClass()) {
    delete v->context;
    delete v;
    return nullptr;
  }
  // The owner is the host's window: disabled while the dialog is up, so that the host cannot be
  // re-entered. One that is already disabled (by an outer dialog) is left to that one.
  HWND ownerHwnd = static_cast<HWND>(owner);
  if (ownerHwnd && !IsWindow(ownerHwnd)) ownerHwnd = nullptr;
  v->owner = ownerHwnd;
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
  RECT r{0, 0, w, h};
  AdjustWindowRectEx(&r, style, FALSE, exStyle);
  const int32_t ww = r.right - r.left, wh = r.bottom - r.top;
  // Centred in the work area.
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int32_t x = work.left + (work.right - work.left - ww) / 2;
  const int32_t y = work.top + (work.bottom - work.top - wh) / 2;
  gViews.push_back(v);
  v->caption = gHooks->caption(dialog);
  v->hwnd = CreateWindowExW(exStyle, kViewClass, Wide(v->caption.c_str()).c_str(), style, x, y, ww, wh, ownerHwnd,
                            nullptr, ThisModule(), nullptr);
  if (!v->hwnd) {
    DestroyView(v);
    return nullptr;
  }
  if (ownerHwnd && IsWindowEnabled(ownerHwnd)) {
    ::EnableWindow(ownerHwnd, FALSE);
    v->ownerDisabled = true;
  }
  const int32_t points = gHooks->dialogFontPoints(dialog);
  v->dialogFont = MakeFont(-MulDiv(points > 0 ? points : 8, ScreenDpiY(), 72), gHooks->dialogFontFace(dialog));
  const int32_t n = gHooks->controlCount(dialog);
  for (int32_t i = 0; i < n; ++i) {
    ControlState s{};
    gHooks->control(dialog, i, &s);
    Child c;
    c.handle = s.handle;
    c.id = s.id;
    c.kind = s.kind;
    c.hwnd = MakeControl(v, s);
    if (!c.hwnd) continue;
    c.text = s.text ? s.text : "";
    c.enabled = s.enabled;
    c.scrollMin = c.scrollMax = c.scrollPos = -1;  // set at the first sync
    SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(v->dialogFont), FALSE);
    if (s.kind == kControlBitmap) {
      c.bitmap = MakeBitmap(s.bitmapId);
      if (c.bitmap) SendMessageW(c.hwnd, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(c.bitmap));
    }
    v->children.push_back(c);
  }
  return v;
}

void DestroyView(void* view) {
  auto* v = static_cast<View*>(view);
  if (!v) return;
  // The owner first, so that activation goes back to the host rather than elsewhere.
  if (v->ownerDisabled && IsWindow(v->owner)) ::EnableWindow(v->owner, TRUE);
  if (v->tooltip) DestroyWindow(v->tooltip);
  if (v->hwnd) DestroyWindow(v->hwnd);
  for (Child& c : v->children)
    if (c.bitmap) DeleteObject(c.bitmap);
  for (OwnFont& f : v->fonts) DeleteObject(f.font);
  if (v->dialogFont) DeleteObject(v->dialogFont);
  std::erase(gViews, v);
  delete v->context;
  delete v;
  if (gViews.empty()) {
    // Nothing left behind for a module that may be unloaded while the host runs on.
    if (gClassRegistered && UnregisterClassW(kViewClass, ThisModule())) gClassRegistered = false;
    if (gHandCursor) DestroyCursor(gHandCursor);
    gHandCursor = nullptr;
    if (gFaceBrush) DeleteObject(gFaceBrush);
    gFaceBrush = nullptr;
    if (gQuitPending) {
      gQuitPending = false;
      PostQuitMessage(int(gQuitCode));
    }
  }
}

void SyncControls(void* view) { Sync(static_cast<View*>(view)); }

void CanvasChanged(void* view, WinRect a) {
  auto* v = static_cast<View*>(view);
  const RECT r{a.left, a.top, a.right, a.bottom};
  ::InvalidateRect(v->hwnd, &r, FALSE);
  // Owner-drawn controls show the canvas too; the others paint over it.
  for (const Child& c : v->children) {
    if (c.kind != kControlOwnerDrawn) continue;
    RECT cr;
    GetWindowRect(c.hwnd, &cr);
    MapWindowPoints(nullptr, v->hwnd, reinterpret_cast<POINT*>(&cr), 2);
    RECT both;
    if (IntersectRect(&both, &cr, &r)) {
      OffsetRect(&both, -cr.left, -cr.top);
      ::InvalidateRect(c.hwnd, &both, FALSE);
    }
  }
}

void TrackFocus() {
  static HWND last = nullptr;
  HWND f = GetFocus();
  if (f == last) return;
  last = f;
  View* v = ViewHolding(f);
  if (!v) return;  // the focus left the dialogs: each keeps its own
  const int32_t id = f == v->hwnd ? 0 : IdOf(v, f);
  v->focusId = id;
  gHooks->userFocus(v->dialog, id);
}

void RecordMouse(const MSG& m) {
  if (m.message != WM_MOUSEMOVE && m.message != WM_LBUTTONDOWN && m.message != WM_LBUTTONUP &&
      m.message != WM_LBUTTONDBLCLK)
    return;
  View* v = ViewHolding(m.hwnd);
  if (!v || m.hwnd == v->hwnd) return;  // the view records its own as it sends them
  POINT p{int16_t(LOWORD(m.lParam)), int16_t(HIWORD(m.lParam))};
  MapWindowPoints(m.hwnd, v->hwnd, &p, 1);
  v->mouse = p;
  v->mouseLeft = (m.wParam & MK_LBUTTON) != 0;
}

// Keys the window layer decides: Enter presses what it says, Escape cancels.
bool LayerKey(const MSG& m) {
  if (m.message != WM_KEYDOWN || (m.wParam != VK_RETURN && m.wParam != VK_ESCAPE)) return false;
  View* v = ViewHolding(m.hwnd);
  if (!v) return false;
  CountHook();
  if (m.wParam == VK_RETURN) {
    // A key goes to the window with the focus: the control it names is the focused one.
    gHooks->userFocus(v->dialog, IdOf(v, m.hwnd));
    gHooks->userEnter(v->dialog);
  } else {
    gHooks->post(v->dialog, kMsgCommand, MakeWParam(2, kNotifyClicked), 0);
  }
  return true;
}

void Handle(MSG& m) {
  RecordMouse(m);
  if (LayerKey(m)) return;
  // Tab and the arrow keys move between the controls, as in a dialog.
  if (View* v = ViewHolding(m.hwnd); v && IsDialogMessageW(v->hwnd, &m)) return;
  TranslateMessage(&m);
  DispatchMessageW(&m);
}

void ProcessEvents(bool block) {
  ShowNewViews();
  const uint32_t calls = gHookCalls;
  for (;;) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        // The host is ending: the dialogs close, and the quit is posted again after them.
        gQuitPending = true;
        gQuitCode = m.wParam;
        if (!gViews.empty()) gHooks->post(gViews.back()->dialog, kMsgClose, 0, 0);
        return;
      }
      Handle(m);
      TrackFocus();
      if (gHookCalls != calls) return;  // the layer has input to handle
    }
    TrackFocus();
    if (!block || gHookCalls != calls) return;
    MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    block = false;  // once woken, take what came and return
  }
}

void MouseState(void* view, int32_t* x, int32_t* y, bool* left) {
  const auto* v = static_cast<const View*>(view);
  *x = v ? v->mouse.x : 0;
  *y = v ? v->mouse.y : 0;
  // A button released outside every window of this thread is still seen as released.
  const int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  *left = v && v->mouseLeft && (GetAsyncKeyState(button) & 0x8000) != 0;
}

bool CtrlDown() { return (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0; }

void SetCursorShape(void* view, int32_t shape) {
  auto* v = static_cast<View*>(view);
  if (!v || v->cursor == shape) return;
  v->cursor = shape;
  if (!MouseOverOwnClient(v)) return;
  HCURSOR c = shape == kCursorHand ? HandCursor() : nullptr;
  SetCursor(c ? c : LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)));
}

void Screen(ScreenMetrics* m) {
  m->width = GetSystemMetrics(SM_CXSCREEN);
  m->height = GetSystemMetrics(SM_CYSCREEN);
  RECT work{0, 0, m->width, m->height};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  m->workArea = {work.left, work.top, work.right, work.bottom};
  HDC screen = GetDC(nullptr);
  if (screen) {
    m->dpiX = GetDeviceCaps(screen, LOGPIXELSX);
    m->dpiY = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
  }
}

WinRect WindowRect(void* view) {
  RECT r{};
  GetWindowRect(static_cast<View*>(view)->hwnd, &r);
  return {r.left, r.top, r.right, r.bottom};
}

void BringToFront(void* view, int32_t x, int32_t y) {
  HWND hwnd = static_cast<View*>(view)->hwnd;
  SetWindowPos(hwnd, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
  SetForegroundWindow(hwnd);
}

void SetFocusTo(void* view, int32_t id) {
  auto* v = static_cast<View*>(view);
  v->focusId = id;
  Child* c = ChildById(v, id);
  if (id != 0 && !c) return;
  if (v->shown) ::SetFocus(c ? c->hwnd : v->hwnd);  // a hidden view takes it when activated
}

COLORREF ToColorRef(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }
uint32_t FromColorRef(COLORREF c) {
  return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}

bool ChooseColourDialog(uint32_t* rgb, uint32_t custom[16]) {
  COLORREF colours[16];
  for (int i = 0; i < 16; ++i) colours[i] = ToColorRef(custom[i]);
  CHOOSECOLORW cc{};
  cc.lStructSize = sizeof cc;
  // Owned by the dialog that asks (the active one; a click made it so), so that it cannot be
  // used or closed under the chooser.
  View* asking = ViewOf(GetActiveWindow());
  if (!asking && !gViews.empty()) asking = gViews.back();
  cc.hwndOwner = asking ? asking->hwnd : nullptr;
  cc.rgbResult = ToColorRef(*rgb);
  cc.lpCustColors = colours;
  cc.Flags = CC_RGBINIT | CC_FULLOPEN;
  ActCtxScope context;
  if (!context.ok()) return false;
  const bool accepted = ChooseColorW(&cc) != FALSE;
  context.Release();
  // The person's custom colours are kept whether or not the colour was accepted.
  for (int i = 0; i < 16; ++i) custom[i] = FromColorRef(colours[i]);
  if (accepted) *rgb = FromColorRef(cc.rgbResult);
  return accepted;
}

void ShowMessage(const char* caption, const char* text) {
  ActCtxScope context;
  // No owner, on top: the message may come while no dialog is up.
  MessageBoxW(nullptr, Wide(text).c_str(), Wide(caption).c_str(), MB_OK | MB_ICONEXCLAMATION | MB_TOPMOST);
}

bool FindProgram(const char* document, char* program, int32_t room) {
  wchar_t found[MAX_PATH] = {};
  const auto status = reinterpret_cast<intptr_t>(FindExecutableW(Wide(document).c_str(), nullptr, found));
  if (status <= 32 || !found[0]) return false;
  const std::string p = Utf8(found);
  if (p.empty() || int32_t(p.size()) >= room) return false;
  std::copy(p.begin(), p.end(), program);
  program[p.size()] = '\0';
  return true;
}

void RunProgram(const char* program, const char* parameters) {
  ShellExecuteW(nullptr, L"open", Wide(program).c_str(), Wide(parameters).c_str(), L"", SW_SHOWNORMAL);
}

const WindowBackend kWin32 = {kWindowBackendVersion, Open, CreateView, DestroyView, SyncControls,
                              CanvasChanged, ProcessEvents, MouseState, CtrlDown, SetCursorShape, Screen,
                              WindowRect, BringToFront, SetFocusTo, ChooseColourDialog, ShowMessage,
                              FindProgram, RunProgram};

}  // namespace

extern "C" const WindowBackend* QuellixWin32WindowBackend() { return &kWin32; }
