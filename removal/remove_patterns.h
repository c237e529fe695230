// The pattern removal run over one image buffer.
#pragma once
#include <cstdint>

#include "buffers/buffer_store.h"
#include "host/params.h"

// Filters the buffer `image` (1, 2, 3 or 6 bytes per pixel) with the values in `filterParams`
// elements 0..2; shows the dialog unless `noDialog`. When the dialog is accepted the chosen
// values go into `record`'s three entries and the last-accepted fields of the preferences.
// 0 when the image is filtered. -128 when it is larger than 7500 pixels on a side, the dialog
// is cancelled or the host asks to abort a transform; -108 when any step lacks memory. On any
// failure a bound image (the caller's own pixels) is left as it was; so is every image when the
// failure comes before the filtering pass. An image of the store's own with three channels may
// hold filtered channels after a failure in that pass: its owner does not hand it back then.
int32_t RemovePatterns(BufferId image, LocalHandle filterParams, ParamRecord* record,
                       bool noDialog);
