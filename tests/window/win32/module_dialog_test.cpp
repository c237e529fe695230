// The filter dialog of the built module on Windows (run under Wine), used from a helper thread
// with real Win32 messages to its real controls.
//
// --entry direct (the default): opened through the direct-call entry, a slider moved, a colour
// picked in the common colour chooser, accepted; the output must equal a silent run at the
// values the dialog accepted, byte for byte. Then the module's message box, for an image it
// refuses.
// --entry host: opened through PluginMain by the filter host of app/host, with a top-level
// window of this program as the host window. While the dialog is up it is owned by that
// window, which is disabled; after OK the recorded descriptor and the pixels are those of a
// silent run at the accepted values, after Cancel nothing is written.
//
//   module_dialog_test <Quellix64.8bf> [--entry direct|host] [--image <file.ppm>]
//                      [--screenshot <file.bmp>]
// The image is a binary 8-bit PPM; without one, a screened gradient made here.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "filter_host.h"
#include "quellix/direct_api.h"

namespace {

int gFailures = 0;
const char* gCase = "direct call";

#define CHECK(cond)                                                                      \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      std::fprintf(stderr, "%s:%d: %s: failed: %s\n", __FILE__, __LINE__, gCase, #cond); \
      ++gFailures;                                                                       \
    }                                                                                    \
  } while (0)

std::wstring Wide(const char* s) {
  std::wstring w;
  for (; *s; ++s) w += wchar_t(*s == '/' ? '\\' : *s);
  return w;
}

// A Unix path as Wine's drive Z: sees it; a Windows path as it is.
std::wstring WindowsPath(const char* path) {
  return path[0] == '/' ? L"Z:" + Wide(path) : Wide(path);
}

// Waits for `ready` to hold, polling; false after `seconds` (a guard against hangs only).
template <typename F>
bool WaitFor(F ready, int seconds = 60) {
  for (int i = 0; i < seconds * 50; ++i) {
    if (ready()) return true;
    Sleep(20);
  }
  return false;
}

DWORD gRunThread = 0;

// A visible top-level window of the run's thread with class `cls`, owned by `owner` (any when
// null).
HWND FindThreadWindow(const wchar_t* cls, HWND owner) {
  struct Search {
    const wchar_t* cls;
    HWND owner;
    HWND found;
  } s{cls, owner, nullptr};
  EnumThreadWindows(
      gRunThread,
      [](HWND w, LPARAM l) -> BOOL {
        auto* s = reinterpret_cast<Search*>(l);
        wchar_t name[64];
        GetClassNameW(w, name, 64);
        if (wcscmp(name, s->cls) == 0 && IsWindowVisible(w) && (!s->owner || GetWindow(w, GW_OWNER) == s->owner)) {
          s->found = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

std::wstring Text(HWND w) {
  wchar_t buf[256] = {};
  SendMessageW(w, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(buf));
  return buf;
}

// Waits until the dialog's thread has handled everything sent so far and its window shows
// the canvas as it is now.
void Settle(HWND dialog) {
  SendMessageW(dialog, WM_NULL, 0, 0);
  SendMessageW(dialog, WM_NULL, 0, 0);
  UpdateWindow(dialog);
}

// The dialog's client area as it paints it, with its controls.
std::vector<uint32_t> Snapshot(HWND dialog, int* w, int* h) {
  RECT r;
  GetClientRect(dialog, &r);
  *w = r.right;
  *h = r.bottom;
  HDC screen = GetDC(dialog);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), *w, -*h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, *w, *h, screen, 0, 0, SRCCOPY);
  GdiFlush();
  std::vector<uint32_t> px(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + size_t(*w) * size_t(*h));
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(dialog, screen);
  for (uint32_t& p : px) p &= 0xFFFFFF;
  return px;
}

// The window and its frame as the screen shows them, as a 24-bit BMP file.
bool SaveScreenshot(HWND window, const std::wstring& path) {
  RECT r;
  GetWindowRect(window, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  const DWORD stride = DWORD((w * 3 + 3) & ~3), size = stride * DWORD(h);
  BITMAPFILEHEADER fh{0x4D42, DWORD(sizeof fh + sizeof bi.bmiHeader) + size, 0, 0,
                      DWORD(sizeof fh + sizeof bi.bmiHeader)};
  bool ok = false;
  if (FILE* f = _wfopen(path.c_str(), L"wb")) {
    ok = std::fwrite(&fh, sizeof fh, 1, f) == 1 && std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f) == 1 &&
         std::fwrite(bits, size, 1, f) == 1;
    ok = std::fclose(f) == 0 && ok;
  }
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return ok;
}

std::wstring FaceOf(HWND control) {
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, font);
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, face);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return face;
}

