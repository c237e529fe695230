// Whether a dialog can be shown. Qt ends the process when the platform it is given has no
// screen, so a program asks for the dialog only where one of these holds.
#pragma once

namespace quellix {

enum class Display {
  None,
  Offscreen,  // QT_QPA_PLATFORM offscreen or minimal: Qt draws without a window system
  Wayland,    // WAYLAND_DISPLAY
  X11,        // DISPLAY (set; whether the server answers is not asked)
};

Display FindDisplay();

inline bool DisplayAvailable() { return FindDisplay() != Display::None; }

// What --dialog says without one.
inline constexpr const char* kNoDisplayMessage =
    "--dialog needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set (and QT_QPA_PLATFORM is not offscreen "
    "or minimal)";

}  // namespace quellix
