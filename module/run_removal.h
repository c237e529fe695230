// An entry point's removal run: the analysis pass, the dialog when asked for, the notch mask and
// the filtering pass.
#pragma once
#include <cstdint>

#include "buffers/buffer_store.h"
#include "platform/run_context.h"
#include "run/params.h"

// Filters the buffer `image` with the values in `filterParams` elements 0..2, after the dialog
// unless `noDialog`: when it is accepted the chosen values go into `record`'s three entries and
// the last-accepted fields of the preferences. RemovePatterns' statuses, and -128 when the
// dialog is cancelled or cannot be made.
int32_t RunRemoval(BufferId image, LocalHandle filterParams, ParamRecord* record, bool noDialog,
                   const RunContext& context);