struct Person {
  std::wstring screenshot;
  std::atomic<bool> done{false};
  HWND dialog = nullptr;
  std::wstring acceptanceAtOpening, notchAtOpening;
};

// What a person does in the dialog; each check here is of the real controls.
void UseDialog(Person* p) {
  HWND d = nullptr;
  if (!WaitFor([&] { return (d = FindThreadWindow(L"QuellixDialog", nullptr)) != nullptr; })) {
    std::fprintf(stderr, "the dialog did not open\n");
    ++gFailures;
    p->done = true;
    return;
  }
  p->dialog = d;
  Settle(d);
  HWND acceptanceEdit = GetDlgItem(d, 9), notchEdit = GetDlgItem(d, 12);
  p->acceptanceAtOpening = Text(acceptanceEdit);
  p->notchAtOpening = Text(notchEdit);

  // The template's font resolves to that face; the slider ends have a font of their own, asked
  // for 10 units high (the face's smallest size may be larger).
  CHECK(FaceOf(GetDlgItem(d, 8)) == L"MS Sans Serif");
  CHECK(FaceOf(GetDlgItem(d, 100)) == L"MS Sans Serif");
  LOGFONTW small{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(GetDlgItem(d, 100), WM_GETFONT, 0, 0)), sizeof small, &small);
  CHECK(small.lfHeight == 10);

  // The module's manifest made its controls those of common controls 6, whose buttons alone
  // answer this.
  SIZE ideal{};
  CHECK(SendMessageW(GetDlgItem(d, IDOK), BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)) != 0);

  // One tooltip window, owned by the dialog, with every control's tips and a 300-pixel width.
  HWND tips = FindThreadWindow(TOOLTIPS_CLASSW, d);
  if (!tips) {
    // Tooltip windows stay hidden until they show a tip.
    EnumThreadWindows(
        gRunThread,
        [](HWND w, LPARAM l) -> BOOL {
          wchar_t name[64];
          GetClassNameW(w, name, 64);
          if (wcscmp(name, TOOLTIPS_CLASSW) == 0) *reinterpret_cast<HWND*>(l) = w;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&tips));
  }
  CHECK(tips != nullptr);
  if (tips) {
    CHECK(GetWindow(tips, GW_OWNER) == d);
    CHECK(SendMessageW(tips, TTM_GETTOOLCOUNT, 0, 0) == 26);  // one per control with a tip, Auto among them
    CHECK(SendMessageW(tips, TTM_GETMAXTIPWIDTH, 0, 0) == 300);
  }

  // The acceptance slider one page right, the notch slider one line right.
  SendMessageW(d, WM_HSCROLL, MAKEWPARAM(SB_PAGERIGHT, 0), reinterpret_cast<LPARAM>(GetDlgItem(d, 7)));
  SendMessageW(d, WM_HSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0), reinterpret_cast<LPARAM>(GetDlgItem(d, 7)));
  SendMessageW(d, WM_HSCROLL, MAKEWPARAM(SB_LINERIGHT, 0), reinterpret_cast<LPARAM>(GetDlgItem(d, 10)));
  SendMessageW(d, WM_HSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0), reinterpret_cast<LPARAM>(GetDlgItem(d, 10)));
  Settle(d);
  CHECK(Text(acceptanceEdit) == L"62");
  CHECK(Text(notchEdit) == L"6.50");
  CHECK(GetScrollPos(GetDlgItem(d, 7), SB_CTL) == 62);

  // "Other..." opens the colour chooser in a loop of its own: posted, so that this thread is
  // free to use the chooser.
  PostMessageW(GetDlgItem(d, 27), BM_CLICK, 0, 0);
  HWND chooser = nullptr;
  CHECK(WaitFor([&] { return (chooser = FindThreadWindow(L"#32770", d)) != nullptr; }));
  if (chooser) {
    // Red, green and blue boxes of the full chooser, typed into as a person does.
    const int boxes[3] = {706, 707, 708};
    const wchar_t* values[3] = {L"12", L"200", L"99"};
    for (int i = 0; i < 3; ++i) {
      HWND box = GetDlgItem(chooser, boxes[i]);
      CHECK(box != nullptr);
      SendMessageW(box, EM_SETSEL, 0, -1);
      for (const wchar_t* c = values[i]; *c; ++c) SendMessageW(box, WM_CHAR, *c, 0);
    }
    PostMessageW(GetDlgItem(chooser, IDOK), BM_CLICK, 0, 0);
    CHECK(WaitFor([&] { return !IsWindow(chooser); }));
  }
  Settle(d);
  CHECK(SendMessageW(GetDlgItem(d, 27), BM_GETCHECK, 0, 0) == BST_CHECKED);
  CHECK(SendMessageW(GetDlgItem(d, 25), BM_GETCHECK, 0, 0) == BST_UNCHECKED);
  // The swatch shows the chosen colour on the dialog's own painting.
  RECT swatch;
  GetWindowRect(GetDlgItem(d, 28), &swatch);
  MapWindowPoints(nullptr, d, reinterpret_cast<POINT*>(&swatch), 2);
  int w = 0, h = 0;
  const std::vector<uint32_t> px = Snapshot(d, &w, &h);
  const int sx = (swatch.left + swatch.right) / 2, sy = (swatch.top + swatch.bottom) / 2;
  CHECK(sx > 0 && sx < w && sy > 0 && sy < h);
  if (sx > 0 && sx < w && sy > 0 && sy < h) {
    CHECK(px[size_t(sy) * size_t(w) + size_t(sx)] == 0x0CC863u);
    // Its black outline.
    CHECK(px[size_t(swatch.top) * size_t(w) + size_t(sx)] == 0u);
  }

  if (!p->screenshot.empty()) CHECK(SaveScreenshot(d, p->screenshot));
  PostMessageW(GetDlgItem(d, IDOK), BM_CLICK, 0, 0);
  p->done = true;
}

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// A 640 x 480 photograph-like gradient under a fine diagonal screen.
Picture Screened() {
  const int w = 640, h = 480;
  Picture pic{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
  std::vector<uint8_t>& px = pic.rgb;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const double base = 40 + 150.0 * x / w + 40.0 * std::sin(y * 0.02 + c);
        const double screen = 45 * std::sin(2 * 3.14159265358979 * (x * 0.23 + y * 0.17));
        px[(size_t(y) * w + x) * 3 + c] = uint8_t(std::lround(std::fmin(255, std::fmax(0, base + screen))));
      }
  return pic;
}

