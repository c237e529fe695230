/*
 * Passes each message to the installed sink, or to stderr while none is set.
 */
#include "platform/message_box.h"

#include <cstdio>

namespace {
// Constructed on first use, so it is ready even during static initialisation.
MessageBoxSink& Sink() {
  static MessageBoxSink sink;
  return sink;
}
}  // namespace

void ShowMessageBox(const char* caption, const char* text) {
  if (Sink()) {
    Sink()(caption ? caption : "", text ? text : "");
    return;
  }
  std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
}

void SetMessageBoxSink(MessageBoxSink sink) { Sink() = std::move(sink); }
