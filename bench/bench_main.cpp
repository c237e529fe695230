// Runs every registered benchmark, then prints the registered speed ratios.
#include <benchmark/benchmark.h>
#include <pmmintrin.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/fftw_support.h"
#include "bench/ratio.h"

namespace {

struct Comparison {
  std::string label;
  std::string ours;
  std::string reference;  // empty for a limit
  double limitSeconds;
};

std::vector<Comparison>& Comparisons() {
  static std::vector<Comparison> comparisons;
  return comparisons;
}

double SecondsPerUnit(benchmark::TimeUnit unit) {
  switch (unit) {
    case benchmark::kNanosecond:
      return 1e-9;
    case benchmark::kMicrosecond:
      return 1e-6;
    case benchmark::kMillisecond:
      return 1e-3;
    case benchmark::kSecond:
      return 1.0;
  }
  return 1.0;
}

// The console output as usual, plus the real time per iteration of every run, so that the
// ratios are formed from the same numbers the console shows.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal, so that piped output holds plain "ratio" lines.
  CollectingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const double seconds = run.GetAdjustedRealTime() * SecondsPerUnit(run.time_unit);
      if (run.run_type == Run::RT_Iteration)
        secondsByName_[run.benchmark_name()].push_back(seconds);
      else if (run.aggregate_name == "median")
        medianByName_[run.run_name.str()] = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The median over repetitions, so that one disturbed repetition does not decide.
  bool Seconds(const std::string& name, double* seconds) const {
    const auto found = secondsByName_.find(name);
    if (found == secondsByName_.end() || found->second.empty()) {
      // With --benchmark_report_aggregates_only only the aggregates arrive.
      const auto median = medianByName_.find(name);
      if (median == medianByName_.end()) return false;
      *seconds = median->second;
      return true;
    }
    std::vector<double> times = found->second;
    std::sort(times.begin(), times.end());
    const std::size_t middle = times.size() / 2;
    *seconds = times.size() % 2 != 0 ? times[middle] : 0.5 * (times[middle - 1] + times[middle]);
    return true;
  }

 private:
  std::map<std::string, std::vector<double>> secondsByName_;
  std::map<std::string, double> medianByName_;
};

}  // namespace

void AddComparison(const std::string& label, const std::string& oursBenchmarkName,
                   const std::string& referenceBenchmarkName) {
  Comparisons().push_back({label, oursBenchmarkName, referenceBenchmarkName, 0.0});
}

void AddLimit(const std::string& label, const std::string& benchmarkName, double limitSeconds) {
  Comparisons().push_back({label, benchmarkName, std::string(), limitSeconds});
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Lines transformed over and over grow to infinity or shrink towards zero; subnormal
  // values, which image data never reach, would otherwise time the microcode assist.
  _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
  _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
  // Before any other FFTW call; plans stay single-threaded unless a benchmark asks.
  fftwf_init_threads();
  LoadFftwWisdom();
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  SaveFftwWisdom();
  for (const Comparison& comparison : Comparisons()) {
    double ours = 0.0;
    double reference = comparison.limitSeconds;
    if (!reporter.Seconds(comparison.ours, &ours) ||
        (comparison.reference.empty() ? false : !reporter.Seconds(comparison.reference, &reference)) ||
        reference <= 0.0)
      continue;
    std::printf("ratio %s %.2f\n", comparison.label.c_str(), ours / reference);
  }
  std::fflush(stdout);
  benchmark::Shutdown();
  return 0;
}
