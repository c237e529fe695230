// The memory check of the entry points: a run is refused before it starts when the process
// could not hold it, instead of failing part-way.
#pragma once
#include <cstdint>

// 0 when a run over a `width` x `height` image of `bytesPerPixel`, with `imageBytes` of copies
// the entry point makes of the image, fits in what the process may still take and within
// `hostSpace` (the host's memory for the filter; 0 for none given). Otherwise it says so in a
// message box and returns -108. `bound`: the run works in the caller's own pixels.
int32_t RefuseRunBeyondMemory(int64_t width, int64_t height, int32_t bytesPerPixel, uint64_t imageBytes,
                              bool bound, int64_t hostSpace);
