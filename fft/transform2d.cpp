// Two-dimensional transforms of complex-float buffers in place.
//
// The buffer is never transposed. Rows are transformed where they lie; columns are taken in
// blocks of B adjacent columns (64 or 128 bytes of each row), gathered into contiguous lines
// of a small work block, transformed there and scattered back. Every row is thus touched in
// runs of whole cache lines and the work memory does not grow with the buffer's area.
//
// The quadrant swap is not a pass of its own either: moving the spectrum by half a period in
// both directions is the same as multiplying the image by (-1)^(x+y) before the forward
// transform, or the result by (-1)^(x+y) after the inverse one. The sign flips are exact and
// ride along with the row pass (forward) or the column scatter (inverse).
//
// Progress polls are made at the counters of the five-phase sequence rows, transpose, rows,
// transpose, swap (forward) or swap, rows, transpose, rows, transpose (inverse), so the host
// sees the same callbacks as if those phases ran one after another.
//
// With several threads each one takes whole rows or whole groups of column blocks, with work
// memory of its own; no line is split, so every value is formed as with one thread.
#include "fft/transform2d.h"

#include <emmintrin.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <thread>

#include "fft/complex_fft.h"
#include "fft/fft_dispatch.h"
#include "fft/float_fft.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "platform/thread_pool.h"

