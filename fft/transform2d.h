// In-place two-dimensional transforms of square complex-float buffers, zero frequency
// at the centre, with progress and cancellation through the host during host runs.
#pragma once
#include <cstdint>

#include "buffers/buffer_store.h"

struct PicInfo;

// 0 done; -108 work memory unavailable (buffer untouched); -128 cancelled (buffer part-way).
int32_t ForwardTransform2D(BufferId id, bool reportProgress, bool highPrecision, PicInfo* run,
                           int32_t progressFrom, int32_t progressTo, int32_t progressScale);
int32_t InverseTransform2D(BufferId id, bool reportProgress, bool highPrecision, PicInfo* run,
                           int32_t progressFrom, int32_t progressTo, int32_t progressScale);

// Moves pixel (x, y) to ((x + w/2) mod w, (y + h/2) mod h) for a buffer of 8-byte pixels.
void SwapQuadrants(BufferId id);
// Transposes a square buffer of 8-byte pixels in place; the side is a multiple of 32.
// Returns 0 (the public transforms report progress around it).
int32_t TransposeBuffer(BufferId id);
