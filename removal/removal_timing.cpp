/*
 * Runs a forward or inverse transform, counting and timing it when the context carries timings.
 */
#include "removal/removal_timing.h"

#include "fft/transform2d.h"

int32_t TimedTransform(const RunContext& context, bool forward, BufferId id, bool highPrecision,
                       int32_t from, int32_t to, int32_t scale, const ColumnBlockSink* sink,
                       const RowPrelude* prelude) {
  ScopedTimer timer(context.timings, &RemovalTimings::transformSeconds);
  // Counted before the transform runs, so one that fails or is stopped counts too.
  if (context.timings) ++context.timings->transforms;
  // `sink` reaches only the forward transform and `prelude` only the inverse; the other is
  // silently ignored.
  return forward ? ForwardTransform2DSeeingColumns(id, true, highPrecision, &context, from, to, scale, sink)
                 : InverseTransform2DAfterRows(id, true, highPrecision, &context, from, to, scale, prelude);
}
