// The pattern removal run over one image buffer.
#pragma once
#include <cstdint>

#include "buffers/buffer_store.h"
#include "host/params.h"

// Filters the buffer `image` (1, 2, 3 or 6 bytes per pixel) with the values in `filterParams`
// elements 0..2; shows the dialog unless `noDialog`. When the dialog is accepted the chosen
// values go into `record`'s three entries and the last-accepted fields of the preferences.
// 0, or -128 when nothing was changed (too large, cancelled, analysis failed), or -108.
int32_t RemovePatterns(BufferId image, LocalHandle filterParams, ParamRecord* record,
                       bool noDialog);
