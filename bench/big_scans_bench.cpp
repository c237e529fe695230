// Scans up to 16000 pixels on a side: whole RGB runs through the direct-call interface at
// 7500 x 7500 (N = 8192), 12000 x 9000 and 16000 x 16000 (both N = 16384), on two cores and on
// all of them. Counters give the run's time against what N^2 log N predicts from the 7500 run
// of the same thread count, the module's peak work memory and the process's peak resident size
// against the buffers that must be live at once, and the pattern's spectral energy before and
// after. The sizes need several GB each: run them one at a time
// (--benchmark_filter=BM_BigScan/12000/9000/3/2).
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_process.h"
#include "bench/ratio.h"
#include "module/direct_call.h"
#include "platform/memory.h"
#include "platform/thread_pool.h"
#include "quellix/direct_api.h"
#include "quellix/quellix_side_limit.h"
#include "quellix/quellix_threads.h"
#include "removal/removal_run.h"
#include "removal/removal_timing.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kScreenPeriod = 8.5;  // pixels, along both axes

// Smooth shapes and noise under a halftone-like screen cos(2πx/p) + cos(2πy/p), in the 8-bit
// or the 16-bit range (0..32768, format -6): every term separates into row and column factors.
void FillScan(std::vector<uint8_t>& pixels, int w, int h, bool deep) {
  std::vector<double> sx(w), cy(h), screenX(w), screenY(h);
  for (int x = 0; x < w; ++x) sx[x] = std::sin(x * 0.0031), screenX[x] = 14 * std::cos(2 * M_PI * x / kScreenPeriod);
  for (int y = 0; y < h; ++y) cy[y] = std::cos(y * 0.0023), screenY[y] = 14 * std::cos(2 * M_PI * y / kScreenPeriod);
  uint32_t noise = 2463534242u;
  const double scale = deep ? 128.50196 : 1.0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      const double v0 = 128 + 60 * sx[x] * cy[y] + screenX[x] + screenY[y] + double(noise >> 28) - 8;
      for (int c = 0; c < 3; ++c) {
        double v = v0 + (c - 1) * 12;
        v = v < 0 ? 0 : v > 255 ? 255 : v;
        const size_t i = (size_t(y) * w + x) * 3 + c;
        if (deep) {
          const uint16_t s = uint16_t(v * scale);
          std::memcpy(&pixels[2 * i], &s, 2);
        } else {
          pixels[i] = uint8_t(v);
        }
      }
    }
}

// The screen's share of the green channel along the middle row and column: |DFT| at the
// screen's frequency over |DFT| at a neighbouring frequency band, summed for both lines.
double ScreenEnergy(const std::vector<uint8_t>& pixels, int w, int h, bool deep) {
  auto sample = [&](int x, int y) {
    const size_t i = (size_t(y) * w + x) * 3 + 1;
    if (!deep) return double(pixels[i]);
    uint16_t s;
    std::memcpy(&s, &pixels[2 * i], 2);
    return double(s) / 128.50196;
  };
  auto line = [&](int n, auto at) {
    double mean = 0;
    for (int i = 0; i < n; ++i) mean += at(i);
    mean /= n;
    const double f = 1.0 / kScreenPeriod;
    std::complex<double> acc = 0;
    for (int i = 0; i < n; ++i) acc += (at(i) - mean) * std::polar(1.0, -2 * M_PI * f * i);
    return std::norm(acc) / (double(n) * n);
  };
  return line(w, [&](int x) { return sample(x, h / 2); }) + line(h, [&](int y) { return sample(w / 2, y); });
}



// The run time of the 7500 x 7500 run per thread count, for the N^2 log N expectation.
std::map<int64_t, double>& SquareSeconds() {
  static std::map<int64_t, double> seconds;
  return seconds;
}

