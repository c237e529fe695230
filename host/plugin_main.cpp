// The host's entry point.
#include <cstdint>

#include "quellix/host_api.h"

namespace {
FilterRecord* gHostRecord = nullptr;
int16_t* gHostResult = nullptr;

void SetRect16(HostRect16& r) { r = HostRect16{0, 0, 0, 0}; }
void SetRect32(HostRect32& r) { r = HostRect32{0, 0, 0, 0}; }

bool Uses32BitCoordinates(const FilterRecord* fr) {
  return fr->bigDocumentData && fr->bigDocumentData->PluginUsing32BitCoordinates;
}
}  // namespace

// Empties the requested rectangles so that the host delivers nothing more.
void ClearHostRects() {
  FilterRecord* fr = gHostRecord;
  if (!fr) return;
  if (Uses32BitCoordinates(fr)) {
    SetRect32(fr->bigDocumentData->inRect32);
    SetRect32(fr->bigDocumentData->outRect32);
    SetRect32(fr->bigDocumentData->maskRect32);
  } else {
    SetRect16(fr->inRect);
    SetRect16(fr->outRect);
    SetRect16(fr->maskRect);
  }
}

extern "C" __attribute__((visibility("default"))) void PluginMain(int16_t selector,
                                                                  FilterRecord* record,
                                                                  intptr_t* /*data*/,
                                                                  int16_t* result) {
  gHostRecord = record;
  gHostResult = result;
  if (!record) return;
  if (selector != filterSelectorAbout && record->bigDocumentData)
    record->bigDocumentData->PluginUsing32BitCoordinates = 1;
  switch (selector) {
    case filterSelectorStart:
      // The run sequence arrives with the host side; until then a start does nothing
      // and says so, rather than pretending the image was filtered.
      if (gHostResult) *gHostResult = -128;
      break;
    case filterSelectorContinue:
      ClearHostRects();
      break;
    default:
      break;
  }
}
