#include "display.h"

#include <cstdlib>
#include <string>

namespace quellix {

namespace {

const char* Set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

}  // namespace

Display FindDisplay() {
  // Every other platform (xcb, wayland, linuxfb, ...) counts only with a window system named
  // below: linuxfb without a framebuffer ends the process inside Qt.
  if (const char* qpa = Set("QT_QPA_PLATFORM")) {
    const std::string p(qpa);
    const std::string platform = p.substr(0, p.find(':'));
    if (platform == "offscreen" || platform == "minimal") return Display::Offscreen;
  }
  if (Set("WAYLAND_DISPLAY")) return Display::Wayland;
  if (Set("DISPLAY")) return Display::X11;
  return Display::None;
}

}  // namespace quellix
