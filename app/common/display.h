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

// A display a person can answer a dialog on: offscreen and minimal draw where nobody sees, so
// a dialog there would wait for ever.
inline bool DisplayAvailable() {
  const Display d = FindDisplay();
  return d == Display::Wayland || d == Display::X11;
}

// What --dialog says without one.
inline constexpr const char* kNoDisplayMessage =
    "--dialog needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set, or QT_QPA_PLATFORM names a platform "
    "nobody sees (offscreen, minimal)";

}  // namespace quellix
