// The library's side: the table of the layer's functions, its only visible symbol.
#include <OpenImageIO/thread.h>

#include "file_layer.h"
#include "picture_text.h"

extern "C" __attribute__((visibility("default"))) const quellix::FileLayer* quellix_file_layer() {
  // OpenImageIO's pool starts its threads when first asked for; asked here, while the loader
  // holds the ending signals, they inherit that mask and leave the signals to the program.
  // Under a process limit a thread that cannot start throws: the pool then starts later, where
  // it is first used.
  try {
    OIIO::default_thread_pool();
  } catch (...) {
  }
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
                                        &quellix::RemoveTemporariesFromSignal};
  return &layer;
}
