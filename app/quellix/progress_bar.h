// A run's progress on standard error: a bar redrawn on one line of a terminal, or for a log
// one whole line each time the run passes a tenth.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "options.h"

namespace quellix::program {

// The module reports each channel's transforms on two scales: the analysis pass from 0 to
// C/6, the filtering pass from 8/16 to (8 + 2C)/16 (C the channels it filters), each point
// of them handed to the host's progress callback as a fraction of its own. The report
// gives each pass half of the whole and names it.
class ProgressBar {
 public:
  ProgressBar(ProgressMode mode, std::string label, int channels)
      : mode_(mode), label_(std::move(label)), channels_(channels < 1 ? 1 : channels) {}
  ~ProgressBar() { Clear(); }
  void Update(int32_t done, int32_t total) {
    if (!Shown() || total <= 0) return;
    // The host's callback gets 100·S + 4·(100·p) of 600·S: p, the position on the scales
    // above, comes back as (6·done/total − 1) / 4.
    const double f = (6.0 * double(done) / double(total) - 1.0) / 4.0;
    const double analysisEnd = channels_ / 6.0;
    if (f >= 0.5 - 1e-9) filtering_ = true;
    const double share = filtering_ ? 0.5 + (f - 0.5) / (2.0 * channels_ / 16.0) * 0.5 : f / analysisEnd * 0.5;
    // 100 % is said by Done alone: only a finished run is done.
    Show(int(std::clamp<double>(share * 1000.0, 0, 999)), filtering_ ? "filtering" : "analysis");
  }
  // The run is over: the bar shows 100 % and stays on its line; plain lines end with it.
  void Done() {
    if (!Shown()) return;
    if (mode_ == ProgressMode::Plain) {
      Line(100, "done");
      return;
    }
    if (!drawn_) return;
    Show(1000, "done");
    std::fprintf(stderr, "\n");
    drawn_ = false;
  }
  // The run failed or was stopped: the bar leaves its line empty; plain lines stay as written.
  void Clear() {
    if (drawn_) std::fprintf(stderr, "\r\033[K");
    drawn_ = false;
  }

 private:
  bool Shown() const { return mode_ == ProgressMode::Bar || mode_ == ProgressMode::Plain; }

  void Show(int permille, const char* phase) {
    permille = std::max(permille, last_);  // never backwards
    if (mode_ == ProgressMode::Plain) {
      // Every tenth passed gets its line, so a log always reads 10 %, 20 %, ... in order.
      while (permille / 100 > decile_ && decile_ < 9) Line(++decile_ * 10, phase);
      last_ = permille;
      return;
    }
    if (permille == last_ && phase == phase_) return;
    last_ = permille;
    phase_ = phase;
    constexpr int kWidth = 30;
    const int filled = permille * kWidth / 1000;
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%% %-9s", label_.c_str(), filled, "##############################",
                 kWidth - filled, "", permille / 10, phase);
    std::fflush(stderr);
    drawn_ = true;
  }

  // One line in one write, so that the lines of several workers never mix within a line.
  void Line(int percent, const char* phase) {
    const std::string line = "quellix: " + label_ + ": " + std::to_string(percent) + "% " + phase + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }

  ProgressMode mode_;
  std::string label_;
  int channels_;
  int last_ = -1;
  int decile_ = 0;  // plain: the tenths already said
  const char* phase_ = "";
  bool filtering_ = false;
  bool drawn_ = false;
};

}  // namespace quellix::program
