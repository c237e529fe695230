// One-dimensional kernels against FFTW on the same lines, single-threaded.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdint>
#include <random>
#include <string>

#include "bench/fftw_support.h"
#include "bench/ratio.h"
#include "fft/complex_fft.h"
#include "fft/float_fft.h"
#include "line_transforms.h"

namespace {

constexpr int kSizes[] = {64, 1024, 8192};

template <typename T>
void FillRandom(T* values, int count) {
  std::mt19937 generator(12345);
  std::uniform_real_distribution<T> uniform(-1, 1);
  for (int i = 0; i < count; ++i) values[i] = uniform(generator);
}

void SetCounters(benchmark::State& state, int n) {
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_FloatFftForward(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  float* line = fftwf_alloc_real(2 * n);
  float* table = fftwf_alloc_real(n / 4 + 1);
  int32_t log2n = 0;
  PrepareFloatFft(&log2n, n, table);
  FillRandom(line, 2 * n);
  for (auto _ : state) {
    FloatFftForward(line, log2n, table);
    benchmark::ClobberMemory();
  }
  SetCounters(state, n);
  fftwf_free(table);
  fftwf_free(line);
}

void BM_FloatFftInverse(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  float* line = fftwf_alloc_real(2 * n);
  float* table = fftwf_alloc_real(n / 4 + 1);
  int32_t log2n = 0;
  PrepareFloatFft(&log2n, n, table);
  FillRandom(line, 2 * n);
  for (auto _ : state) {
    FloatFftInverse(line, log2n, table);
    benchmark::ClobberMemory();
  }
  SetCounters(state, n);
  fftwf_free(table);
  fftwf_free(line);
}

// In place, as FloatFftForward and FloatFftInverse work.
void FftwfInPlace(benchmark::State& state, int sign) {
  const int n = static_cast<int>(state.range(0));
  fftwf_complex* line = fftwf_alloc_complex(n);
  fftwf_plan plan = fftwf_plan_dft_1d(n, line, line, sign, kFftwPlannerFlags);
  FillRandom(&line[0][0], 2 * n);
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::ClobberMemory();
  }
  SetCounters(state, n);
  fftwf_destroy_plan(plan);
  fftwf_free(line);
}

void BM_FftwfForward(benchmark::State& state) { FftwfInPlace(state, FFTW_FORWARD); }
// Unnormalised: FloatFftInverse's division by n is part of what it is timed for.
void BM_FftwfBackward(benchmark::State& state) { FftwfInPlace(state, FFTW_BACKWARD); }

// ComplexFft reads its input and writes fftOutput, so the reference runs out of place too.
void BM_ComplexFftForward(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double* line = fftw_alloc_real(2 * n);
  FillRandom(line, 2 * n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ComplexFft(n, -1, line));
    benchmark::ClobberMemory();
  }
  SetCounters(state, n);
  fftw_free(line);
}

void BM_FftwForward(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  fftw_complex* in = fftw_alloc_complex(n);
  fftw_complex* out = fftw_alloc_complex(n);
  fftw_plan plan = fftw_plan_dft_1d(n, in, out, FFTW_FORWARD, kFftwPlannerFlags);
  FillRandom(&in[0][0], 2 * n);
  for (auto _ : state) {
    fftw_execute(plan);
    benchmark::ClobberMemory();
  }
  SetCounters(state, n);
  fftw_destroy_plan(plan);
  fftw_free(out);
  fftw_free(in);
}

// TransformLine as the high-precision row pass uses it: widen, transform, narrow.
void BM_TransformLine(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  float* line = fftwf_alloc_real(2 * n);
  double* work = fftw_alloc_real(2 * n);
  FillRandom(line, 2 * n);
  bool forward = true;
  for (auto _ : state) {
    // Alternating directions keeps the values bounded.
    TransformLine(forward, line, static_cast<uint32_t>(n), work);
    forward = !forward;
    benchmark::ClobberMemory();
  }
  SetCounters(state, n);
  fftw_free(work);
  fftwf_free(line);
}

// Each of our kernels runs right next to its reference, size by size, so that a change
// in the machine's load during the run touches both sides of a ratio alike.
const bool kRegistered = [] {
  for (int n : kSizes) {
    const std::string size = std::to_string(n);
    benchmark::RegisterBenchmark("BM_FloatFftForward", BM_FloatFftForward)->Arg(n);
    benchmark::RegisterBenchmark("BM_FftwfForward", BM_FftwfForward)->Arg(n);
    benchmark::RegisterBenchmark("BM_FloatFftInverse", BM_FloatFftInverse)->Arg(n);
    benchmark::RegisterBenchmark("BM_FftwfBackward", BM_FftwfBackward)->Arg(n);
    benchmark::RegisterBenchmark("BM_ComplexFftForward", BM_ComplexFftForward)->Arg(n);
    benchmark::RegisterBenchmark("BM_FftwForward", BM_FftwForward)->Arg(n);
    benchmark::RegisterBenchmark("BM_TransformLine", BM_TransformLine)->Arg(n);
    AddComparison("1d-float-fwd n=" + size, "BM_FloatFftForward/" + size,
                  "BM_FftwfForward/" + size);
    AddComparison("1d-float-inv n=" + size, "BM_FloatFftInverse/" + size,
                  "BM_FftwfBackward/" + size);
    AddComparison("1d-double-fwd n=" + size, "BM_ComplexFftForward/" + size,
                  "BM_FftwForward/" + size);
  }
  return true;
}();

}  // namespace
