// Small window pieces around the filter dialog: tooltips, the Quick Guide, the colour
// chooser behind "Other...", the zoom label and the help document.
#pragma once
#include <cstdint>
#include <string>

#include "window/window.h"

// Hands the window layer the dialogs' templates and pictures (resources/); every dialog of the
// module is made from them.
void UseDialogResources();

// The host's window (platformData's first field), owner of the module's dialogs; null for none.
WindowHandle HostWindow();

// Creates the dialog's tooltip window and registers a tip for each control.
void CreateDialogTooltips(WindowHandle dialog);
// Opens the Quick Guide (a nested modal loop), or brings the open one back to the front.
void ShowQuickGuide();
intptr_t QuickGuideProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// The open guide, or null.
WindowHandle QuickGuideWindow();

// The colour chooser from `rgb` (red, green, blue); true with the chosen colour when accepted.
// Its 16 custom colours are kept while the module is loaded.
bool ChooseHighlightColour(uint8_t rgb[3]);
const uint32_t* CustomColours();  // 16 entries, 0x00RRGGBB

// Invalidates the zoom label (item 15), without erasing.
void InvalidateZoomLabel(WindowHandle dialog);

// The help document the help icon opens (at page 65, for a viewer that takes one): the manual
// installed beside the module (module in P/lib/quellix/, manual in
// P/share/doc/quellix/manual.html), else the build tree's copy (docs/manual.html beside the
// module), else the installed place, which then does not exist and opens nothing.
constexpr const char* kInstalledManual = "../../share/doc/quellix/manual.html";
constexpr const char* kBuiltManual = "docs/manual.html";
constexpr int32_t kHelpPage = 65;
void SetHelpDocumentPath(const char* path);  // null restores the default
const char* HelpDocumentPath();
std::string DefaultHelpDocument();
// Opens the help document with its associated program; nothing when there is none.
void OpenHelpDocument();