// A binary PPM with a maximum of 255; empty when the file is not one.
Picture ReadPpm(const std::wstring& path) {
  Picture pic;
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return pic;
  int w = 0, h = 0, maxval = 0;
  if (std::fscanf(f, "P6 %d %d %d", &w, &h, &maxval) == 3 && maxval == 255 && w > 0 && h > 0 &&
      std::fgetc(f) != EOF) {
    pic.rgb.resize(size_t(w) * size_t(h) * 3);
    if (std::fread(pic.rgb.data(), pic.rgb.size(), 1, f) == 1) {
      pic.width = w;
      pic.height = h;
    } else {
      pic.rgb.clear();
    }
  }
  std::fclose(f);
  return pic;
}

struct Module {
  HMODULE lib = nullptr;
  TLAPI_CreateInstanceProc create = nullptr;
  TLAPI_FreeInstanceProc free = nullptr;
  TLAPI_ProcessProc process = nullptr;
};

template <typename F>
F Entry(HMODULE lib, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
}

int32_t Run(const Module& m, const char* params, Picture* pic, bool dialog, std::string* written) {
  TLAPI_Instance inst{};
  if (m.create(&inst) != 0) return -1;
  std::snprintf(inst.paramText, inst.paramTextCapacity, "%s", params);
  TLAPI_Image image{pic->width, pic->height, TLAPI_RGB8, {}, pic->rgb.data()};
  int token = 0;
  const int32_t status = m.process(&inst, &image, dialog ? &token : nullptr);
  if (written) *written = inst.paramText;
  m.free(&inst);
  return status;
}

// ---- Through the direct-call entry ----

