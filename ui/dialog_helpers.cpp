/*
 * Gives the filter dialog its tooltips, the Quick Guide window, a colour chooser and a way to open
 * the help document. The guide's state is split: its window handle sits in gDialog.quickGuide, set
 * and cleared by QuickGuideProc, while its opening rectangle is kept here. The custom colours and
 * the help path are module-wide too and outlast a single dialog. UseDialogResources has to run
 * before a dialog is made from a template.
 */
#include "ui/dialog_helpers.h"

#include <cstdio>
#include <string>

#include "platform/plain_file.h"
#include "run/picinfo.h"
#include "resources/bitmaps.h"
#include "resources/dialog_templates.h"
#include "ui/dialog_state.h"

namespace {

WinRect gQuickGuideRect{};
uint32_t gCustomColours[16] = {};
std::string gHelpDocument;  // empty: the default, found when first asked for

struct Tip {
  int32_t id;
  const char* text;
};

constexpr const char* kProtectTip = "Protect important details in low frequencies from being removed.";
constexpr const char* kAcceptTip = "Select the amount of the pattern to be removed.";
constexpr const char* kNotchTip =
    "Refine notch filter radius to include adjacent frequencies that may include the pattern.";

constexpr Tip kTips[] = {
    {1, "Apply Changes"},
    {2, "Do not apply this filter"},
    {6, "Show/hide effects of this filter"},
    {29, kProtectTip},
    {30, kProtectTip},
    {31, kProtectTip},
    {101, "A smaller disk protects just the lowest frequencies from being removed."},
    {100, "A bigger disc protects more frequencies from being removed."},
    {7, kAcceptTip},
    {8, kAcceptTip},
    {9, kAcceptTip},
    {102, "Only allow the strongest repeating patterns to be removed."},
    {103, "Allow weaker repeating patterns to be removed until you eventually lose details."},
    {10, kNotchTip},
    {11, kNotchTip},
    {12, kNotchTip},
    {104, "Adjust the notch smaller to match just the peak frequencies, to minimize loss of "
          "important details."},
    {105, "Expand the notch to include adjacent frequencies that may be part of the pattern."},
    {25, "Set the highlight colors to Red=Remove, Blue=Protect"},
    {26, "Set the highlight colors to Blue=Remove, Red=Protect"},
    {27, "Change the highlight colors"},
    {16, "Representation of the frequency components of the image."},
    {555, "Restore filter to default settings"},
    {556, "Choose the values from the picture; afterwards this tip says what was found"},
    {16, "Click to toggle between Flat and 3D Power Spectrum views."},
    {35, "Consult the manual on Quellix..."},
    {3939, "Quick Guide"},
};

}  // namespace

WindowHandle HostWindow() {
  const FilterRecord* r = gPicInfo.filterrecord;
  const auto* platform = r ? static_cast<const PlatformData*>(r->platformData) : nullptr;
  return platform ? reinterpret_cast<WindowHandle>(platform->hwnd) : nullptr;
}

void UseDialogResources() {
  // The table is static because its address is handed over; a local one would be gone once this
  // returns.
  static const WindowResources resources{FindDialogTemplate, FindResourcePicture};
  SetWindowResources(&resources);
}

void CreateDialogTooltips(WindowHandle dialog) {
  TooltipHandle tips = CreateTooltipWindow(dialog);
  if (!tips) return;
  for (const Tip& t : kTips) {
    AddTool(tips, GetItem(dialog, t.id), t.text);
    SetMaxTipWidth(tips, 300);
  }
}

void ShowQuickGuide() {
  // A non-null handle means the nested loop of an earlier call is still running, so no second
  // guide is started. The position passed is the one recorded when the guide opened.
  if (gDialog.quickGuide) {
    BringToFrontAt(gDialog.quickGuide, gQuickGuideRect.left, gQuickGuideRect.top);
    return;
  }
  // The guide's owner is the host's window, so the filter dialog stays usable meanwhile.
  DialogBoxParam(kQuickGuideTemplate, HostWindow(), QuickGuideProc, 0);
}

intptr_t QuickGuideProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t) {
  if (message == kMsgInitDialog) {
    gDialog.quickGuide = window;
    gQuickGuideRect = WindowScreenRect(window);
    return 1;
  }
  if (message == kMsgCommand && (LowWord(wParam) == 1 || LowWord(wParam) == 2)) {
    // The handle is cleared before the dialog ends, so neither ShowQuickGuide nor the filter
    // dialog's Close reaches for a window that is going away.
    gDialog.quickGuide = nullptr;
    EndDialog(window, intptr_t(LowWord(wParam)));
    return 1;
  }
  return 0;
}

WindowHandle QuickGuideWindow() { return gDialog.quickGuide; }

// The bytes are packed as 0x00RRGGBB and taken out again by shifts, each cast keeping the low
// eight bits. For 255, 128, 0 the word is 0xFF8000; c >> 8 gives 0xFF80 and the cast leaves 0x80,
// which is 128. On cancel rgb stays as it was.
bool ChooseHighlightColour(uint8_t rgb[3]) {
  uint32_t c = (uint32_t(rgb[0]) << 16) | (uint32_t(rgb[1]) << 8) | rgb[2];
  if (!ChooseColour(&c, gCustomColours)) return false;
  rgb[0] = uint8_t(c >> 16);
  rgb[1] = uint8_t(c >> 8);
  rgb[2] = uint8_t(c);
  return true;
}

const uint32_t* CustomColours() { return gCustomColours; }

void InvalidateZoomLabel(WindowHandle dialog) {
  const WinRect r = ItemClientRect(dialog, 15);
  InvalidateRect(dialog, &r, false);
}

std::string DefaultHelpDocument() {
  const std::string folder = ModuleFolder();
  const std::string installed = folder + kInstalledManual;
  const std::string built = folder + kBuiltManual;
  // Through the platform's file calls: the module's folder is UTF-8, which Windows' C
  // library would read in the ANSI code page.
  for (const std::string* p : {&installed, &built})
    if (InputFile f; f.Open(p->c_str(), true)) return *p;
  return installed;
}

// Null and an empty path both leave the string empty, which makes the next HelpDocumentPath call
// search again.
void SetHelpDocumentPath(const char* path) { gHelpDocument = path ? path : ""; }
const char* HelpDocumentPath() {
  // The result is stored, so later calls skip the search. The returned pointer refers to the
  // shared string and holds only until SetHelpDocumentPath changes it.
  if (gHelpDocument.empty()) gHelpDocument = DefaultHelpDocument();
  return gHelpDocument.c_str();
}

void OpenHelpDocument() {
  char program[256];
  const char* document = HelpDocumentPath();
  if (!FindDocumentProgram(document, program, sizeof program)) return;
  char parameters[1400];
  // The document is quoted so that a path with spaces stays one argument.
  std::snprintf(parameters, sizeof parameters, "/A \"page=%d\" \"%s\"", kHelpPage, document);
  RunDocumentProgram(program, parameters);
}
