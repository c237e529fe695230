// The dialog's preview rebuild for an 8-bit RGB image: three tiles forward, the masks, the
// spectrum view, the tiles masked and transformed back, read-back and zoom; and the unfiltered rebuild a
// drag repeats on every mouse move. The dialog is the real one, opened by a removal run on
// the headless window backend; counters split the rebuild into its stages.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "buffers/buffer_store.h"
#include "buffers/convert_buffer.h"
#include "fft/spectrum_mask.h"
#include "fft/transform2d.h"
#include "bench/ratio.h"
#include "module/host_progress.h"
#include "module/run_removal.h"
#include "run/params.h"
#include "window/window.h"
#include "window/window_headless.h"
#include "quellix/quellix_threads.h"
#include "removal/peak_detection.h"
#include "removal/remove_patterns.h"
#include "ui/dialog_state.h"
#include "ui/preview.h"
#include "ui/spectrum_view.h"

namespace {

// A smooth picture under a halftone-like screen, so that the mask has notches to make.
BufferId MakeImage(int w, int h) {
  BufferId id = 0;
  CreateBuffer("main", uint32_t(w), uint32_t(h), 3, &id);
  uint8_t* p = BufferRecordOf(id).data;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double v = 128 + 60 * std::sin(x * 0.011) * std::cos(y * 0.007) +
                       25 * std::cos(2 * M_PI * (x + y) / 6.0) * std::cos(2 * M_PI * (x - y) / 6.0);
      for (int c = 0; c < 3; ++c) {
        const double s = v + (c - 1) * 12;
        p[(size_t(y) * w + x) * 3 + c] = uint8_t(s < 0 ? 0 : s > 255 ? 255 : s);
      }
    }
  return id;
}

// Runs `body` inside the dialog of a removal run over a w x h RGB image, then cancels.
void InsideDialog(int w, int h, const std::function<void(WindowHandle)>& body) {
  ResetBufferStore();
  UseHeadlessWindows();
  const BufferId image = MakeImage(w, h);
  ParamRecord record;
  InitRunParamRecord(&record, 0, 0, 0);  // a first run: nothing accepted yet
  LocalHandle params = CreateFilterParams(&record);
  bool done = false;
  SetHeadlessIdleScript([&](WindowHandle d) {
    if (!done) body(d);
    done = true;
    PostMessageTo(d, kMsgCommand, MakeWParam(2, 0), 0);
  });
  RunRemoval(image, params, &record, false, EntryRunContext(nullptr));
  SetHeadlessIdleScript({});
  DisposeHandle(params);
  FlushBuffers();
}

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// One rebuild stage by stage, in the paint handler's order but with nothing beside another
// stage, adding each stage's time.
constexpr int kStages = 8;
void TimedRebuild(std::vector<double>& split) {
  FilterDialogState& d = gDialog;
  auto t0 = Clock::now();
  RunTileStage();
  auto t1 = Clock::now();
  if (d.previewOn) RunForwardStage(nullptr, nullptr);
  auto t2 = Clock::now();
  DetectNotchMask(d.spectrumGray16Id, AcceptanceThreshold(d.acceptance), d.lowFrequencyProtection,
                  d.notchRadius, d.tempMask, d.threads);
  auto t3 = Clock::now();
  EnlargeNotchMask(d.tempMask, d.mask, d.threads);
  auto t4 = Clock::now();
  RenderFlatSpectrum(float(d.spectrumWidth) * 0.001953125f, d.highlightColour);
  auto t5 = Clock::now();
  if (d.previewOn) RunFilterStage(nullptr, nullptr);
  auto t6 = Clock::now();
  if (d.previewOn) RunReadBackStage();
  RunBlankingStage();
  auto t7 = Clock::now();
  ResampleBuffer(d.proxyView, float(d.zoomOffsetX), float(d.zoomOffsetY),
                 kZoomFactors[d.zoomIndex], d.zoomView);
  auto t8 = Clock::now();
  const double parts[kStages] = {Ms(t0, t1), Ms(t1, t2), Ms(t2, t3), Ms(t3, t4),
                                 Ms(t4, t5), Ms(t5, t6), Ms(t6, t7), Ms(t7, t8)};
  for (size_t i = 0; i < split.size(); ++i) split[i] += parts[i];
}

void Rebuild(benchmark::State& state, bool previewOn) {
  InsideDialog(int(state.range(0)), int(state.range(1)), [&](WindowHandle dialog) {
    gDialog.previewOn = previewOn;
    int64_t round = 0;
    for (auto _ : state) {
      // A slider step each time, as while a person drags one: the masks are made again.
      if (previewOn) gDialog.acceptance = (++round & 1) ? 61.0f : 60.0f;
      gDialog.proxyValid = false;
      InvalidateRect(dialog, nullptr, false);
      PumpHeadlessMessages();
    }
    // The same work once more per iteration, stage by stage, for the split.
    std::vector<double> split(kStages, 0.0);
    const int rounds = 5;
    for (int i = 0; i < rounds; ++i) TimedRebuild(split);
    const char* names[kStages] = {"1_tile_ms",     "2_forward_ms", "3_detect_ms", "4_enlarge_ms",
                                  "5_spectrum_ms", "6_filter_ms",  "7_readback_ms", "8_zoom_ms"};
    for (int i = 0; i < kStages; ++i) state.counters[names[i]] = split[size_t(i)] / rounds;
    state.counters["preview_px"] = double(gDialog.previewWidth * gDialog.previewHeight);
    gDialog.previewOn = true;
  });
}

void BM_PreviewRebuildRgb8(benchmark::State& state) { Rebuild(state, true); }
void BM_PreviewDragRebuildRgb8(benchmark::State& state) { Rebuild(state, false); }
// The filtered rebuild inside a run that asked for one thread per core.
void BM_PreviewRebuildRgb8AllCores(benchmark::State& state) {
  QuellixSetThreads(0);
  Rebuild(state, true);
  QuellixSetThreads(1);
}

BENCHMARK(BM_PreviewRebuildRgb8)->Args({2000, 1500})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewDragRebuildRgb8)->Args({2000, 1500})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewRebuildRgb8AllCores)->Args({2000, 1500})->Unit(benchmark::kMillisecond)->UseRealTime();

const bool kRegistered = [] {
  AddComparison("preview-rebuild all-cores/one-thread", "BM_PreviewRebuildRgb8AllCores/2000/1500/real_time",
                "BM_PreviewRebuildRgb8/2000/1500/real_time");
  AddLimit("preview-rebuild all-cores ms/25", "BM_PreviewRebuildRgb8AllCores/2000/1500/real_time", 0.025);
  return true;
}();

}  // namespace