namespace {

constexpr int32_t kPhases = 5;
constexpr int32_t kPollBits = 0x111;
constexpr uint32_t kTile = 32;

// True when the run asked to stop. A phase whose counter runs over D values places step k at
// (phase·D + k) / (5·D) of the transform's stretch of the progress scale.
bool Poll(const TransformProgress* p, int32_t phase, int32_t D, int32_t k) {
  if (p == nullptr || (k & kPollBits) != kPollBits) return false;
  if (p->sink == nullptr || p->sink->poll == nullptr) return false;
  const ProgressPoint at{p->from, p->to, p->scale, int64_t(phase) * D + k, int64_t(kPhases) * D};
  return p->sink->poll(p->sink->context, at);
}

// The polls of a phase whose work is done by another pass (or needs none).
bool PollPhase(const TransformProgress* p, int32_t phase, int32_t D, int32_t count) {
  if (p == nullptr) return false;
  for (int32_t k = 0; k < count; ++k)
    if (Poll(p, phase, D, k)) return true;
  return false;
}

int32_t TransposeSteps(uint32_t w, uint32_t h) { return int32_t((w / kTile) * (h / kTile) / 2 + 1); }

bool IsPowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// A live buffer of 8-byte pixels, or null.
BufferRecord* ComplexBuffer(BufferId id) {
  if (id < 1 || id >= kBufferSlots) return nullptr;
  BufferRecord& r = BufferRecordOf(id);
  if (r.free || r.data == nullptr || r.bytesPerPixel != 8) return nullptr;
  return &r;
}

// A 64-byte aligned view into a zero-filled block.
struct WorkBlock {
  void* raw = nullptr;
  void* Take(std::size_t bytes) {
    raw = AllocateBlock(bytes + 64);
    if (raw == nullptr) return nullptr;
    const auto p = reinterpret_cast<std::uintptr_t>(raw);
    return reinterpret_cast<void*>((p + 63) & ~std::uintptr_t(63));
  }
  ~WorkBlock() { ReleaseBlock(raw); }
};

const __m128 kSignOdd = _mm_castsi128_ps(_mm_set_epi32(int(0x80000000u), int(0x80000000u), 0, 0));
const __m128 kSignEven = _mm_castsi128_ps(_mm_set_epi32(0, 0, int(0x80000000u), int(0x80000000u)));

// Multiplies row y by (-1)^(x+y).
void FlipCheckerboard(float* row, uint32_t w, uint32_t y) {
  const __m128 m = (y & 1) ? kSignEven : kSignOdd;
  for (uint32_t x = 0; x < w; x += 2) _mm_storeu_ps(row + 2 * x, _mm_xor_ps(_mm_loadu_ps(row + 2 * x), m));
}

// Every row of a column sweep lies on its own page; asking for rows ahead keeps several
// misses and page walks in flight.
constexpr uint32_t kPrefetchRows = 16;

// One sweep down a column block pair: the transformed lines `done` go back into columns
// x0 … x0+B-1 (at `dst`), and columns x0+B … x0+2B-1 (at `src`) are gathered into the lines
// `next`. Both blocks lie on the same pages of their rows, so every row is visited once.
// Rows are `pitch` floats apart, lines `ls` floats. With Sign the scattered values are
// multiplied by (-1)^(x+y) (x0 is even), with Scale by `scale`.
template <uint32_t B, bool Put, bool Get, bool Sign, bool Scale>
void Exchange(const float* done, float* dst, const float* src, float* next, std::size_t pitch, uint32_t h,
              std::size_t ls, float scale) {
  const __m128 s = _mm_set1_ps(scale);
  for (uint32_t y = 0; y < h; y += 2) {
    if (y + kPrefetchRows < h) {
      const std::size_t ahead = (y + kPrefetchRows) * pitch;
      for (uint32_t r = 0; r < 2; ++r)
        for (uint32_t j = 0; j < B; j += 8) {
          if constexpr (Put) _mm_prefetch(reinterpret_cast<const char*>(dst + ahead + r * pitch + 2 * j), _MM_HINT_T0);
          if constexpr (Get) _mm_prefetch(reinterpret_cast<const char*>(src + ahead + r * pitch + 2 * j), _MM_HINT_T0);
        }
    }
    if constexpr (Put) {
      float* r0 = dst + y * pitch;
      float* r1 = r0 + pitch;
      const float* from = done + 2 * y;
      for (uint32_t j = 0; j < B; j += 2) {
        const __m128 lo = _mm_load_ps(from + j * ls);        // (x0+j, y), (x0+j, y+1)
        const __m128 hi = _mm_load_ps(from + (j + 1) * ls);  // (x0+j+1, y), (x0+j+1, y+1)
        __m128 a = _mm_movelh_ps(lo, hi);
        __m128 b = _mm_movehl_ps(hi, lo);
        if constexpr (Sign) {
          a = _mm_xor_ps(a, kSignOdd);
          b = _mm_xor_ps(b, kSignEven);
        }
        if constexpr (Scale) {
          a = _mm_mul_ps(a, s);
          b = _mm_mul_ps(b, s);
        }
        _mm_storeu_ps(r0 + 2 * j, a);
        _mm_storeu_ps(r1 + 2 * j, b);
      }
    }
    if constexpr (Get) {
      const float* r0 = src + y * pitch;
      const float* r1 = r0 + pitch;
      float* to = next + 2 * y;
      for (uint32_t j = 0; j < B; j += 2) {
        const __m128 a = _mm_loadu_ps(r0 + 2 * j);  // (x, y), (x+1, y)
        const __m128 b = _mm_loadu_ps(r1 + 2 * j);  // the same at y+1
        _mm_store_ps(to + j * ls, _mm_movelh_ps(a, b));
        _mm_store_ps(to + (j + 1) * ls, _mm_movehl_ps(b, a));
      }
    }
  }
}

// One worker's memory: two sets of B column lines, and the line kernels' scratch.
struct Scratch {
  float* lines;
  double* work;  // highPrecision: the widened row, the kernel's output and its two scratch lines
  double* out;
  double* doubleA;
  double* doubleB;
  float* floatA;  // single precision: the kernel's two scratch lines
  float* floatB;
};

struct Plan {
  float* data;
  uint32_t w, h;
  std::size_t pitch;  // floats per row
  bool forward;
  bool highPrecision;
  int32_t log2w, log2h;
  std::size_t lineStride;
  const TransformProgress* progress;
  int32_t threads;
  const Scratch* scratch;  // one per thread
  const ColumnBlockSink* sink;
  const RowPrelude* prelude;
  int32_t buffer;  // the index the prelude is given
};

void TransformOne(const Plan& p, const Scratch& s, float* line, uint32_t n, int32_t log2n) {
  if (p.highPrecision)
    TransformLineWith(p.forward, line, n, s.work, s.out, s.doubleA, s.doubleB);
  else if (p.forward)
    FloatFftForwardWith(line, log2n, s.floatA, s.floatB);
  else
    FloatFftInverseWith(line, log2n, s.floatA, s.floatB);
}

// TransformLine's forward transform of row y multiplied by (-1)^(x+y), the signs applied
// while widening rather than in a pass of their own.
void ForwardRowInDouble(float* row, uint32_t w, uint32_t y, const Scratch& s) {
  const double even = (y & 1) ? -1.0 : 1.0, odd = -even;
  double* work = s.work;
  for (uint32_t i = 0; i < 2 * w; i += 4) {
    work[i] = row[i] * even;
    work[i + 1] = row[i + 1] * even;
    work[i + 2] = row[i + 2] * odd;
    work[i + 3] = row[i + 3] * odd;
  }
  ComplexFftInto(int32_t(w), -1, work, s.out, s.doubleA, s.doubleB);
  for (uint32_t i = 0; i < 2 * w; ++i) row[i] = static_cast<float>(s.out[i]);
}

void TransformRow(const Plan& p, const Scratch& s, uint32_t y) {
  float* row = p.data + y * p.pitch;
  if (p.prelude != nullptr) p.prelude->apply(p.prelude->context, p.buffer, y, row);
  if (p.forward && p.highPrecision) {
    ForwardRowInDouble(row, p.w, y, s);
    return;
  }
  if (p.forward) FlipCheckerboard(row, p.w, y);
  TransformOne(p, s, row, p.w, p.log2w);
}

// Work is handed to the threads in chunks; the polls of a chunk's counters are made on the
// caller's thread, in order, before the chunk runs, so the host sees the same calls as when
// one thread polls line by line. A chunk is a few lines per thread: a cancel is seen after
// at most one chunk of work.
constexpr uint32_t kRowsPerThreadChunk = 32;
constexpr uint32_t kBlocksPerItem = 4;    // column blocks one thread sweeps in one go
constexpr uint32_t kItemsPerThreadChunk = 4;

// A pass of `units` independent pieces of work on the run's threads whose polls are made on
// the caller's thread, `chunk` units' worth at a time: polls(u0, u1) makes those of units
// [u0, u1) and returns true to stop; work(worker, u) does unit u. A chunk's units are handed out
// only once its polls are made, and those polls come once the chunk two before is done: the
// threads find the next chunk ready as they finish one, instead of waiting at the end of every
// chunk for the slowest of them. The host sees the same polls in the same order; after one
// answers stop no later unit starts.
template <typename Polls, typename Work>
bool PolledPass(int32_t threads, uint32_t units, uint32_t chunk, const Polls& polls, const Work& work) {
  std::atomic<uint32_t> next{0}, released{0}, done{0};
  std::atomic<bool> stopped{false};
  bool polled = false;  // the caller's own: its polls are over
  const auto take = [&](int32_t worker) {  // one released unit, if one is left
    uint32_t u = next.load(std::memory_order_relaxed);
    while (u < released.load(std::memory_order_acquire)) {
      if (next.compare_exchange_weak(u, u + 1, std::memory_order_relaxed)) {
        work(worker, u);
        done.fetch_add(1, std::memory_order_release);
        return true;
      }
    }
    return false;
  };
  const auto help = [&](int32_t worker) {
    while (next.load(std::memory_order_relaxed) < units && !stopped.load(std::memory_order_acquire))
      if (!take(worker)) _mm_pause();
  };
  // Items of the caller's (worker 0) come after its polls; without helpers they come first,
  // and the polls then do all the work themselves.
  auto helper = [&](int32_t worker, int64_t) {
    if (worker != 0 || polled) help(worker);
  };
  auto poller = [&] {
    for (uint32_t u0 = 0; u0 < units; u0 += chunk) {
      const uint32_t need = u0 >= chunk ? u0 - chunk : 0;
      while (done.load(std::memory_order_acquire) < need)
        if (!take(0)) _mm_pause();
      if (polls(u0, units - u0 < chunk ? units : u0 + chunk)) {
        stopped.store(true, std::memory_order_release);
        break;
      }
      released.store(units - u0 < chunk ? units : u0 + chunk, std::memory_order_release);
    }
    polled = true;
    help(0);
  };
  ParallelForBeside(threads, threads - 1, helper, poller);
  return !stopped.load(std::memory_order_relaxed);
}

bool RowPass(const Plan& p, int32_t phase) {
  if (p.threads <= 1) {
    for (uint32_t y = 0; y < p.h; ++y) {
      if (Poll(p.progress, phase, int32_t(p.h), int32_t(y))) return false;
      TransformRow(p, p.scratch[0], y);
    }
    return true;
  }
  if (p.progress == nullptr) {
    auto rows = [&](int32_t worker, int64_t y) { TransformRow(p, p.scratch[worker], uint32_t(y)); };
    ParallelFor(p.threads, p.h, rows);
    return true;
  }
  const auto polls = [&](uint32_t y0, uint32_t y1) {
    for (uint32_t y = y0; y < y1; ++y)
      if (Poll(p.progress, phase, int32_t(p.h), int32_t(y))) return true;
    return false;
  };
  const auto row = [&](int32_t worker, uint32_t y) { TransformRow(p, p.scratch[worker], y); };
  return PolledPass(p.threads, p.h, kRowsPerThreadChunk * uint32_t(p.threads), polls, row);
}

template <uint32_t B, bool Put, bool Get>
void ExchangeFor(const Plan& p, const float* done, float* dst, const float* src, float* next) {
  const float scale = std::ldexp(1.0f, -(p.log2w + p.log2h));
  if (!Put || p.forward)
    Exchange<B, Put, Get, false, false>(done, dst, src, next, p.pitch, p.h, p.lineStride, 1.0f);
  else if (p.highPrecision)
    Exchange<B, Put, Get, true, true>(done, dst, src, next, p.pitch, p.h, p.lineStride, scale);
  else
    Exchange<B, Put, Get, true, false>(done, dst, src, next, p.pitch, p.h, p.lineStride, 1.0f);
}

// Columns x0 … x1-1 (whole blocks of B). Two sets of B lines: one being transformed and
// written back while the next block is read into the other. `polls(x)` is asked before block
// x is read and stops the sweep when it returns true.
template <uint32_t B, typename Polls>
bool ColumnRange(const Plan& p, const Scratch& s, uint32_t x0, uint32_t x1, const Polls& polls) {
  float* current = s.lines;
  float* next = s.lines + B * p.lineStride;
  if (polls(x0)) return false;
  ExchangeFor<B, false, true>(p, nullptr, nullptr, p.data + 2 * std::size_t(x0), current);
  for (uint32_t x = x0; x < x1; x += B) {
    for (uint32_t j = 0; j < B; ++j) TransformOne(p, s, current + j * p.lineStride, p.h, p.log2h);
    if (p.sink != nullptr) p.sink->take(p.sink->context, x, B, current, p.lineStride);
    float* block = p.data + 2 * std::size_t(x);
    const bool put = p.sink == nullptr || !p.sink->columnsOnly;
    if (x + B < x1) {
      if (polls(x + B)) return false;
      if (put)
        ExchangeFor<B, true, true>(p, current, block, block + 2 * B, next);
      else
        ExchangeFor<B, false, true>(p, nullptr, nullptr, block + 2 * B, next);
    } else if (put) {
      ExchangeFor<B, true, false>(p, current, block, nullptr, nullptr);
    }
    float* t = current;
    current = next;
    next = t;
  }
  return true;
}

// The columns are the rows of the transposed buffer, so column k polls as row k; a block's
// polls come before any of its columns is read.
template <uint32_t B>
bool ColumnPass(const Plan& p, int32_t phase) {
  const auto pollColumns = [&](uint32_t x0, uint32_t x1) {
    for (uint32_t k = x0; k < x1; ++k)
      if (Poll(p.progress, phase, int32_t(p.w), int32_t(k))) return true;
    return false;
  };
  if (p.threads <= 1)
    return ColumnRange<B>(p, p.scratch[0], 0, p.w, [&](uint32_t x) { return pollColumns(x, x + B); });
  const auto none = [](uint32_t) { return false; };
  const uint32_t item = kBlocksPerItem * B;
  const uint32_t items = (p.w + item - 1) / item;
  const auto blocks = [&](int32_t worker, uint32_t i) {
    const uint32_t a = i * item;
    ColumnRange<B>(p, p.scratch[worker], a, p.w - a < item ? p.w : a + item, none);
  };
  if (p.progress == nullptr) {
    auto all = [&](int32_t worker, int64_t i) { blocks(worker, uint32_t(i)); };
    ParallelFor(p.threads, items, all);
    return true;
  }
  const auto polls = [&](uint32_t i0, uint32_t i1) {
    return pollColumns(i0 * item, i1 * item < p.w ? i1 * item : p.w);
  };
  return PolledPass(p.threads, items, kItemsPerThreadChunk * uint32_t(p.threads), polls, blocks);
}

int32_t Log2(uint32_t n) {
  int32_t l = 0;
  while ((1u << l) < n) ++l;
  return l;
}

// One worker's scratch from two zero-filled blocks (its column lines, the kernels' lines);
// false when memory is short.
bool TakeScratch(WorkBlock& lineBlock, WorkBlock& kernelBlock, Scratch& s, std::size_t lineFloats,
                 uint32_t longest, bool highPrecision) {
  s = Scratch{};
  s.lines = static_cast<float*>(lineBlock.Take(sizeof(float) * lineFloats));
  if (s.lines == nullptr) return false;
  const std::size_t doubles = sizeof(double) * 2 * longest;  // a multiple of 64 from 8 on
  const std::size_t floats = sizeof(float) * 2 * longest;
  auto* rest = static_cast<uint8_t*>(kernelBlock.Take(highPrecision ? 4 * doubles : 2 * floats));
  if (rest == nullptr) return false;
  if (highPrecision) {
    s.work = reinterpret_cast<double*>(rest);
    s.out = reinterpret_cast<double*>(rest + doubles);
    s.doubleA = reinterpret_cast<double*>(rest + 2 * doubles);
    s.doubleB = reinterpret_cast<double*>(rest + 3 * doubles);
  } else {
    s.floatA = reinterpret_cast<float*>(rest);
    s.floatB = reinterpret_cast<float*>(rest + floats);
  }
  return true;
}

// The shape a transform accepts: powers of two from 8 to 16384 on each side.
bool TransformableShape(const BufferRecord* rec) {
  if (rec == nullptr) return false;
  const uint32_t w = rec->width, h = rec->height;
  return IsPowerOfTwo(w) && IsPowerOfTwo(h) && w >= 8 && h >= 8 && w <= 16384 && h <= 16384;
}

uint32_t BlockWidth(uint32_t w) { return w >= 16 ? 16 : 8; }

// The plan of one buffer (its shape checked), without threads or scratch.
Plan PlanFor(BufferRecord* rec, bool forward, bool highPrecision) {
  Plan p{};
  p.data = reinterpret_cast<float*>(rec->data);
  p.w = rec->width;
  p.h = rec->height;
  p.pitch = 2 * std::size_t(p.w);
  p.forward = forward;
  p.highPrecision = highPrecision;
  p.log2w = Log2(p.w);
  p.log2h = Log2(p.h);
  p.lineStride = 2 * (std::size_t(p.h) + 8);  // a cache line apart mod 4 KiB: no set aliasing
  return p;
}

// Every worker's memory, all of it before any buffer is touched: per thread 2·B column lines
// and the line kernels' scratch, whatever the buffer's size. At most `most` threads: more
// than there are lines to share would only hold memory.
struct ThreadScratch {
  WorkBlock lineBlocks[kMaxThreads], kernelBlocks[kMaxThreads];
  Scratch scratch[kMaxThreads];
  int32_t threads = 0;

