// The notch mask applied to a transformed channel on its way back.
#pragma once
#include <cstdint>

#include "platform/run_context.h"
#include "removal/removal_run.h"

// Masks the transformed channel c in "FFTbuf" with "BigMASKgray8" and transforms it back, as
// the c-th inverse transform of the run's progress scale. 0, or the transform's status.
int32_t MaskAndInvert(RemovalRun& run, int32_t c, const RunContext& context);
