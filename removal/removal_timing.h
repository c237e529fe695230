// A run's optional timings: each step adds its wall time to the run's record, and without one
// reads no clock.
#pragma once
#include <chrono>
#include <cstdint>

#include "buffers/buffer_store.h"
#include "platform/run_context.h"

class ScopedTimer {
 public:
  ScopedTimer(RemovalTimings* timings, double RemovalTimings::*field)
      : seconds_(timings ? &(timings->*field) : nullptr) {
    if (seconds_) start_ = Clock::now();
  }
  ~ScopedTimer() {
    if (seconds_) *seconds_ += std::chrono::duration<double>(Clock::now() - start_).count();
  }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

 private:
  using Clock = std::chrono::steady_clock;
  double* seconds_;
  Clock::time_point start_{};
};

struct ColumnBlockSink;
struct RowPrelude;

// A forward or inverse transform of the run's buffer `id` with the run's threads and progress
// sink, at the stretch [from, to) of `scale`, counted and timed in the run's timings.
int32_t TimedTransform(const RunContext& context, bool forward, BufferId id, bool highPrecision,
                       int32_t from, int32_t to, int32_t scale, const ColumnBlockSink* sink = nullptr,
                       const RowPrelude* prelude = nullptr);