  bool Take(const Plan& p, uint32_t most, int32_t runThreads) {
    int32_t n = WorkersHere(runThreads);
    if (n > int32_t(most)) n = int32_t(most);
    if (n < 1) n = 1;
    // Memory for fewer threads than asked gives the same bytes: only the first is required.
    for (int32_t t = 0; t < n; ++t)
      if (!TakeScratch(lineBlocks[t], kernelBlocks[t], scratch[t], p.lineStride * 2 * BlockWidth(p.w),
                       p.w > p.h ? p.w : p.h, p.highPrecision)) {
        if (t == 0) return false;
        n = t;
        break;
      }
    threads = n;
    // The kernels' tables are built before any thread needs them.
    if (p.highPrecision)
      quellix_fft::DoubleStageTwiddles();
    else
      quellix_fft::FloatStageTwiddles();
    return true;
  }
};

int32_t Transform2D(bool forward, BufferId id, bool reportProgress, bool highPrecision, const RunContext* run,
                    int32_t from, int32_t to, int32_t scale, const ColumnBlockSink* sink,
                    const RowPrelude* prelude) {
  BufferRecord* rec = ComplexBuffer(id);
  if (!TransformableShape(rec)) return kStatusBadParameter;
  const uint32_t w = rec->width, h = rec->height;

  const TransformProgress progress{run ? run->progress : nullptr, from, to, scale};
  Plan p = PlanFor(rec, forward, highPrecision);
  p.progress = reportProgress ? &progress : nullptr;
  p.sink = forward ? sink : nullptr;
  p.prelude = prelude;

  const uint32_t B = BlockWidth(w);
  ThreadScratch own;
  if (!own.Take(p, w / B < h ? w / B : h, run ? run->threads : 1)) return kStatusNoMemory;
  p.threads = own.threads;
  p.scratch = own.scratch;

  rec->changed = 1;
  const int32_t transposeSteps = TransposeSteps(w, h);
  const int32_t tileRows = int32_t(h / kTile);
  const auto columns = [&](int32_t phase) {
    return B == 16 ? ColumnPass<16>(p, phase) : ColumnPass<8>(p, phase);
  };
  bool done;
  if (forward) {
    done = RowPass(p, 0) && !PollPhase(p.progress, 1, transposeSteps, tileRows) && columns(2) &&
           !PollPhase(p.progress, 3, transposeSteps, tileRows) &&
           !PollPhase(p.progress, 4, int32_t(h / 2), int32_t(h / 2));
  } else {
    done = !PollPhase(p.progress, 0, int32_t(h / 2), int32_t(h / 2)) && RowPass(p, 1) &&
           !PollPhase(p.progress, 2, transposeSteps, tileRows) && columns(3) &&
           !PollPhase(p.progress, 4, transposeSteps, tileRows);
  }
  return done ? 0 : kStatusCancelled;
}

}  // namespace

