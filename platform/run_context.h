// What one run hands down to the steps it calls: how many threads they may use, where their
// progress goes and who may stop them, and what they measure. Passed as an argument, as a
// thread count or a region is, so that no step reads a run's options from a global.
#pragma once
#include <cstdint>

// Where one piece of work sits on its run's progress scale: step `done` of `steps` of the
// stretch [from, to) of a scale of `scale` units, as the caller that placed it reckons them.
struct ProgressPoint {
  int32_t from;
  int32_t to;
  int32_t scale;
  int64_t done;
  int64_t steps;
};

// Receives a run's progress; its answer true asks the work to stop.
struct ProgressSink {
  bool (*poll)(void* context, const ProgressPoint& at);
  void* context;
};

// Optional instrumentation of a removal run, for benchmarks and tests. Without it the run
// reads no clock.
struct RemovalTimings {
  int32_t transformSize;    // side N of the square transform buffer of the last run
  int32_t transforms;       // 2-D transforms run
  int32_t paddings;         // PadForTransform calls
  double transformSeconds;  // wall time inside ForwardTransform2D / InverseTransform2D
  double paddingSeconds;    // wall time inside PadForTransform
  double totalSeconds;      // wall time of the whole RemovePatterns call
  // Parts of the rest, for the phase breakdown of a run.
  double startSeconds;      // the run's buffers taken
  double loadSeconds;       // channels loaded into the transform buffer
  double spectrumSeconds;   // log spectrum, its 8-bit copy and the peak enhancement
  double maskSeconds;       // the notch mask built and enlarged
  double writeBackSeconds;  // filtered channels written back as levels
};

struct RunContext {
  int32_t threads = 1;                    // 1: the caller's thread only
  const ProgressSink* progress = nullptr;  // null: nobody follows the run, nobody stops it
  RemovalTimings* timings = nullptr;       // null: nothing is measured
};
