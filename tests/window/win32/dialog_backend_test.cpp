// The filter dialog over the Win32 backend, linked in as the module links it, under Wine:
// its owner is the host's window, kept disabled while the dialog or the Quick Guide over it is
// up; its controls are those of common controls 6; the keys reach it as the window layer
// decides. A helper thread plays the person with real Win32 messages.
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "filter_dialog_fixture.h"

namespace {

int gFailures = 0;

#define CHECK(cond)                                                                 \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: %s: failed: %s\n", __FILE__, __LINE__, gCase, #cond); \
      ++gFailures;                                                                  \
    }                                                                               \
  } while (0)

const char* gCase = "";
DWORD gRunThread = 0;

template <typename F>
bool WaitFor(F ready, int seconds = 60) {
  for (int i = 0; i < seconds * 50; ++i) {
    if (ready()) return true;
    Sleep(20);
  }
  return false;
}

// A visible window of the run's thread of class `cls` and caption `caption` (any when null).
HWND FindThreadWindow(const wchar_t* cls, const wchar_t* caption) {
  struct Search {
    const wchar_t* cls;
    const wchar_t* caption;
    HWND found;
  } s{cls, caption, nullptr};
  EnumThreadWindows(
      gRunThread,
      [](HWND w, LPARAM l) -> BOOL {
        auto* s = reinterpret_cast<Search*>(l);
        wchar_t name[64], text[256];
        GetClassNameW(w, name, 64);
        GetWindowTextW(w, text, 256);
        if (wcscmp(name, s->cls) == 0 && IsWindowVisible(w) && (!s->caption || wcscmp(text, s->caption) == 0)) {
          s->found = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

HWND FilterDialog() {
  HWND d = FindThreadWindow(L"QuellixDialog", nullptr);
  wchar_t text[256] = {};
  if (d) GetWindowTextW(d, text, 256);
  return d && wcsstr(text, L"Quellix") ? d : nullptr;
}

// Everything sent to the dialog's thread so far has been handled (posted messages may wait).
void Settle(HWND dialog) {
  SendMessageW(dialog, WM_NULL, 0, 0);
  SendMessageW(dialog, WM_NULL, 0, 0);
}

void Key(HWND target, WPARAM key) {
  PostMessageW(target, WM_KEYDOWN, key, 1);
  PostMessageW(target, WM_KEYUP, key, 0xC0000001);
}

HWND FocusOfRunThread() {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(gRunThread, &info) ? info.hwndFocus : nullptr;
}

struct Fixture {
  HWND host = nullptr;
};

bool gEnabledUnderDialog = false;

LRESULT CALLBACK HostProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // Enabled again while the dialog still shows: activation then goes back to the host.
  if (m == WM_ENABLE && wp) gEnabledUnderDialog = FilterDialog() != nullptr;
  return DefWindowProcW(w, m, wp, lp);
}

// A host's main window, which the dialog's record names.
void SetUp(Fixture* f) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = HostProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TestHost";
  RegisterClassW(&wc);
  f->host = CreateWindowExW(0, L"TestHost", L"Host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                            nullptr, wc.hInstance, nullptr);
  SetUpFilterDialog(f->host);
}

// Opens the dialog on this thread while `act` plays the person on another; the dialog's result.
int16_t RunDialog(Fixture*, const std::function<void(HWND dialog)>& act) {
  bool opened = false;
  std::thread person([&] {
    HWND d = nullptr;
    opened = WaitFor([&] { return (d = FilterDialog()) != nullptr; });
    if (!opened) return;
    Settle(d);
    act(d);
  });
  const int16_t status = RunFilterDialog();
  person.join();
  CHECK(opened);
  return status;
}

void OwnerAndQuickGuide(Fixture* f) {
  gCase = "owner and quick guide";
  CHECK(IsWindowEnabled(f->host));
  bool ownerDisabledWhileOpen = false, ownerDisabledUnderGuide = false, ownerDisabledAfterGuide = false;
  HWND guideOwner = nullptr, dialogOwner = nullptr;
  SIZE guidePicture{};
  const int16_t status = RunDialog(f, [&](HWND d) {
    dialogOwner = GetWindow(d, GW_OWNER);
    ownerDisabledWhileOpen = !IsWindowEnabled(f->host);
    // The keyboard icon is a static that notifies: a click opens the guide in a loop of its own.
    HWND icon = GetDlgItem(d, 3939);
    PostMessageW(icon, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    PostMessageW(icon, WM_LBUTTONUP, 0, 0);
    HWND guide = nullptr;
    CHECK(WaitFor([&] { return (guide = FindThreadWindow(L"QuellixDialog", L"Quick Guide")) != nullptr; }));
    if (!guide) return;
    Settle(guide);
    guideOwner = GetWindow(guide, GW_OWNER);
    ownerDisabledUnderGuide = !IsWindowEnabled(f->host);
    // The guide's picture, as large as the picture itself.
    HWND picture = GetDlgItem(guide, 116);
    RECT r{};
    GetWindowRect(picture, &r);
    guidePicture = {r.right - r.left, r.bottom - r.top};
    CHECK(SendMessageW(picture, STM_GETIMAGE, IMAGE_BITMAP, 0) != 0);
    PostMessageW(GetDlgItem(guide, IDOK), BM_CLICK, 0, 0);
    CHECK(WaitFor([&] { return !IsWindow(guide); }));
    Settle(d);
    // The guide found the host disabled and leaves it so: the filter dialog is still up.
    ownerDisabledAfterGuide = !IsWindowEnabled(f->host);
    CHECK(IsWindowEnabled(d));
    Key(d, VK_ESCAPE);
  });
  CHECK(status == -128);
  CHECK(dialogOwner == f->host);
  CHECK(guideOwner == f->host);
  CHECK(ownerDisabledWhileOpen);
  CHECK(ownerDisabledUnderGuide);
  CHECK(ownerDisabledAfterGuide);
  CHECK(guidePicture.cx == 354 && guidePicture.cy == 657);
  CHECK(IsWindowEnabled(f->host));
  CHECK(gEnabledUnderDialog);
}

void CommonControls6AndCursor(Fixture* f) {
  gCase = "common controls 6 and the hand";
  bool ideal = false, handOverPreview = false, arrowOverButtons = false;
  const int16_t status = RunDialog(f, [&](HWND d) {
    // A message only the buttons of common controls 6 answer.
    SIZE size{};
    ideal = SendMessageW(GetDlgItem(d, IDOK), BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&size)) != 0 &&
            size.cx > 0;
    // The mouse over the preview, and then over the OK button: the hand, then the arrow. The
    // moves arrive as input, after the sent messages: the cursor itself says when.
    HCURSOR arrow = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    auto moveTo = [](HWND over, int x, int y) {
      POINT p{x, y};
      ClientToScreen(over, &p);
      SetCursorPos(p.x, p.y);
    };
    auto cursor = [] {
      CURSORINFO ci{};
      ci.cbSize = sizeof ci;
      GetCursorInfo(&ci);
      return ci.hCursor;
    };
    RECT preview;
    GetWindowRect(GetDlgItem(d, 3), &preview);
    MapWindowPoints(nullptr, d, reinterpret_cast<POINT*>(&preview), 2);
    moveTo(d, preview.left + 50, preview.top + 50);
    handOverPreview = WaitFor([&] { return cursor() != nullptr && cursor() != arrow; }, 10);
    moveTo(GetDlgItem(d, IDOK), 5, 5);
    arrowOverButtons = WaitFor([&] { return cursor() == arrow; }, 10);
    PostMessageW(d, WM_CLOSE, 0, 0);
  });
  CHECK(status == -128);
  CHECK(ideal);
  CHECK(handOverPreview);
  CHECK(arrowOverButtons);
}

// Enter presses the focused push button, else OK; Tab moves between the controls; Escape and
// the close box cancel.
void Keys(Fixture* f) {
  struct Case {
    const char* name;
    std::function<void(HWND)> act;
    int16_t expect;
  };
  const Case cases[] = {
      {"enter with the focus on no control", [](HWND d) { Key(d, VK_RETURN); }, 0},
      {"enter in the notch box", [](HWND d) { Key(GetDlgItem(d, 12), VK_RETURN); }, 0},
      {"enter on cancel", [](HWND d) { Key(GetDlgItem(d, 2), VK_RETURN); }, -128},
      {"tab twice, then enter",
       [](HWND d) {
         // From no control to the first and second controls that take the tab: OK, Cancel.
         Key(d, VK_TAB);
         Key(d, VK_TAB);
         // Posted keys are handled after sent messages: the focus itself says when.
         HWND cancel = GetDlgItem(d, 2);
         CHECK(WaitFor([&] { return FocusOfRunThread() == cancel; }, 10));
         Key(cancel, VK_RETURN);
       },
       -128},
      {"escape", [](HWND d) { Key(d, VK_ESCAPE); }, -128},
      {"close box", [](HWND d) { PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0); }, -128},
  };
  for (const Case& c : cases) {
    gCase = c.name;
    CHECK(RunDialog(f, c.act) == c.expect);
  }
}

}  // namespace

int main() {
  gRunThread = GetCurrentThreadId();
  Fixture f;
  SetUp(&f);
  OwnerAndQuickGuide(&f);
  CommonControls6AndCursor(&f);
  Keys(&f);
  TearDownFilterDialog();
  DestroyWindow(f.host);
  if (gFailures) std::fprintf(stderr, "%d check(s) failed\n", gFailures);
  return gFailures ? 1 : 0;
}
