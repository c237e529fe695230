#include "platform/thread_pool.h"

#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <thread>

#include "platform/address_wait.h"
#include "platform/thread_pool_system.h"

namespace {

std::atomic<int32_t> gRequested{-1};  // from the export; -1 while it was never called
std::atomic<int32_t> gStarted{0};
// Set while a thread runs a parallel job's work: what that work asks to share runs on it alone.
// In the static block of each thread (where the system has one): a module loaded at run time
// otherwise gets its thread variables from malloc on a thread's first use, which opens a
// malloc arena of its own for every helper and, when memory is short, ends the process.
QX_STATIC_TLS thread_local bool tInsideJob = false;

class InsideJob {
 public:
  InsideJob() : outer_(tInsideJob) { tInsideJob = true; }
  ~InsideJob() { tInsideJob = outer_; }
  InsideJob(const InsideJob&) = delete;
  InsideJob& operator=(const InsideJob&) = delete;

 private:
  bool outer_;
};

int32_t PerCore() {
  const int32_t cores = ProcessorsAvailable();
  return cores < 1 ? 1 : cores > kMaxThreads ? kMaxThreads : cores;
}

// More threads than processors only cost memory (a stack and scratch each) and give the same
// bytes no sooner.
int32_t Effective(int64_t n) {
  const int32_t cores = PerCore();
  if (n == 0) return cores;
  return n > cores ? cores : int32_t(n);
}

// QUELLIX_THREADS as a count, 1 when it is unset or not a plain decimal number.
int32_t FromEnvironment() {
  const char* text = std::getenv("QUELLIX_THREADS");
  if (text == nullptr || *text == '\0') return 1;
  int64_t n = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return 1;
    n = n * 10 + (*p - '0');
    if (n > kMaxThreads) n = kMaxThreads;  // long texts cannot overflow
  }
  return Effective(n);
}

#if defined(__SSE__) || defined(__x86_64__)
uint32_t FloatMode() { return _mm_getcsr(); }
void SetFloatMode(uint32_t mode) { _mm_setcsr(mode); }
#else
uint32_t FloatMode() { return 0; }
void SetFloatMode(uint32_t) {}
#endif

// Helpers keep looking for work for a short while after a job before they sleep: waking a
// sleeping thread costs far more than a pass over a preview tile, above all on virtual
// machines, and the passes of one transform follow each other closely.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(200);

class Pool {
 public:
  ~Pool() {
    stopping_.store(true, std::memory_order_release);
    for (int32_t i = 0; i < started_; ++i) {
      helpers_[i].ticket.fetch_add(1, std::memory_order_release);
      WakeOne(helpers_[i].ticket);
    }
    for (int32_t i = 0; i < started_; ++i) JoinHelperThread(helpers_[i].handle);
  }

  int32_t Run(int32_t workers, int64_t count, ParallelBody body, void* context,
              BesideBody beside, void* besideContext) {
    workers = Grow(workers - 1) + 1;
    InsideJob inside;
    if (workers == 1) {
      for (int64_t i = 0; i < count; ++i) body(context, 0, i);
      if (beside) beside(besideContext);
      return 1;
    }
    // The job is written while no helper reads it: the last one ended before the last Run
    // returned. A helper reads it only after its ticket moves on.
    body_ = body;
    context_ = context;
    count_ = count;
    floatMode_ = FloatMode();
    next_.store(0, std::memory_order_relaxed);
    running_.store(uint32_t(workers - 1), std::memory_order_relaxed);
    for (int32_t i = 0; i < workers - 1; ++i) {
      Helper& h = helpers_[std::size_t(i)];
      h.ticket.fetch_add(1, std::memory_order_release);
      WakeOne(h.ticket);
    }
    if (beside) beside(besideContext);
    Drain(0);
    SpinThenWait(running_, [&] { return running_.load(std::memory_order_acquire) == 0; });
    return workers;
  }

 private:
  struct Helper {
    std::atomic<uint32_t> ticket{0};
    uint64_t handle = 0;
    Pool* pool = nullptr;
    int32_t index = 0;
    HelperStart start{};
  };

  // Waits until done() holds: first spinning, then asleep on `word` (whose every change that
  // may make done() true is followed by a wake).
  template <typename Done>
  static void SpinThenWait(std::atomic<uint32_t>& word, const Done& done) {
    const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    for (uint32_t k = 1; !done(); ++k) {
      _mm_pause();
      if ((k & 255) == 0 && std::chrono::steady_clock::now() > until) {
        for (uint32_t v; !done();) {
          v = word.load(std::memory_order_acquire);
          if (done()) break;
          WaitWhileEquals(word, v);
        }
        return;
      }
    }
  }