int32_t ForwardTransform2D(BufferId id, bool reportProgress, bool highPrecision, const RunContext* run,
                           int32_t progressFrom, int32_t progressTo, int32_t progressScale) {
  return Transform2D(true, id, reportProgress, highPrecision, run, progressFrom, progressTo, progressScale,
                     nullptr, nullptr);
}

int32_t ForwardTransform2DSeeingColumns(BufferId id, bool reportProgress, bool highPrecision,
                                        const RunContext* run, int32_t progressFrom, int32_t progressTo,
                                        int32_t progressScale, const ColumnBlockSink* sink) {
  return Transform2D(true, id, reportProgress, highPrecision, run, progressFrom, progressTo, progressScale,
                     sink, nullptr);
}

int32_t InverseTransform2D(BufferId id, bool reportProgress, bool highPrecision, const RunContext* run,
                           int32_t progressFrom, int32_t progressTo, int32_t progressScale) {
  return Transform2D(false, id, reportProgress, highPrecision, run, progressFrom, progressTo, progressScale,
                     nullptr, nullptr);
}

int32_t InverseTransform2DAfterRows(BufferId id, bool reportProgress, bool highPrecision, const RunContext* run,
                                    int32_t progressFrom, int32_t progressTo, int32_t progressScale,
                                    const RowPrelude* prelude) {
  return Transform2D(false, id, reportProgress, highPrecision, run, progressFrom, progressTo, progressScale,
                     nullptr, prelude);
}

