// Two-dimensional transforms of whole buffers against FFTW's in-place 2-D plans, single thread.
//
// Ours includes the move of the zero frequency to the centre, which FFTW's plans do not do.
// Every iteration starts from the same image (restored with the clock stopped), so that the
// unnormalised transforms never run into overflow.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/fftw_support.h"
#include "bench/ratio.h"
#include "buffers/buffer_store.h"
#include "fft/transform2d.h"
#include "platform/thread_pool.h"

namespace {

// Each side is a power of two. At 8 bytes per complex float the largest needs 512 MiB per array,
// and each benchmark holds two: the working array and the copy it is restored from.
constexpr int kSides[] = {1024, 2048, 4096, 8192};
// The machine is shared; the ratios use the median of a few repetitions.
constexpr int kRepetitions = 3;

// Writes 2 * complexCount values: real parts from 0 to 255, imaginary parts zero. The generator
// starts from the same state on each call, so ours and FFTW transform the same image.
template <typename T>
void FillImage(T* values, std::size_t complexCount) {
  uint32_t state = 12345;
  for (std::size_t i = 0; i < complexCount; ++i) {
    // Relies on unsigned arithmetic wrapping at 2^32. The first step from 12345 gives 87628868,
    // whose top eight bits make the first sample 5.
    state = state * 1664525u + 1013904223u;
    values[2 * i] = T(state >> 24);
    values[2 * i + 1] = 0;
  }
}

// A store buffer of n × n complex floats holding the test image, and a copy to restore it.
struct OurBuffer {
  // Eight bytes per point, two floats. For n = 1024 that is 8388608 bytes, hence bytes / 4 =
  // 2097152 floats to allocate and bytes / 8 = 1048576 complex points to fill.
  explicit OurBuffer(uint32_t n) : bytes(std::size_t(n) * n * 8) {
    ResetBufferStore();
    // A constructor cannot return the failure, so the benchmarks test id for 0 before they touch
    // the buffer.
    if (CreateBuffer("FFTbuf", n, n, 8, &id) != 0) return;
    original = fftwf_alloc_real(bytes / 4);
    FillImage(original, bytes / 8);
    Restore();
  }
  // Empties the whole buffer store, not just this buffer, so only one OurBuffer can be in use at a
  // time; the constructor resets the store as well.
  ~OurBuffer() {
    fftwf_free(original);
    FlushBuffers();
  }
  void Restore() const { std::memcpy(BufferRecordOf(id).data, original, bytes); }
  std::size_t bytes;
  BufferId id = 0;
  float* original = nullptr;
};

void BM_Ours2DFloatFwdInv(benchmark::State& state) {
  const auto n = uint32_t(state.range(0));
  OurBuffer buffer(n);
  if (buffer.id == 0) return state.SkipWithError("no buffer");
  for (auto _ : state) {
    state.PauseTiming();
    buffer.Restore();
    state.ResumeTiming();
    // The inverse runs only if the forward transform succeeded. Returning from inside the loop
    // still frees everything, through the destructor of `buffer`.
    if (ForwardTransform2D(buffer.id, false, false, nullptr, 0, 0, 0) != 0 ||
        InverseTransform2D(buffer.id, false, false, nullptr, 0, 0, 0) != 0)
      return state.SkipWithError("transform failed");
    benchmark::ClobberMemory();
  }
}

void BM_Fftw2DFloatFwdInv(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::size_t count = std::size_t(n) * n;
  auto* data = fftwf_alloc_complex(count);
  auto* original = fftwf_alloc_complex(count);
  // Measured planning overwrites the array, so plans come before the image.
  fftwf_plan forward = fftwf_plan_dft_2d(n, n, data, data, FFTW_FORWARD, kFftwPlannerFlags);
  // Input and output are the same array, which makes the plan in-place. Both plans are bound to
  // `data`, so the image has to be copied there before each execution.
  fftwf_plan backward = fftwf_plan_dft_2d(n, n, data, data, FFTW_BACKWARD, kFftwPlannerFlags);
  FillImage(&original[0][0], count);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(data, original, count * sizeof *data);
    state.ResumeTiming();
    fftwf_execute(forward);
    fftwf_execute(backward);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(forward);
  fftwf_destroy_plan(backward);
  fftwf_free(original);
  fftwf_free(data);
}

// Differs from the float case in the third argument and in leaving out the inverse. The buffer
// still holds complex floats, 8 bytes per point.
void BM_Ours2DDoubleFwd(benchmark::State& state) {
  const auto n = uint32_t(state.range(0));
  OurBuffer buffer(n);
  if (buffer.id == 0) return state.SkipWithError("no buffer");
  for (auto _ : state) {
    state.PauseTiming();
    buffer.Restore();
    state.ResumeTiming();
    if (ForwardTransform2D(buffer.id, false, true, nullptr, 0, 0, 0) != 0)
      return state.SkipWithError("transform failed");
    benchmark::ClobberMemory();
  }
}

void BM_Fftw2DDoubleFwd(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::size_t count = std::size_t(n) * n;
  // Double storage, 16 bytes per point: at 8192 x 8192 this array takes 1 GiB, where the buffer of
  // our double benchmark takes 512 MiB.
  auto* data = fftw_alloc_complex(count);
  auto* original = fftw_alloc_complex(count);
  fftw_plan forward = fftw_plan_dft_2d(n, n, data, data, FFTW_FORWARD, kFftwPlannerFlags);
  FillImage(&original[0][0], count);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(data, original, count * sizeof *data);
    state.ResumeTiming();
    fftw_execute(forward);
    benchmark::ClobberMemory();
  }
  fftw_destroy_plan(forward);
  fftw_free(original);
  fftw_free(data);
}

