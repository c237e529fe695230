// Optional instrumentation of a removal run, for benchmarks and tests. Off unless a sink is set:
// the run then reads no clock.
#pragma once
#include <cstdint>

#include "buffers/buffer_store.h"

struct RemovalTimings {
  int32_t transformSize;    // side N of the square transform buffer of the last run
  int32_t transforms;       // 2-D transforms run
  int32_t paddings;         // PadForTransform calls
  double transformSeconds;  // wall time inside ForwardTransform2D / InverseTransform2D
  double paddingSeconds;    // wall time inside PadForTransform
  double totalSeconds;      // wall time of the whole RemovePatterns call
};

// Every following RemovePatterns call adds its figures to `sink` (null turns it off);
// transformSize is overwritten.
void SetRemovalTimingSink(RemovalTimings* sink);

// The side of the transform buffer for an image whose larger side is `side` (at most 7500).
int32_t TransformSizeFor(int32_t side);

// Called by every run with its finished "BigMASKgray8" and the enhanced spectrum it came
// from, before the filtering pass (null: nobody listens). For tests.
using RunMaskObserver = void (*)(BufferId mask, BufferId spectrum16);
void SetRunMaskObserver(RunMaskObserver observer);
