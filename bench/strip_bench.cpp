// Thin strips against the square of the same transform side: the padding alone and whole runs
// through the direct call. A strip fills almost nothing of its 8192 x 8192 transform, so it
// must cost no more than the 7500 x 7500 image: each "strip / square" ratio at most 1.0.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_process.h"
#include "bench/ratio.h"
#include "buffers/buffer_store.h"
#include "module/direct_call.h"
#include "quellix/direct_api.h"
#include "removal/padding.h"
#include "removal/removal_timing.h"

namespace {

constexpr int kSide = 8192;

// A smooth channel with fine texture, loaded as the removal run loads one: the image in the
// corner, its last row repeated below it, zeros to its right; 16-bit samples are whole numbers,
// 8-bit ones multiples of 128.50197.
void Load(BufferId id, int w, int h, bool wholeNumbers) {
  auto* t = reinterpret_cast<float*>(BufferRecordOf(id).data);
  std::memset(t, 0, size_t(kSide) * kSide * 2 * sizeof(float));
  for (int y = 0; y < kSide; ++y) {
    const int row = y < h ? y : h - 1;
    float* line = t + size_t(y) * kSide * 2;
    for (int x = 0; x < w; ++x) {
      const float v =
          16384.0f + 8000.0f * std::sin(x * 0.01f + row * 0.02f) + float((x * 7 + row * 13) % 97);
      line[2 * x] = wholeNumbers ? std::floor(v) : std::floor(v / 128.50197f) * 128.50197f;
    }
  }
}

// Arguments: width, height, the channel depth the samples come from.
void BM_PadShape(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  ResetBufferStore();
  BufferId id = 0;
  if (CreateBuffer("FFTbuf", kSide, kSide, 8, &id) != 0) {
    state.SkipWithError("no memory for the transform buffer");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    Load(id, w, h, state.range(2) == 16);
    state.ResumeTiming();
    if (PadForTransform(id, kSide - w, kSide - h) != 0) state.SkipWithError("no memory");
    benchmark::ClobberMemory();
  }
  FlushBuffers();
}
BENCHMARK(BM_PadShape)
    ->Args({7500, 1, 8})
    ->Args({1, 7500, 16})
    ->Args({1, 7500, 8})
    ->Args({7500, 7500, 8})
    ->Args({7500, 7500, 16})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// A whole run at the defaults, with its time split into transforms, paddings and the rest.
// Arguments: width, height, pixel format code.
void BM_StripRun(benchmark::State& state) {
  UsePrivateTempFolder();
  const int w = int(state.range(0)), h = int(state.range(1)), format = int(state.range(2));
  const size_t samples = size_t(w) * size_t(h) * 3;  // three channels either way
  const bool sixteen = format == TLAPI_RGB16;
  std::vector<uint8_t> pixels(samples * (sixteen ? 2 : 1));
  TLAPI_Instance instance{};
  if (TLAPI_CreateInstance(&instance) != 0) {
    state.SkipWithError("no instance");
    return;
  }
  RemovalTimings sum{};
  for (auto _ : state) {
    state.PauseTiming();
    uint32_t noise = 2463534242u;
    for (size_t i = 0; i < samples; ++i) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      const double v = 0.5 + 0.3 * std::sin(double(i) * 0.004) + double(noise >> 26) / 640.0;
      if (sixteen) {
        const uint16_t s = uint16_t(v * 65535.0);
        std::memcpy(&pixels[2 * i], &s, sizeof s);
      } else {
        pixels[i] = uint8_t(v * 255.0);
      }
    }
    std::strcpy(instance.paramText,
                "<long>epsT,60\r\n<doub>NoRd,6.000000\r\n<doub>LFct,8.000000\r\n");
    TLAPI_Image image{w, h, format, {}, pixels.data()};
    state.ResumeTiming();
    if (ProcessImage(&instance, &image, nullptr, &sum) != 0) state.SkipWithError("the run failed");
  }
  TLAPI_FreeInstance(&instance);
  const double n = double(state.iterations());
  state.counters["transforms_s"] = sum.transformSeconds / n;
  state.counters["padding_s"] = sum.paddingSeconds / n;
  state.counters["rest_s"] = (sum.totalSeconds - sum.transformSeconds - sum.paddingSeconds) / n;
}
BENCHMARK(BM_StripRun)
    ->Args({7500, 1, TLAPI_RGB8})
    ->Args({1, 7500, TLAPI_RGB16})
    ->Args({7500, 7500, TLAPI_RGB8})
    ->Args({7500, 7500, TLAPI_RGB16})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

const bool registered =
    (AddComparison("padding 7500x1 (8-bit) / padding 7500x7500 (8-bit)",
                   "BM_PadShape/7500/1/8/iterations:3/real_time",
                   "BM_PadShape/7500/7500/8/iterations:3/real_time"),
     AddComparison("padding 1x7500 (16-bit) / padding 7500x7500 (16-bit)",
                   "BM_PadShape/1/7500/16/iterations:3/real_time",
                   "BM_PadShape/7500/7500/16/iterations:3/real_time"),
     AddComparison("padding 1x7500 (8-bit) / padding 7500x7500 (8-bit)",
                   "BM_PadShape/1/7500/8/iterations:3/real_time",
                   "BM_PadShape/7500/7500/8/iterations:3/real_time"),
     AddComparison("run 7500x1 RGB 8-bit / run 7500x7500 RGB 8-bit",
                   "BM_StripRun/7500/1/3/iterations:1/real_time",
                   "BM_StripRun/7500/7500/3/iterations:1/real_time"),
     AddComparison("run 1x7500 RGB 16-bit / run 7500x7500 RGB 16-bit",
                   "BM_StripRun/1/7500/6/iterations:1/real_time",
                   "BM_StripRun/7500/7500/6/iterations:1/real_time"),
     AddComparison("run 1x7500 RGB 16-bit / run 7500x7500 RGB 8-bit",
                   "BM_StripRun/1/7500/6/iterations:1/real_time",
                   "BM_StripRun/7500/7500/3/iterations:1/real_time"),
     true);

}  // namespace
