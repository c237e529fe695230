#include "removal/removal_run.h"

#include "platform/memory.h"
#include "run/size_limit.h"

int32_t TransformSizeFor(int32_t side) {
  if (side <= 774) return 1024;
  if (side <= 1748) return 2048;
  if (side <= 3700) return 4096;
  if (side <= 7500) return 8192;
  return 16384;  // up to 16000: the padding keeps at least 384 pixels on each axis
}

uint64_t RunMemoryBytes(int64_t width, int64_t height, int32_t bytesPerPixel, bool bound, int32_t threads) {
  if (width < 1 || height < 1 || width > kLargestSideLimit || height > kLargestSideLimit) return UINT64_MAX;
  const uint64_t n = uint64_t(TransformSizeFor(int32_t(width > height ? width : height)));
  const uint64_t w = uint64_t(width), h = uint64_t(height);
  const uint64_t sampleBytes = (bytesPerPixel == 2 || bytesPerPixel == 6) ? 2 : 1;
  const uint64_t channels = (bytesPerPixel == 3 || bytesPerPixel == 6) ? 3 : 1;
  // "PSPEC", "PSPECgray16", "PSPECgray8" and the 512 x 512 mask.
  constexpr uint64_t kSpectra = 512 * 512 * (8 + 2 + 1 + 1);
  const uint64_t stash = bound && channels == 3 ? w * h * 2 * sampleBytes : 0;
  // A worker's image row, and its larger share of the transform's column lines and kernel
  // lines (about 320 N) or the padding blur's ring of rows (at most 41 rows of N floats).
  const uint64_t perThread = w * uint64_t(bytesPerPixel) + 320 * (n + 64);
  const uint64_t workers = uint64_t(threads < 1 ? 1 : threads);
  return 8 * n * n + 4 * n * n + n * n + kSpectra + stash + workers * perThread;
}

void RemovalRun::Release() {
  FreeBuffer(amplitudes);
  FreeBuffer(spectrum8);
  FreeBuffer(spectrum16);
  FreeBuffer(mask);
  FreeBuffer(stash);
  FreeBuffer(work);
  FreeBuffer(canvas);
  amplitudes = spectrum8 = spectrum16 = mask = stash = work = canvas = 0;
  for (int32_t t = 0; t < kMaxThreads; ++t) {
    ReleaseBlock(outRow[t]);
    outRow[t] = nullptr;
  }
}