namespace {

constexpr int32_t kMostBuffers = 8;
constexpr uint32_t kRowsPerItem = 8;
constexpr uint32_t kBlocksPerSeveralItem = 2;

// One stream of work over several buffers: all their row bands, then all their column items.
// A column item of buffer b may only start once every row of b is done; items are handed out
// in order, so the rows it waits for are already running on other threads.
struct Several {
  Plan plans[kMostBuffers];
  int32_t count = 0;
  uint32_t rowItems = 0;  // per buffer
  uint32_t columnItems = 0;
  uint32_t columnsPerItem = 0;
  std::atomic<uint32_t> rowsDone[kMostBuffers];
  const Scratch* scratch = nullptr;
};

template <uint32_t B>
void RunSeveralItem(Several& work, int32_t worker, int64_t item) {
  const Scratch& s = work.scratch[worker];
  const int64_t rows = int64_t(work.rowItems) * work.count;
  if (item < rows) {
    const int32_t b = int32_t(item / work.rowItems);
    const Plan& p = work.plans[b];
    const uint32_t y0 = uint32_t(item % work.rowItems) * kRowsPerItem;
    const uint32_t y1 = p.h - y0 < kRowsPerItem ? p.h : y0 + kRowsPerItem;
    for (uint32_t y = y0; y < y1; ++y) TransformRow(p, s, y);
    work.rowsDone[b].fetch_add(1, std::memory_order_release);
    return;
  }
  const int64_t k = item - rows;
  const int32_t b = int32_t(k / work.columnItems);
  const Plan& p = work.plans[b];
  for (uint32_t spins = 0; work.rowsDone[b].load(std::memory_order_acquire) < work.rowItems; ++spins) {
    if (spins < 4096)
      _mm_pause();
    else
      std::this_thread::yield();
  }
  const uint32_t x0 = uint32_t(k % work.columnItems) * work.columnsPerItem;
  const uint32_t x1 = p.w - x0 < work.columnsPerItem ? p.w : x0 + work.columnsPerItem;
  ColumnRange<B>(p, s, x0, x1, [](uint32_t) { return false; });
}

}  // namespace

