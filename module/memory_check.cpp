#include "module/memory_check.h"

#include <cstdio>

#include "platform/memory_ceiling.h"
#include "platform/status.h"
#include "removal/removal_run.h"
#include "run/size_limit.h"
#include "window/message_box.h"

int32_t RefuseRunBeyondMemory(int64_t width, int64_t height, int32_t bytesPerPixel, uint64_t imageBytes,
                              bool bound, int64_t hostSpace) {
  // One worker's share: a run whose other workers cannot have their scratch goes on without
  // them, with the same bytes, so only a run that cannot be made on one thread is refused.
  const uint64_t run = RunMemoryBytes(width, height, bytesPerPixel, bound, 1);
  const uint64_t need = run > UINT64_MAX - imageBytes ? UINT64_MAX : run + imageBytes;
  uint64_t may = MemoryTheProcessMayAdd();
  if (hostSpace > 0 && uint64_t(hostSpace) < may) may = uint64_t(hostSpace);
  if (need <= may) return 0;
  constexpr uint64_t kMiB = uint64_t(1) << 20;
  char text[256];
  std::snprintf(text, sizeof text,
                "Quellix needs about %llu MB of memory for this image or selection,\n"
                " but it may have only %llu MB.\n Try using either a smaller image or a selection.",
                static_cast<unsigned long long>((need + kMiB - 1) / kMiB),
                static_cast<unsigned long long>(may / kMiB));
  ShowMessageBox(kTooLargeCaption, text);
  return kStatusNoMemory;
}