  // Starts helpers until there are `helpers`; returns how many there are (fewer when the
  // system refuses a thread, in which case the run simply uses those it has).
  int32_t Grow(int32_t helpers) {
    if (helpers > kMaxThreads - 1) helpers = kMaxThreads - 1;
    if (started_ == 0 && helpers > 0 && !HoldModuleForHelpers()) return 0;
    while (started_ < helpers) {
      Helper& h = helpers_[std::size_t(started_)];
      h.pool = this;
      h.index = started_ + 1;
      h.start = HelperStart{[](void* p) {
                              Helper* self = static_cast<Helper*>(p);
                              self->pool->Serve(*self, self->index);
                            },
                            &h};
      // No thread (no memory for its stack, or the process's limit): do with those there are.
      if (!StartHelperThread(&h.start, &h.handle)) break;
      ++started_;
      gStarted.store(started_, std::memory_order_relaxed);
    }
    return started_ < helpers ? started_ : helpers;
  }

  void Drain(int32_t worker) {
    for (int64_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < count_;)
      body_(context_, worker, i);
  }

  void Serve(Helper& h, int32_t index) {
    uint32_t seen = 0;
    for (;;) {
      const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
      uint32_t t;
      for (uint32_t k = 1; (t = h.ticket.load(std::memory_order_acquire)) == seen; ++k) {
        _mm_pause();
        if ((k & 255) == 0 && std::chrono::steady_clock::now() > until) {
          WaitWhileEquals(h.ticket, seen);
        }
      }
      seen = t;
      if (stopping_.load(std::memory_order_acquire)) return;
      // The caller's rounding and flush-to-zero modes, so that every value is formed alike.
      if (FloatMode() != floatMode_) SetFloatMode(floatMode_);
      {
        InsideJob inside;
        Drain(index);
      }
      if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) WakeOne(running_);
    }
  }

  // Not a vector: a helper keeps a reference to its own entry.
  Helper helpers_[kMaxThreads - 1];
  int32_t started_ = 0;
  std::atomic<bool> stopping_{false};
  ParallelBody body_ = nullptr;
  void* context_ = nullptr;
  int64_t count_ = 0;
  uint32_t floatMode_ = 0;
  std::atomic<uint32_t> running_{0};
  std::atomic<int64_t> next_{0};
};

// Built on first use, so that a process that never asks for threads never has any. A child
// forked after the pool started has none of its threads (and perhaps a locked mutex): it
// leaves that pool alone and builds one of its own. Where helpers are not joined at unload,
// the pool is never destroyed: a joinable thread's destructor would end the process.
struct PoolHolder {
  Pool* pool = nullptr;
  int64_t owner = 0;
  ~PoolHolder() {
    if (kJoinHelpersAtUnload && pool != nullptr && owner == ThisProcess()) delete pool;
  }
};

Pool* ThePool() {
  static PoolHolder holder;
  const int64_t self = ThisProcess();
  if (holder.pool == nullptr || holder.owner != self) {
    gStarted.store(0, std::memory_order_relaxed);
    holder.pool = new (std::nothrow) Pool;
    holder.owner = self;
  }
  return holder.pool;
}

}  // namespace

bool RequestThreads(int32_t n) {
  if (n < 0) return false;
  gRequested.store(n, std::memory_order_relaxed);
  return true;
}

void ForgetThreadRequest() { gRequested.store(-1, std::memory_order_relaxed); }

int32_t ResolveRequestedThreads() {
  const int32_t requested = gRequested.load(std::memory_order_relaxed);
  return requested >= 0 ? Effective(requested) : FromEnvironment();
}

int32_t WorkersHere(int32_t threads) {
  if (tInsideJob) return 1;
  return threads < 1 ? 1 : threads > kMaxThreads ? kMaxThreads : threads;
}
int32_t StartedPoolThreads() { return gStarted.load(std::memory_order_relaxed); }

int32_t ParallelForBeside(int32_t workers, int64_t count, ParallelBody body, void* context,
                          BesideBody beside, void* besideContext) {
  if (count < 0) count = 0;
  if (workers > count + (beside ? 1 : 0)) workers = int32_t(count) + (beside ? 1 : 0);
  Pool* pool = workers > 1 && !tInsideJob ? ThePool() : nullptr;
  if (pool == nullptr) {
    InsideJob inside;
    for (int64_t i = 0; i < count; ++i) body(context, 0, i);
    if (beside) beside(besideContext);
    return 1;
  }
  return pool->Run(workers, count, body, context, beside, besideContext);
}

int32_t ParallelFor(int32_t workers, int64_t count, ParallelBody body, void* context) {
  return ParallelForBeside(workers, count, body, context, nullptr, nullptr);
}