int32_t SwapQuadrants(BufferId id, int32_t phase, const TransformProgress* progress) {
  BufferRecord* rec = ComplexBuffer(id);
  if (rec == nullptr || rec->width % 2 != 0 || rec->height % 2 != 0) return kStatusBadParameter;
  const std::size_t w = rec->width, h = rec->height, half = w / 2 * 8, rowBytes = w * 8;
  rec->changed = 1;
  for (std::size_t y = 0; y < h / 2; ++y) {
    if (Poll(progress, phase, int32_t(h / 2), int32_t(y))) return kStatusCancelled;
    uint8_t* a = rec->data + y * rowBytes;
    uint8_t* b = a + h / 2 * rowBytes;
    // (x, y) <-> (x + w/2, y + h/2) and (x + w/2, y) <-> (x, y + h/2)
    uint8_t tmp[256];
    for (std::size_t x = 0; x < half; x += sizeof tmp) {
      const std::size_t n = half - x < sizeof tmp ? half - x : sizeof tmp;
      std::memcpy(tmp, a + x, n);
      std::memcpy(a + x, b + half + x, n);
      std::memcpy(b + half + x, tmp, n);
      std::memcpy(tmp, a + half + x, n);
      std::memcpy(a + half + x, b + x, n);
      std::memcpy(b + x, tmp, n);
    }
  }
  return 0;
}

