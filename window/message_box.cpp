#include "window/message_box.h"

#include <cstdio>

#include "window/window.h"
#include "window/window_backend.h"

namespace {
MessageBoxSink& Sink() {
  static MessageBoxSink sink;
  return sink;
}
}  // namespace

void ShowMessageBox(const char* caption, const char* text) {
  if (!caption) caption = "";
  if (!text) text = "";
  if (Sink()) {
    Sink()(caption, text);
    return;
  }
  // A window only when someone is there to close it; batch runs must never block.
  if (PersonCanAnswer()) {
    if (const WindowBackend* b = ActiveWindowBackend()) {
      b->messageBox(caption, text);
      return;
    }
  }
  std::fprintf(stderr, "%s: %s\n", caption, text);
}

void SetMessageBoxSink(MessageBoxSink sink) { Sink() = std::move(sink); }