void DirectEntry(HMODULE lib, Person& person, const Picture& input) {
  Module m;
  m.lib = lib;
  m.create = Entry<TLAPI_CreateInstanceProc>(m.lib, "TLAPI_CreateInstance");
  m.free = Entry<TLAPI_FreeInstanceProc>(m.lib, "TLAPI_FreeInstance");
  m.process = Entry<TLAPI_ProcessProc>(m.lib, "TLAPI_Process");
  CHECK(m.create && m.free && m.process);
  if (!m.create || !m.free || !m.process) return;

  // The dialog opens at the values given, whatever an earlier run left in the preferences.
  const char* opening = "<long>epsT,60\r<doub>NoRd,6.000000\r<doub>LFct,8.000000\r";
  Picture viaDialog = input;
  std::thread helper(UseDialog, &person);
  std::string accepted;
  const int32_t status = Run(m, opening, &viaDialog, true, &accepted);
  helper.join();
  CHECK(status == 0);
  CHECK(person.acceptanceAtOpening == L"60");
  CHECK(person.notchAtOpening == L"6.00");
  CHECK(accepted == "<long>epsT,62\r\n<doub>NoRd,6.500000\r\n<doub>LFct,8.000000\r\n");
  CHECK(!IsWindow(person.dialog));

  // A silent run at the accepted values gives the same bytes; one at the opening values does
  // not, so the dialog's values were the ones used.
  Picture silent = input, unchanged = input;
  CHECK(Run(m, accepted.c_str(), &silent, false, nullptr) == 0);
  CHECK(Run(m, opening, &unchanged, false, nullptr) == 0);
  CHECK(viaDialog.rgb != input.rgb);
  CHECK(viaDialog.rgb == silent.rgb);
  CHECK(viaDialog.rgb != unchanged.rgb);

  // With the dialog asked for, an image over the side limit is refused in a message box that a
  // person closes, owned by no window. (Wine's message boxes do not take MB_TOPMOST.)
  Picture tooWide{7501, 1, std::vector<uint8_t>(7501 * 3, 128)};
  bool unowned = false, says = false;
  std::thread closer([&] {
    HWND box = nullptr;
    if (!WaitFor([&] { return (box = FindThreadWindow(L"#32770", nullptr)) != nullptr; })) return;
    wchar_t caption[64] = {};
    GetWindowTextW(box, caption, 64);
    says = wcscmp(caption, L"Kestrin Brevix") == 0;
    unowned = GetWindow(box, GW_OWNER) == nullptr;
    PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  });
  CHECK(Run(m, opening, &tooWide, true, nullptr) == -128);
  closer.join();
  CHECK(says);
  CHECK(unowned);
}

// ---- Through the host entry ----

constexpr uint32_t kLongType = 0x6c6f6e67, kDoubleType = 0x646f7562;  // 'long', 'doub'
constexpr uint32_t kAcceptance = 0x65707354, kNotch = 0x4e6f5264, kProtection = 0x4c466374;  // 'epsT', 'NoRd', 'LFct'

quellix::Descriptor Values(int32_t acceptance, double notch, double protection) {
  return {{kAcceptance, kLongType, acceptance, double(acceptance)},
          {kNotch, kDoubleType, 0, notch},
          {kProtection, kDoubleType, 0, protection}};
}

bool SameValues(const quellix::Descriptor& a, const quellix::Descriptor& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].key != b[i].key || a[i].type != b[i].type ||
        (a[i].type == kLongType ? a[i].integer != b[i].integer : a[i].real != b[i].real))
      return false;
  return true;
}

struct HostPerson {
  HWND host = nullptr;
  int button = IDOK;  // what ends the dialog
  // Seen while the dialog was up.
  bool opened = false, ownedByHost = false, hostDisabled = false;
  std::wstring acceptanceAfterMove;
};

// The dialog over the host's window: looked at, one slider moved, ended with `button`.
void UseHostDialog(HostPerson* p) {
  HWND d = nullptr;
  if (!WaitFor([&] { return (d = FindThreadWindow(L"QuellixDialog", nullptr)) != nullptr; })) return;
  p->opened = true;
  Settle(d);
  p->ownedByHost = GetWindow(d, GW_OWNER) == p->host;
  p->hostDisabled = !IsWindowEnabled(p->host);
  SendMessageW(d, WM_HSCROLL, MAKEWPARAM(SB_PAGERIGHT, 0), reinterpret_cast<LPARAM>(GetDlgItem(d, 7)));
  SendMessageW(d, WM_HSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0), reinterpret_cast<LPARAM>(GetDlgItem(d, 7)));
  Settle(d);
  p->acceptanceAfterMove = Text(GetDlgItem(d, 9));
  PostMessageW(GetDlgItem(d, p->button), BM_CLICK, 0, 0);
}

HWND MakeHostWindow() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QuellixTestHost";
  RegisterClassW(&wc);
  return CreateWindowExW(0, wc.lpszClassName, L"Host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                         nullptr, wc.hInstance, nullptr);
}