int32_t TransposeBuffer(BufferId id, int32_t phase, const TransformProgress* progress) {
  BufferRecord* rec = ComplexBuffer(id);
  if (rec == nullptr || rec->width != rec->height || rec->width % kTile != 0) return kStatusBadParameter;
  constexpr std::size_t kTileBytes = kTile * kTile * 8;
  WorkBlock blockA, blockB;
  auto* ta = static_cast<uint64_t*>(blockA.Take(kTileBytes));
  auto* tb = ta ? static_cast<uint64_t*>(blockB.Take(kTileBytes)) : nullptr;
  if (tb == nullptr) return kStatusNoMemory;

  const std::size_t n = rec->width, rowBytes = n * 8;
  const auto read = [&](uint64_t* tile, std::size_t r, std::size_t c) {
    for (std::size_t i = 0; i < kTile; ++i)
      std::memcpy(tile + i * kTile, rec->data + (r * kTile + i) * rowBytes + c * kTile * 8, kTile * 8);
  };
  // Writes the transpose of `tile` as tile (r, c), one whole destination row at a time.
  const auto writeTransposed = [&](const uint64_t* tile, std::size_t r, std::size_t c) {
    uint64_t row[kTile];
    for (std::size_t i = 0; i < kTile; ++i) {
      for (std::size_t j = 0; j < kTile; ++j) row[j] = tile[j * kTile + i];
      std::memcpy(rec->data + (r * kTile + i) * rowBytes + c * kTile * 8, row, sizeof row);
    }
  };
  rec->changed = 1;
  const int32_t steps = TransposeSteps(rec->width, rec->height);
  for (std::size_t r = 0; r < n / kTile; ++r) {
    if (Poll(progress, phase, steps, int32_t(r))) return kStatusCancelled;
    for (std::size_t c = 0; c <= r; ++c) {
      read(ta, r, c);
      if (c != r) {
        read(tb, c, r);
        writeTransposed(tb, r, c);
        writeTransposed(ta, c, r);
      } else {
        writeTransposed(ta, r, r);
      }
    }
  }
  return 0;
}

