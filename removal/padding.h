// Fills the border of a transform buffer with a smooth surface that wraps round seamlessly.
#pragma once
#include <cstdint>

#include "buffers/buffer_store.h"

// The image channel sits in the real parts of the top-left (N - padX) x (N - padY) pixels of a
// square ComplexFP buffer of side N; everything else is replaced by a blurred continuation of the
// image that closes up across the buffer's edges. The image pixels keep their exact values and
// every imaginary part becomes 0. Returns 0 (also for a buffer or pads it cannot work on, which
// it leaves alone); -108 with the buffer as it was when its work memory cannot be had. The work
// is shared out over `threads` threads, with the same result for every count.
// With `canvas`, the float canvas of side N the work needs is kept in *canvas for the next call
// (made there when *canvas is 0 or of another size; the caller frees it): a run that pads
// channel after channel then faults its pages in once. Its old contents are never read.
// `sum`, when given, is SumOfRealParts of the buffer as it comes in, which is then not summed
// again.
int32_t PadForTransform(BufferId transformId, int32_t padX, int32_t padY, int32_t threads = 1,
                        BufferId* canvas = nullptr, const double* sum = nullptr);

// In-place separable Gaussian blur (weights exp(-d^2 / sigma^2), 2r + 1 taps with
// r = trunc(sigma + 0.999)) of a buffer of 4-byte floats, edge pixels repeated outwards.
// Returns 0; -108 with the buffer untouched when its work rows cannot be had.
int32_t BlurFloatBuffer(BufferId id, float sigma);

// Sum of a[i] * b[i], i < n, accumulated in single precision from i = 0 upwards.
float DotProductFloat(const float* a, const float* b, int32_t n);
// dst[i] += src[i] * factor for i < n, in single precision.
void AddScaledFloat(float* dst, const float* src, float factor, int32_t n);