// Forward + inverse at 8192² on T threads, ours against FFTW's threaded plans at the same T.
constexpr int kThreadedSide = 8192;

// Here the benchmark argument is the thread count; the side stays at kThreadedSide.
void BM_Ours2DFloatFwdInvThreads(benchmark::State& state) {
  const auto threads = int32_t(state.range(0));
  OurBuffer buffer(kThreadedSide);
  if (buffer.id == 0) return state.SkipWithError("no buffer");
  const RunContext run{threads};
  for (auto _ : state) {
    state.PauseTiming();
    buffer.Restore();
    state.ResumeTiming();
    if (ForwardTransform2D(buffer.id, false, false, &run, 0, 0, 0) != 0 ||
        InverseTransform2D(buffer.id, false, false, &run, 0, 0, 0) != 0)
      return state.SkipWithError("transform failed");
    benchmark::ClobberMemory();
  }
}

void BM_Fftw2DFloatFwdInvThreads(benchmark::State& state) {
  const int threads = int(state.range(0));
  const int n = kThreadedSide;
  const std::size_t count = std::size_t(n) * n;
  auto* data = fftwf_alloc_complex(count);
  auto* original = fftwf_alloc_complex(count);
  // FFTW applies this count to plans made after the call, so it has to come before both plans.
  // Setting it back to 1 below keeps later plans single-threaded and leaves these two as they are.
  fftwf_plan_with_nthreads(threads);
  fftwf_plan forward = fftwf_plan_dft_2d(n, n, data, data, FFTW_FORWARD, kFftwPlannerFlags);
  fftwf_plan backward = fftwf_plan_dft_2d(n, n, data, data, FFTW_BACKWARD, kFftwPlannerFlags);
  fftwf_plan_with_nthreads(1);
  FillImage(&original[0][0], count);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(data, original, count * sizeof *data);
    state.ResumeTiming();
    fftwf_execute(forward);
    fftwf_execute(backward);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(forward);
  fftwf_destroy_plan(backward);
  fftwf_free(original);
  fftwf_free(data);
}

