// Finds the peaks that a repeating pattern leaves in the power spectrum and turns them into
// a notch mask (one byte per pixel: 0 keeps a frequency, 255 removes it).
#pragma once
#include <cstdint>

#include "buffers/buffer_store.h"

// The detection threshold on the spectrum's 8-bit scale for a pattern frequency acceptance in
// percent: 255 at 0 (nothing is removed), 127.5 at 100.
constexpr float AcceptanceThreshold(float acceptance) { return 255.0f - 1.275f * acceptance; }

// 7 x 7 weights, row by row: the centre cross against the four corner blocks. Flat or sloping
// neighbourhoods cancel; isolated peaks stand out above the neutral level.
extern const float peakKernel[49];

// Replaces every pixel of a 1, 2, 3 or 6 bytes-per-pixel buffer by offset + the 7 x 7 weighted
// sum with `kernel` (49 weights row by row), clamped to the format's range; the offset is the
// mid level of the 8-bit scale in the buffer's own units (128, or 16448.252 for 16 bits), so a
// smooth 16-bit neighbourhood reads 16448. In place; edges repeat outwards. Returns 0 (also for
// a format that is none of the four, left untouched); -108 with the buffer untouched when its
// work rows cannot be had.
// Rows are shared out over `threads` threads, with the same samples for every count.
int32_t EnhanceSpectrumPeaks(BufferId id, const float* kernel, int32_t threads = 1);

// Marks the pixels of the 512 x 512 enhanced 16-bit spectrum above threshold x 128.50197 outside
// the protected disc of radius 256 / lowFrequencyProtection round (256, 256), mirrors the marks
// through the centre, grows them into notches of `notchRadius`, clears the disc, softens the
// edges and keeps the zero frequency, all into the 512 x 512 one-byte mask `maskId`.
// Returns 0; -108 when its work rows cannot be had (mask unchanged); otherwise the first failure
// of the notch shaping, which leaves the mask at the stage reached.
// The softening is shared out over `threads` threads, with the same bytes for every count.
int32_t DetectPatternPeaks(BufferId spectrumId, float threshold, float lowFrequencyProtection,
                           float notchRadius, BufferId maskId, int32_t threads = 1);

// Runs DetectPatternPeaks into `smallMaskId` (0: a 512 x 512 "Temp Mask" of its own, made and
// freed here) with the protection limited to 127.9, then enlarges the small mask bilinearly into
// the square `largeMaskId` whose side is a multiple of 512 (0: no enlargement; 512 or less: a
// plain copy cut to size). Returns 0, or -108 when memory is short: its own mask cannot be
// created (nothing done), the detection fails (the small mask holds the stage reached, the large
// one is not written) or the enlargement's rows cannot be had (the large mask keeps what it held).
// The enlargement is shared out over `threads` threads.
int32_t BuildNotchMask(BufferId spectrumId, float threshold, float lowFrequencyProtection,
                       float notchRadius, BufferId smallMaskId, BufferId largeMaskId,
                       int32_t threads = 1);

// The first step of BuildNotchMask: DetectPatternPeaks into the 512 x 512 `smallMaskId` with
// the protection limited to 127.9.
int32_t DetectNotchMask(BufferId spectrumId, float threshold, float lowFrequencyProtection,
                        float notchRadius, BufferId smallMaskId, int32_t threads = 1);

// DetectNotchMask in its two parts, for a caller that has the first done on one thread beside
// other work and the second on them all: the marks grown into hard-edged notches with the
// disc cleared, then the edges softened and the zero frequency kept. Each returns 0 or the
// failure DetectNotchMask would return at that stage.
int32_t DetectHardNotches(BufferId spectrumId, float threshold, float lowFrequencyProtection,
                          float notchRadius, BufferId smallMaskId);
int32_t SoftenNotches(BufferId smallMaskId, int32_t threads);

// The enlargement step of BuildNotchMask: the 512 x 512 mask `smallMaskId` interpolated
// bilinearly into the square `largeMaskId` of side L (factor f = L / 512, at least 1; the last
// row and column repeat outwards), truncated to bytes. A large id of 0 receives nothing.
// Returns 0, or -108 with the large mask as it was when its rows cannot be had. The rows are
// shared out over `threads` threads.
int32_t EnlargeNotchMask(BufferId smallMaskId, BufferId largeMaskId, int32_t threads = 1);
