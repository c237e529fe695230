// The library's side: the table of the layer's functions, its only visible symbol.
#include "file_layer.h"
#include "picture_text.h"

// Gives the loader, which finds it by its unmangled name through dlsym, a constant table whose
// pointers lead the program's forwarding functions to this library's own definitions.
extern "C" __attribute__((visibility("default"))) const quellix::FileLayer* quellix_file_layer() {
  // Filled by position, so the order must follow FileLayer's members; a pointer left off the end
  // would be null, and the size check would still pass.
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
  // Stays valid after the return because the table is static; the loader keeps this pointer and
  // never closes the library.
  return &layer;
}
