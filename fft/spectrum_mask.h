// Attenuates every coefficient of a spectrum by the weight of a mask pixel.
#pragma once
#include <cstdint>

#include "buffers/buffer_store.h"

// Mask formats 1, 2, 3, 4, 6 bytes per pixel; 0 keeps a frequency, the format's largest value
// removes it. Returns 0, -50 for a size or format mismatch (nothing changed), -108 when the
// work lines cannot be allocated (nothing changed). An 8-bit mask's rows are shared out over
// `threads` threads.
int32_t ApplySpectrumMask(BufferId spectrumId, BufferId maskId, int32_t threads = 1);

// One row of an 8-bit mask applied in place to `width` coefficients, exactly as
// ApplySpectrumMask scales them.
void ApplyByteMaskRow(float* coefficients, const uint8_t* mask, uint32_t width);