int32_t TransformSeveral2D(bool forward, const BufferId* ids, int32_t count, const RowPrelude* prelude,
                           void (*beside)(void*), void* besideContext, int32_t threads) {
  const auto fail = [&](int32_t status) {
    if (beside != nullptr) beside(besideContext);
    return status;
  };
  if (ids == nullptr || count < 1 || count > kMostBuffers) return fail(kStatusBadParameter);
  Several work;
  for (int32_t b = 0; b < count; ++b) {
    BufferRecord* rec = ComplexBuffer(ids[b]);
    if (!TransformableShape(rec)) return fail(kStatusBadParameter);
    if (b > 0 && (rec->width != work.plans[0].w || rec->height != work.plans[0].h)) return fail(kStatusBadParameter);
    for (int32_t a = 0; a < b; ++a)
      if (ids[a] == ids[b]) return fail(kStatusBadParameter);  // one buffer twice would race with itself
    work.plans[b] = PlanFor(rec, forward, false);
    work.plans[b].prelude = prelude;
    work.plans[b].buffer = b;
    work.rowsDone[b].store(0, std::memory_order_relaxed);
  }
  work.count = count;
  const Plan& first = work.plans[0];
  const uint32_t B = BlockWidth(first.w);
  work.rowItems = (first.h + kRowsPerItem - 1) / kRowsPerItem;
  work.columnsPerItem = first.w >= kBlocksPerSeveralItem * B ? kBlocksPerSeveralItem * B : B;
  work.columnItems = first.w / work.columnsPerItem;

  ThreadScratch own;
  if (!own.Take(first, uint32_t(count) * (work.rowItems > work.columnItems ? work.rowItems : work.columnItems),
                threads))
    return fail(kStatusNoMemory);
  work.scratch = own.scratch;
  for (int32_t b = 0; b < count; ++b) {
    BufferRecordOf(ids[b]).changed = 1;
    work.plans[b].threads = 1;
    work.plans[b].scratch = own.scratch;
  }
  const int64_t items = int64_t(count) * (work.rowItems + work.columnItems);
  auto body = [&](int32_t worker, int64_t item) {
    if (B == 16)
      RunSeveralItem<16>(work, worker, item);
    else
      RunSeveralItem<8>(work, worker, item);
  };
  auto none = [] {};
  if (beside != nullptr) {
    auto call = [&] { beside(besideContext); };
    ParallelForBeside(own.threads, items, body, call);
  } else {
    ParallelForBeside(own.threads, items, body, none);
  }
  return 0;
}
