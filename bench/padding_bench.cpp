// The padding of one channel at the largest size, against one 2-D transform of the same buffer:
// a run pads six times (two passes of three channels) and transforms nine times.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "bench/ratio.h"
#include "buffers/buffer_store.h"
#include "fft/transform2d.h"
#include "platform/thread_pool.h"
#include "quellix/quellix_threads.h"
#include "removal/padding.h"

namespace {

constexpr int kSide = 8192;
constexpr int kImage = 7500;

// Loads a smooth test channel the way the removal run does: last row repeated, zeros right.
// 16-bit channels load whole numbers, 8-bit ones multiples of 128.50197.
void Load(BufferId id, bool wholeNumbers) {
  auto* t = reinterpret_cast<float*>(BufferRecordOf(id).data);
  for (int y = 0; y < kSide; ++y) {
    const int row = y < kImage ? y : kImage - 1;
    float* line = t + size_t(y) * kSide * 2;
    for (int x = 0; x < kSide; ++x) {
      const float v = 16384.0f + 8000.0f * std::sin(x * 0.01f + row * 0.02f);
      line[2 * x] = x >= kImage    ? 0.0f
                    : wholeNumbers ? std::floor(v)
                                   : std::floor(v / 128.50197f) * 128.50197f;
      line[2 * x + 1] = 0.0f;
    }
  }
}

void PadOnThreads(benchmark::State& state, int32_t threads) {
  ResetBufferStore();
  BufferId id = 0;
  if (CreateBuffer("FFTbuf", kSide, kSide, 8, &id) != 0) {
    state.SkipWithError("no memory for the transform buffer");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    Load(id, state.range(0) == 16);
    state.ResumeTiming();
    if (PadForTransform(id, kSide - kImage, kSide - kImage, threads) != 0)
      state.SkipWithError("no memory for the padding");
    benchmark::ClobberMemory();
  }
  FlushBuffers();
}

void BM_PadForTransform7500(benchmark::State& state) { PadOnThreads(state, 1); }
// The same on one thread per core (the count a run asking for all cores would use).
void BM_PadForTransform7500AllCores(benchmark::State& state) {
  QuellixSetThreads(0);
  const int32_t cores = ResolveRequestedThreads();
  QuellixSetThreads(1);
  PadOnThreads(state, cores);
}
// Argument: the channel depth the samples come from.
BENCHMARK(BM_PadForTransform7500)
    ->Arg(8)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_PadForTransform7500AllCores)
    ->Arg(8)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_Transform2DLowPrecision8192(benchmark::State& state) {
  ResetBufferStore();
  BufferId id = 0;
  if (CreateBuffer("FFTbuf", kSide, kSide, 8, &id) != 0) {
    state.SkipWithError("no memory for the transform buffer");
    return;
  }
  Load(id, false);
  for (auto _ : state) {
    ForwardTransform2D(id, false, false, nullptr, 0, 1, 1);
    benchmark::ClobberMemory();
  }
  FlushBuffers();
}
BENCHMARK(BM_Transform2DLowPrecision8192)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// A run's six paddings must not outlast its nine transforms: each ratio must stay below 1.5.
const bool registered =
    (AddComparison("padding (8-bit samples) / low-precision 2-D transform at 8192",
                   "BM_PadForTransform7500/8/iterations:3/real_time",
                   "BM_Transform2DLowPrecision8192/iterations:3/real_time"),
     AddComparison("padding (16-bit samples) / low-precision 2-D transform at 8192",
                   "BM_PadForTransform7500/16/iterations:3/real_time",
                   "BM_Transform2DLowPrecision8192/iterations:3/real_time"),
     AddComparison("padding (8-bit samples) all-cores/one-thread",
                   "BM_PadForTransform7500AllCores/8/iterations:3/real_time",
                   "BM_PadForTransform7500/8/iterations:3/real_time"),
     true);

}  // namespace
