// The library's side: the table of the layer's functions, its only visible symbol.
#include <OpenImageIO/thread.h>

#include "file_layer.h"
#include "picture_text.h"

namespace {

// OpenImageIO's pool starts its threads when first asked for. The loader asks here, with the
// ending signals held, before the first image is read or written (and so in each -j worker,
// not in the parent that forks them: a pool does not survive a fork), so that its threads
// inherit that mask and leave the signals to the program's main thread. Under a process limit
// a thread that cannot start throws: the pool then starts later, where it is first used.
void StartThreads() {
  try {
    OIIO::default_thread_pool();
  } catch (...) {
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const quellix::FileLayer* quellix_file_layer() {
  static const quellix::FileLayer layer{sizeof(quellix::FileLayer),
                                        &quellix::LoadDocument,
                                        &quellix::SaveDocument,
                                        &quellix::LoadMask,
                                        &quellix::KnownOutputFormat,
                                        &quellix::ExtensionForFormat,
                                        &quellix::LoadDocumentPages,
                                        &quellix::SaveDocumentPages,
                                        &quellix::OutputHoldsPages,
                                        &quellix::DrawText,
                                        &quellix::SetReplacementGate,
                                        &quellix::RemoveTemporariesFromSignal,
                                        &StartThreads};
  return &layer;
}
