// The log scale of the analysis spectrum (512 x 512 natural logarithms and their scaling), on
// one thread and on one per core, and the logarithms alone against the C library's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/ratio.h"
#include "buffers/buffer_store.h"
#include "platform/memory.h"
#include "platform/portable_math.h"
#include "platform/thread_pool.h"
#include "quellix/quellix_threads.h"
#include "removal/removal_run.h"
#include "removal/spectrum.h"

namespace {

// Amplitude sums spread over the decades a real spectrum covers.
std::vector<double> Amplitudes() {
  // One value per point of the square spectrum: 512 x 512 gives 262144 doubles, about 2 MiB.
  std::vector<double> v(size_t(kSpectrumSide) * kSpectrumSide);
  // The fixed seed makes each call return the same values, so the two logarithm benchmarks and
  // both thread counts work on equal input.
  std::mt19937_64 g(17);
  std::uniform_real_distribution<double> decades(2.0, 9.0);
  // The exponent is drawn evenly from 2 to 9, so amplitudes run from 100 to 1e9 and each decade is
  // equally likely. All are positive, which keeps the logarithm finite.
  for (double& a : v) a = std::pow(10.0, decades(g));
  return v;
}

void ScaleOnThreads(benchmark::State& state, int32_t threads) {
  ResetBufferStore();
  RemovalRun s;
  // The last number before the id is the bytes per point: 8 for a double sum here, 2 for the
  // 16-bit result below.
  CreateBuffer("PSPEC", kSpectrumSide, kSpectrumSide, 8, &s.amplitudes);
  CreateBuffer("PSPECgray16", kSpectrumSide, kSpectrumSide, 2, &s.spectrum16);
  s.threads = WorkersHere(threads);
  // Goes by the count WorkersHere returned, not by the one asked for, so each worker index has its
  // own output row: 512 samples of 2 bytes, 1024 bytes.
  for (int32_t t = 0; t < s.threads; ++t)
    s.outRow[t] = static_cast<uint8_t*>(AllocateBlock(kSpectrumSide * sizeof(uint16_t)));
  const std::vector<double> v = Amplitudes();
  double* sums = reinterpret_cast<double*>(BufferRecordOf(s.amplitudes).data);
  // Filled before the loop, so that the random numbers and powers stay out of the measured time.
  std::copy(v.begin(), v.end(), sums);
  for (auto _ : state) {
    ScaleSpectrumLogarithmically(s);
    benchmark::ClobberMemory();
  }
  s.Release();
  FlushBuffers();
}

void BM_ScaleSpectrum(benchmark::State& state) { ScaleOnThreads(state, 1); }
void BM_ScaleSpectrumAllCores(benchmark::State& state) {
  // 0 stands for one thread per core. The number is read while that request holds, then the
  // setting goes back to 1 so that it does not carry over to later benchmarks; the count itself
  // travels as an argument.
  QuellixSetThreads(0);
  const int32_t cores = ResolveRequestedThreads();
  QuellixSetThreads(1);
  ScaleOnThreads(state, cores);
}
BENCHMARK(BM_ScaleSpectrum)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ScaleSpectrumAllCores)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LogsPortable(benchmark::State& state) {
  const std::vector<double> v = Amplitudes();
  std::vector<double> out(v.size());
  for (auto _ : state) {
    PortableLogs(v.data(), out.data(), v.size());
    benchmark::DoNotOptimize(out.data());
  }
}
void BM_LogsLibm(benchmark::State& state) {
  const std::vector<double> v = Amplitudes();
  std::vector<double> out(v.size());
  for (auto _ : state) {
    // One library call per element, against the single call for the whole array in the portable
    // case.
    for (size_t i = 0; i < v.size(); ++i) out[i] = std::log(v[i]);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LogsPortable)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LogsLibm)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The comma expression runs the registration while the program's static objects are set up and
// then yields true for the constant.
const bool registered =
    (AddComparison("512 x 512 logarithms: portable / C library", "BM_LogsPortable/real_time",
                   "BM_LogsLibm/real_time"),
     true);

}  // namespace
