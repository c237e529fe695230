// The progress bar on a terminal: one line on standard error per input.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace quellix::program {

// The module reports each channel's transforms on two scales: the analysis pass from 0 to
// C/6, the filtering pass from 8/16 to (8 + 2C)/16 (C the channels it filters). The bar gives
// each pass half of its width and names it.
class ProgressBar {
 public:
  ProgressBar(bool enabled, std::string label, int channels)
      : enabled_(enabled), label_(std::move(label)), channels_(channels < 1 ? 1 : channels) {}
  ~ProgressBar() { Clear(); }
  void Update(int32_t done, int32_t total) {
    if (!enabled_ || total <= 0) return;
    const double f = double(done) / double(total);
    const double analysisEnd = channels_ / 6.0;
    if (f >= 0.5 - 1e-9) filtering_ = true;
    const double share = filtering_ ? 0.5 + (f - 0.5) / (2.0 * channels_ / 16.0) * 0.5 : f / analysisEnd * 0.5;
    Show(int(std::clamp<double>(share * 1000.0, 0, 1000)), filtering_ ? "filtering" : "analysis");
  }
  // The run is over: the bar shows 100 % and stays on its line.
  void Done() {
    if (!enabled_ || !shown_) return;
    Show(1000, "done");
    std::fprintf(stderr, "\n");
    shown_ = false;
  }
  void Clear() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
    shown_ = false;
  }

 private:
  void Show(int permille, const char* phase) {
    permille = std::max(permille, last_);  // never backwards
    if (permille == last_ && phase == phase_) return;
    last_ = permille;
    phase_ = phase;
    constexpr int kWidth = 30;
    const int filled = permille * kWidth / 1000;
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%% %-9s", label_.c_str(), filled, "##############################",
                 kWidth - filled, "", permille / 10, phase);
    std::fflush(stderr);
    shown_ = true;
  }

  bool enabled_;
  std::string label_;
  int channels_;
  int last_ = -1;
  const char* phase_ = "";
  bool filtering_ = false;
  bool shown_ = false;
};

}  // namespace quellix::program
