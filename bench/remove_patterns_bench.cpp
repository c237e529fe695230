// Whole removal runs through the direct-call interface: 8-bit RGB, default parameters.
// Counters split the wall time into the 2-D transforms, the paddings, the channel loads, the
// spectrum, the mask, the write-backs and the rest, and give the peak of the module's live
// work memory against the buffers a run must hold at once. One thread, two and all cores.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "module/direct_call.h"
#include "platform/memory.h"
#include "bench/bench_process.h"
#include "bench/ratio.h"
#include "platform/thread_pool.h"
#include "quellix/direct_api.h"
#include "quellix/quellix_threads.h"
#include "removal/removal_timing.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// A photo-like picture (smooth shapes and fine texture) under a 45-degree halftone-like screen;
// every term separates into a row and a column factor, so the picture is quick to make.
void FillPicture(std::vector<uint8_t>& rgb, int side) {
  std::vector<double> sx(side), cy(side), tx(side), ux(side), ty(side), uy(side), screenX(side),
      screenY(side);
  for (int i = 0; i < side; ++i) {
    sx[i] = std::sin(i * 0.011);
    cy[i] = std::cos(i * 0.007);
    tx[i] = std::sin(i * 0.043);
    ux[i] = std::cos(i * 0.043);
    ty[i] = std::sin(2 * i * 0.043);
    uy[i] = std::cos(2 * i * 0.043);
    // cos(a (x + y)) cos(a (x - y)) = (cos(2 a x) + cos(2 a y)) / 2
    screenX[i] = 12.5 * std::cos(4 * M_PI * i / 8.5);
    screenY[i] = 12.5 * std::cos(4 * M_PI * i / 8.5);
  }
  uint32_t noise = 2463534242u;
  for (int y = 0; y < side; ++y) {
    uint8_t* row = &rgb[size_t(y) * side * 3];
    for (int x = 0; x < side; ++x) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      const double v0 = 128 + 60 * sx[x] * cy[y] + 30 * (tx[x] * uy[y] + ux[x] * ty[y]) +
                        screenX[x] + screenY[y] + double(noise >> 28) - 8;
      for (int c = 0; c < 3; ++c) {
        const double v = v0 + (c - 1) * 12;
        row[x * 3 + c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
}



// What the module takes for "all cores" (the processors this process may use).
int32_t CoresForTheModule() {
  QuellixSetThreads(0);
  const int32_t n = ResolveRequestedThreads();
  QuellixSetThreads(1);
  return n;
}

// `threads` is asked for through the export (0 = all cores).
void RunRgb8(benchmark::State& state, int32_t threads) {
  UsePrivateTempFolder();
  const int side = int(state.range(0));
  QuellixSetThreads(threads);
  std::vector<uint8_t> pixels(size_t(side) * side * 3);
  TLAPI_Instance instance{};
  if (TLAPI_CreateInstance(&instance) != 0) {
    state.SkipWithError("no instance");
    return;
  }
  const char* defaults = "<long>epsT,60\r\n<doub>NoRd,6.000000\r\n<doub>LFct,8.000000\r\n";

  RemovalTimings sum{};
  double peakBytes = 0.0, peakResident = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    FillPicture(pixels, side);
    std::strcpy(instance.paramText, defaults);
    TLAPI_Image image{side, side, TLAPI_RGB8, {}, pixels.data()};
    RemovalTimings run{};
    ResetPeakLiveBytes();
    const std::size_t liveBefore = LiveBytes();
    ResetPeakResident();
    state.ResumeTiming();

    const int32_t status = ProcessImage(&instance, &image, nullptr, &run);

    state.PauseTiming();
    if (status != 0) state.SkipWithError("the run failed");
    sum.transformSeconds += run.transformSeconds;
    sum.paddingSeconds += run.paddingSeconds;
    sum.totalSeconds += run.totalSeconds;
    sum.startSeconds += run.startSeconds;
    sum.loadSeconds += run.loadSeconds;
    sum.spectrumSeconds += run.spectrumSeconds;
    sum.maskSeconds += run.maskSeconds;
    sum.writeBackSeconds += run.writeBackSeconds;
    sum.transformSize = run.transformSize;
    sum.transforms = run.transforms;
    sum.paddings = run.paddings;
    peakBytes = std::fmax(peakBytes, double(PeakLiveBytes() - liveBefore));
    peakResident = std::fmax(peakResident, PeakResidentMiB());
    state.ResumeTiming();
  }
  TLAPI_FreeInstance(&instance);
  QuellixSetThreads(1);

  const double n = double(state.iterations());
  const double side2 = double(sum.transformSize) * sum.transformSize;
  const double imageBytes = double(pixels.size());  // the caller's pixels, processed in place
  // "FFTbuf" (8 N^2), the padding canvas (4 N^2) and the enlarged mask (N^2) beside the image.
  const double required = 13.0 * side2 + imageBytes;
  using benchmark::Counter;
  state.counters["N"] = sum.transformSize;
  state.counters["run_s"] = sum.totalSeconds / n;
  state.counters["transforms_s"] = sum.transformSeconds / n;
  state.counters["padding_s"] = sum.paddingSeconds / n;
  const double parts = sum.transformSeconds + sum.paddingSeconds + sum.startSeconds +
                       sum.loadSeconds + sum.spectrumSeconds + sum.maskSeconds + sum.writeBackSeconds;
  state.counters["start_s"] = sum.startSeconds / n;
  state.counters["load_s"] = sum.loadSeconds / n;
  state.counters["spectrum_s"] = sum.spectrumSeconds / n;
  state.counters["mask_s"] = sum.maskSeconds / n;
  state.counters["write_s"] = sum.writeBackSeconds / n;
  state.counters["rest_s"] = (sum.totalSeconds - parts) / n;
  state.counters["pad_per_fft"] =
      sum.transformSeconds > 0 ? sum.paddingSeconds / sum.transformSeconds : 0.0;
  state.counters["transforms"] = sum.transforms;
  state.counters["paddings"] = sum.paddings;
  state.counters["peak_MiB"] = (peakBytes + imageBytes) / kMiB;
  state.counters["needed_MiB"] = required / kMiB;
  state.counters["peak_ratio"] = (peakBytes + imageBytes) / required;
  state.counters["rss_MiB"] = peakResident;
}

void BM_RemovePatternsRgb8(benchmark::State& state) { RunRgb8(state, 1); }
// range(1) threads.
void BM_RemovePatternsRgb8Threads(benchmark::State& state) { RunRgb8(state, int32_t(state.range(1))); }

BENCHMARK(BM_RemovePatternsRgb8)->Arg(1000)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RemovePatternsRgb8)->Arg(3000)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RemovePatternsRgb8)->Arg(7500)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
// The same run on every core against one thread (the ratio is threaded time over one thread's).
BENCHMARK(BM_RemovePatternsRgb8Threads)->Args({7500, 1})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RemovePatternsRgb8Threads)->Args({7500, 2})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RemovePatternsRgb8Threads)->Args({7500, 0})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

const bool kRegistered = [] {
  AddComparison("rgb8-7500 all-cores/one-thread threads=" + std::to_string(CoresForTheModule()),
                "BM_RemovePatternsRgb8Threads/7500/0/iterations:1/real_time",
                "BM_RemovePatternsRgb8Threads/7500/1/iterations:1/real_time");
  AddComparison("rgb8-7500 two-threads/one-thread",
                "BM_RemovePatternsRgb8Threads/7500/2/iterations:1/real_time",
                "BM_RemovePatternsRgb8Threads/7500/1/iterations:1/real_time");
  AddLimit("rgb8-7500 all-cores seconds/1.5 threads=" + std::to_string(CoresForTheModule()),
           "BM_RemovePatternsRgb8Threads/7500/0/iterations:1/real_time", 1.5);
  return true;
}();

}  // namespace