void HostEntry(HMODULE lib, const Picture& input) {
  const auto entry = Entry<PluginMainProc>(lib, "PluginMain");
  HWND host = MakeHostWindow();
  CHECK(entry != nullptr);
  CHECK(host != nullptr);
  if (!entry || !host) return;
  quellix::HostImage image;
  image.width = input.width;
  image.height = input.height;
  image.planes = image.colours = 3;
  image.bytes = 1;
  image.mode = plugInModeRGBColor;
  image.depth = 8;
  image.pixels = input.rgb;
  const quellix::Descriptor opening = Values(60, 6.0, 8.0), accepted = Values(62, 6.0, 8.0);

  struct {
    const char* name;
    int button;
  } const cases[] = {{"host entry, OK", IDOK}, {"host entry, Cancel", IDCANCEL}};
  std::vector<uint8_t> viaDialog;
  for (const auto& c : cases) {
    gCase = c.name;
    HostPerson person;
    person.host = host;
    person.button = c.button;
    quellix::RunRequest req;
    req.image = &image;
    req.filterRect = HostRect32{0, 0, image.height, image.width};
    req.dialog = true;
    req.hostWindow = reinterpret_cast<intptr_t>(host);
    req.recorded = opening;
    std::thread helper(UseHostDialog, &person);
    const quellix::RunResult r = quellix::RunFilter(entry, req);
    helper.join();
    CHECK(person.opened);
    CHECK(person.ownedByHost);
    CHECK(person.hostDisabled);
    CHECK(person.acceptanceAfterMove == L"62");
    CHECK(IsWindowEnabled(host));
    CHECK(r.handlesLeft == 0);
    if (c.button == IDOK) {
      CHECK(r.status == 0);
      CHECK(r.written && SameValues(*r.written, accepted));
      CHECK(r.rowsFiltered > 0);
      viaDialog = r.pixels;
    } else {
      CHECK(r.status == -128);
      CHECK(!r.written);
      CHECK(r.rowsFiltered == 0);
      CHECK(r.pixels == image.pixels);
    }
  }

  // Silent runs with the values played back: the accepted ones give the dialog's bytes, the
  // opening ones do not, so the dialog's values were the ones used.
  gCase = "host entry, silent";
  quellix::RunRequest req;
  req.image = &image;
  req.filterRect = HostRect32{0, 0, image.height, image.width};
  req.recorded = accepted;
  const quellix::RunResult silent = quellix::RunFilter(entry, req);
  req.recorded = opening;
  const quellix::RunResult unchanged = quellix::RunFilter(entry, req);
  CHECK(silent.status == 0);
  CHECK(unchanged.status == 0);
  CHECK(viaDialog != image.pixels);
  CHECK(viaDialog == silent.pixels);
  CHECK(viaDialog != unchanged.pixels);
  DestroyWindow(host);
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: %s <Quellix64.8bf> [--entry direct|host] [--image <file.ppm>] [--screenshot <file.bmp>]\n";
  if (argc < 2 || argc % 2 != 0) {
    std::fprintf(stderr, usage, argv[0]);
    return 2;
  }
  Person person;
  Picture input;
  bool host = false;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--screenshot") == 0) {
      person.screenshot = WindowsPath(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--entry") == 0 &&
               (std::strcmp(argv[i + 1], "host") == 0 || std::strcmp(argv[i + 1], "direct") == 0)) {
      host = std::strcmp(argv[i + 1], "host") == 0;
    } else if (std::strcmp(argv[i], "--image") == 0) {
      input = ReadPpm(WindowsPath(argv[i + 1]));
      if (input.rgb.empty()) {
        std::fprintf(stderr, "%s is no binary PPM of 8-bit samples\n", argv[i + 1]);
        return 2;
      }
    } else {
      std::fprintf(stderr, usage, argv[0]);
      return 2;
    }
  }
  if (input.rgb.empty()) input = Screened();
  HMODULE lib = LoadLibraryW(WindowsPath(argv[1]).c_str());
  if (!lib) {
    std::fprintf(stderr, "cannot load %s (%lu)\n", argv[1], GetLastError());
    return 1;
  }
  gRunThread = GetCurrentThreadId();
  if (host)
    HostEntry(lib, input);
  else
    DirectEntry(lib, person, input);
  FreeLibrary(lib);
  if (gFailures) std::fprintf(stderr, "%d check(s) failed\n", gFailures);
  return gFailures ? 1 : 0;
}
