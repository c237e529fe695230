#include "removal/removal_run.h"

#include "platform/memory.h"

int32_t TransformSizeFor(int32_t side) {
  if (side <= 774) return 1024;
  if (side <= 1748) return 2048;
  if (side <= 3700) return 4096;
  return 8192;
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