// range: width, height, bytes per pixel (3 or 6), threads (0 = all cores).
void BM_BigScan(benchmark::State& state) {
  UsePrivateTempFolder();
  const int w = int(state.range(0)), h = int(state.range(1));
  const bool deep = state.range(2) == 6;
  const int32_t threads = int32_t(state.range(3));
  if (QuellixSetSideLimit(QUELLIX_LARGEST_SIDE_LIMIT) != 0) {
    state.SkipWithError("the module keeps 7500");
    return;
  }
  QuellixSetThreads(threads);
  const int32_t used = WorkersHere(ResolveRequestedThreads());
  std::vector<uint8_t> pixels(size_t(w) * h * (deep ? 6 : 3));
  TLAPI_Instance instance{};
  if (TLAPI_CreateInstance(&instance) != 0) {
    state.SkipWithError("no instance");
    return;
  }
  double seconds = 0, peakBytes = 0, peakResident = 0, before = 0, after = 0;
  RemovalTimings last{};
  for (auto _ : state) {
    state.PauseTiming();
    FillScan(pixels, w, h, deep);
    before = ScreenEnergy(pixels, w, h, deep);
    std::strcpy(instance.paramText, "<long>epsT,60\r\n<doub>NoRd,6.000000\r\n<doub>LFct,8.000000\r\n");
    TLAPI_Image image{w, h, deep ? TLAPI_RGB16_HALF : TLAPI_RGB8, {}, pixels.data()};
    RemovalTimings run{};
    ResetPeakLiveBytes();
    const std::size_t liveBefore = LiveBytes();
    ResetPeakResident();  // the peak is now what is resident
    const double residentBefore = PeakResidentBytes();
    state.ResumeTiming();

    const int32_t status = ProcessImage(&instance, &image, nullptr, &run);

    state.PauseTiming();
    if (status != 0) state.SkipWithError(("the run failed: " + std::to_string(status)).c_str());
    seconds += run.totalSeconds;
    last = run;
    peakBytes = std::fmax(peakBytes, double(PeakLiveBytes() - liveBefore));
    // Beside the run: the picture, the program and its libraries, as resident before it.
    peakResident = std::fmax(peakResident, PeakResidentBytes() - (residentBefore - double(pixels.size())));
    after = ScreenEnergy(pixels, w, h, deep);
    state.ResumeTiming();
  }
  TLAPI_FreeInstance(&instance);
  QuellixSetThreads(1);
  QuellixSetSideLimit(QUELLIX_DEFAULT_SIDE_LIMIT);

  const double n = double(last.transformSize), runSeconds = seconds / double(state.iterations());
  const double image = double(pixels.size());
  // Must be live at once in the filtering pass: the caller's pixels, "FFTbuf" (8 N^2), the
  // enlarged mask (N^2) and the two filtered channels held back from the caller's pixels; the
  // padding's canvas (4 N^2 mapped) is touched only round the image and counts as used.
  const double stash = 2.0 * w * h * (deep ? 2 : 1);
  const double live = image + 9.0 * n * n + stash;
  if (w == 7500 && h == 7500) SquareSeconds()[threads] = runSeconds;
  const auto square = SquareSeconds().find(threads);
  const double expected =
      square == SquareSeconds().end() ? 0.0 : square->second * (n * n * std::log2(n)) / (8192.0 * 8192.0 * 13.0);
  state.counters["N"] = n;
  state.counters["threads"] = used;
  state.counters["run_s"] = runSeconds;
  state.counters["NlogN_expect_s"] = expected;
  state.counters["vs_expect"] = expected > 0 ? runSeconds / expected : 0.0;
  state.counters["live_MiB"] = live / kMiB;
  state.counters["module_peak_MiB"] = (peakBytes + image) / kMiB;
  state.counters["rss_MiB"] = peakResident / kMiB;
  state.counters["rss_per_live"] = peakResident / live;
  state.counters["screen_before"] = before;
  state.counters["screen_after"] = after;
}

// 7500^2 first at each thread count: the larger runs are held against it.
void Register(int w, int h, int bpp, int threads) {
  benchmark::RegisterBenchmark("BM_BigScan", BM_BigScan)
      ->Args({w, h, bpp, threads})
      ->Iterations(1)
      ->Unit(benchmark::kSecond)
      ->UseRealTime();
}

const bool kRegistered = [] {
  for (int threads : {2, 0}) {
    Register(7500, 7500, 3, threads);
    Register(12000, 9000, 3, threads);
    Register(16000, 16000, 3, threads);
  }
  Register(12000, 9000, 6, 0);
  for (const char* t : {"2", "0"})
    AddComparison(std::string("bigscan rgb8 12000x9000/7500x7500 threads=") + t + " (N^2 log N: 4.31)",
                  std::string("BM_BigScan/12000/9000/3/") + t + "/iterations:1/real_time",
                  std::string("BM_BigScan/7500/7500/3/") + t + "/iterations:1/real_time");
  return true;
}();

}  // namespace
