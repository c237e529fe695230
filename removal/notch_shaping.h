// Turns the single marked pixels of a one-byte notch mask into round, soft-edged notches.
#pragma once
#include <cstdint>

#include "buffers/buffer_store.h"

// Grows every 255 pixel of the mask into a disc of about `notchRadius` pixels, measured on a
// chamfer distance map ("EDM-Erode") smoothed by a 5 x 5 average; the mask ends up 0 or 255.
// Returns 0, or -108 with the mask unchanged when its work memory cannot be had.
int32_t DilateByDistance(BufferId maskId, float notchRadius);

// Gaussian blur of σ = 3 (21 taps, edges repeated outwards) of the mask in place, truncated to
// bytes, its rows shared out over `threads` with the same bytes for every count. Returns 0,
// or -108 with the mask unchanged when its work rows cannot be had.
int32_t SoftenMask(BufferId maskId, int32_t threads = 1);

// Tests: true keeps the notch shaping on the kernels every x86-64 processor has (the blur's
// switch, UseBaselineBlurKernels, which the padding shares).
void UseBaselineMaskKernels(bool baselineOnly);
