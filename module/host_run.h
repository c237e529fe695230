// The host run: entry point, run sequence and the document mode table.
#pragma once
#include <cstdint>

#include "quellix/host_api.h"

struct ImageModeInfo {
  int32_t channels;  // colour channels; 0 for a mode outside the table
  int32_t bits;      // bits per sample; 0 for a mode outside the table
};

// The table's row for the host's mode. `planes` fills the multichannel and duotone rows,
// `depth` 32 turns grayscale into 32-bit grayscale.
ImageModeInfo LookupImageMode(int16_t imageMode, int32_t depth, int16_t planes);

// One invocation's work on the host's record kept by PluginMain.
OSErr _MainGlueProcess();

// Empties the host's requested rectangles so that it delivers nothing more.
void ClearHostRects();

extern "C" __attribute__((visibility("default"))) void PluginMain(int16_t selector,
                                                                  FilterRecord* record,
                                                                  intptr_t* data, int16_t* result);
