// The run description: one process-wide record of the run in progress.
#pragma once
#include <cstdint>

#include "buffers/buffer_store.h"
#include "quellix/host_api.h"

struct PicInfo {
  int32_t width;          // pixels per row of the region being filtered
  int32_t height;         // rows of the region
  int32_t channels;       // colour channels per pixel
  int32_t extrachannels;  // planes after the colour channels (alpha and the like)
  int32_t channelbytes;   // bytes per sample: 1, 2 or 4 (0 for one-bit images)
  BufferId imagebuffer;   // "main": the colour channels of the region
  BufferId alphabuffer;   // "alpha": the extra planes, 0 when there are none
  alignas(4) uint8_t prefs[4096];  // preferences block, kept while the module is loaded
  char* prefstrings[48];  // preference texts, null when not loaded
  bool hostrun;           // true in a host run: progress and abort callbacks are live
  FilterRecord* filterrecord;  // the host's record, or a local one during a direct call
};

// All zero when the module is loaded.
extern PicInfo gPicInfo;
