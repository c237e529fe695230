/*
 * Turns a run's progress points into calls of the host's progress and abort callbacks, and builds
 * the context that carries such a sink into a run.
 */
#include "module/host_progress.h"

#include <cstdint>

#include "platform/thread_pool.h"

namespace {

bool PollHost(void* context, const ProgressPoint& at) {
  PicInfo* run = static_cast<PicInfo*>(context);
  if (run == nullptr || !run->hostrun) return false;
  FilterRecord* record = run->filterrecord;
  if (record == nullptr) return false;
  // 64-bit intermediates: the same truncating quotient wherever 32 bits would not overflow.
  const int64_t a = at.from, b = at.to, S = at.scale;
  // With scale 1, from 0, to 1 and step 1 of 2 this is 100 + 4 * 50 = 300, half of the total of
  // 600.
  const int64_t done = 100 * S + 4 * (100 * a + (100 * (b - a) * at.done) / at.steps);
  if (record->progressProc) record->progressProc(int32_t(done), int32_t(600 * S));
  if (!run->hostrun) return false;
  return record->abortProc != nullptr && record->abortProc() != 0;
}

}  // namespace

ProgressSink HostProgressSink(PicInfo* run) { return ProgressSink{PollHost, run}; }

RunContext EntryRunContext(const ProgressSink* sink) {
  RunContext context;
  context.threads = ResolveRequestedThreads();
  context.progress = sink;
  return context;
}