// The preview's three 1024² tiles forward and back on T threads: one tile after another,
// each sharing its lines out, against all three as one stream of work.
void TilesFwdInv(benchmark::State& state, bool together) {
  // Both modes get the same thread count and the same tiles; only the way the work is handed out
  // differs.
  const auto threads = int32_t(state.range(0));
  ResetBufferStore();
  BufferId ids[3] = {0, 0, 0};
  for (BufferId& id : ids)
    if (CreateBuffer("tile", 1024, 1024, 8, &id) != 0) return state.SkipWithError("no buffer");
  for (BufferId id : ids) FillImage(reinterpret_cast<float*>(BufferRecordOf(id).data), 1024 * 1024);
  const RunContext run{threads};
  for (auto _ : state) {
    // All three tiles go forward before any goes back, in both modes, so the two do the same
    // transforms in the same direction order.
    for (bool forward : {true, false}) {
      if (together) {
        // One call takes all three ids.
        TransformSeveral2D(forward, ids, 3, nullptr, nullptr, nullptr, threads);
      } else {
        // One call per tile: the next tile starts only when the call for the previous one has
        // returned.
        for (BufferId id : ids)
          forward ? ForwardTransform2D(id, false, false, &run, 0, 0, 0)
                  : InverseTransform2D(id, false, false, &run, 0, 0, 0);
      }
    }
    benchmark::ClobberMemory();
  }
  FlushBuffers();
}
void BM_TilesOneByOne(benchmark::State& state) { TilesFwdInv(state, false); }
void BM_TilesTogether(benchmark::State& state) { TilesFwdInv(state, true); }

// Used both to register the benchmarks and to build the comparison names, so the two lists agree.
// With 8 cores it gives 2, 4, 8; with 4 or fewer just 2, 4, so no count appears twice.
std::vector<int> ThreadCounts() {
  std::vector<int> counts = {2, 4};
  // All cores as the module counts them: the processors this process may run on.
  RequestThreads(0);
  const int cores = ResolveRequestedThreads();
  // Drops the request made only to learn the number of cores, before any benchmark runs.
  ForgetThreadRequest();
  if (cores > 4) counts.push_back(cores);
  return counts;
}

// Real time is what counts here: by default the library takes the main thread's CPU time, which
// would miss work done on other threads. It also adds "/real_time" to the reported names.
void Threads(benchmark::internal::Benchmark* b) {
  for (int t : ThreadCounts()) b->Arg(t);
  b->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->UseRealTime();
}

// Single-threaded, so without UseRealTime; the names of these benchmarks therefore have no
// "/real_time" ending.
void Sides(benchmark::internal::Benchmark* b) {
  for (int n : kSides) b->Arg(n);
  b->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
}

BENCHMARK(BM_Ours2DFloatFwdInv)->Apply(Sides);
BENCHMARK(BM_Fftw2DFloatFwdInv)->Apply(Sides);
BENCHMARK(BM_Ours2DDoubleFwd)->Apply(Sides);
BENCHMARK(BM_Fftw2DDoubleFwd)->Apply(Sides);
BENCHMARK(BM_Ours2DFloatFwdInvThreads)->Apply(Threads);
BENCHMARK(BM_Fftw2DFloatFwdInvThreads)->Apply(Threads);
// Arg(1) adds the one-thread case, which ThreadCounts leaves out, as the base line for both tile
// benchmarks.
BENCHMARK(BM_TilesOneByOne)->Arg(1)->Apply(Threads);
BENCHMARK(BM_TilesTogether)->Arg(1)->Apply(Threads);

const bool kRegistered = [] {
  for (int n : kSides) {
    // Must match the reported name exactly, or the comparison finds no benchmark and is skipped.
    // For n = 1024 the full name is "BM_Ours2DFloatFwdInv/1024/repeats:3".
    const std::string side = std::to_string(n) + "/repeats:" + std::to_string(kRepetitions);
    const std::string label = std::to_string(n);
    AddComparison("2d-float-fwd+inv N=" + label, "BM_Ours2DFloatFwdInv/" + side,
                  "BM_Fftw2DFloatFwdInv/" + side);
    AddComparison("2d-double-fwd N=" + label, "BM_Ours2DDoubleFwd/" + side,
                  "BM_Fftw2DDoubleFwd/" + side);
  }
  for (int t : ThreadCounts()) {
    // For two threads this gives "2/repeats:3/real_time", with the ending that UseRealTime adds in
    // Threads.
    const std::string arg = std::to_string(t) + "/repeats:" + std::to_string(kRepetitions) + "/real_time";
    // The 8192 in the label is written out by hand and has to follow kThreadedSide if that
    // changes.
    AddComparison("2d-float-fwd+inv N=8192 threads=" + std::to_string(t),
                  "BM_Ours2DFloatFwdInvThreads/" + arg, "BM_Fftw2DFloatFwdInvThreads/" + arg);
  }
  return true;
}();

}  // namespace
