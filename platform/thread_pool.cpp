#include "platform/thread_pool.h"

#include <sched.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

std::atomic<int32_t> gRequested{-1};  // from the export; -1 while it was never called
int32_t gRunThreads = 1;
std::atomic<int32_t> gStarted{0};
// Set while a thread runs a parallel job's work: what that work asks to share runs on it alone.
thread_local bool tInsideJob = false;

class InsideJob {
 public:
  InsideJob() : outer_(tInsideJob) { tInsideJob = true; }
  ~InsideJob() { tInsideJob = outer_; }
  InsideJob(const InsideJob&) = delete;
  InsideJob& operator=(const InsideJob&) = delete;

 private:
  bool outer_;
};

// The processors this process may run on (a taskset or a container's share), else all.
int32_t PerCore() {
  unsigned cores = std::thread::hardware_concurrency();
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) cores = unsigned(CPU_COUNT(&set));
  return cores == 0 ? 1 : cores > unsigned(kMaxThreads) ? kMaxThreads : int32_t(cores);
}

int32_t Effective(int64_t n) {
  if (n == 0) return PerCore();
  return n > kMaxThreads ? kMaxThreads : int32_t(n);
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

class Pool {
 public:
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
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
    {
      std::lock_guard<std::mutex> lock(mutex_);
      body_ = body;
      context_ = context;
      count_ = count;
      floatMode_ = FloatMode();
      workers_ = workers;
      running_ = workers - 1;
      next_.store(0, std::memory_order_relaxed);
      ++generation_;
    }
    wake_.notify_all();
    if (beside) beside(besideContext);
    Drain(0);
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return running_ == 0; });
    return workers;
  }

 private:
  // Starts helpers until there are `helpers`; returns how many there are (fewer when the
  // system refuses a thread, in which case the run simply uses those it has).
  int32_t Grow(int32_t helpers) {
    while (int32_t(threads_.size()) < helpers) {
      const int32_t index = int32_t(threads_.size()) + 1;
      try {
        threads_.emplace_back([this, index] { Serve(index); });
      } catch (...) {  // no thread (or no memory for its record): do with those there are
        break;
      }
      gStarted.store(int32_t(threads_.size()), std::memory_order_relaxed);
    }
    return int32_t(threads_.size()) < helpers ? int32_t(threads_.size()) : helpers;
  }

  void Drain(int32_t worker) {
    for (int64_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < count_;)
      body_(context_, worker, i);
  }

  void Serve(int32_t index) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      if (index >= workers_) continue;
      const uint32_t mode = floatMode_;
      lock.unlock();
      // The caller's rounding and flush-to-zero modes, so that every value is formed alike.
      if (FloatMode() != mode) SetFloatMode(mode);
      {
        InsideJob inside;
        Drain(index);
      }
      lock.lock();
      if (--running_ == 0) finished_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
  uint64_t generation_ = 0;
  ParallelBody body_ = nullptr;
  void* context_ = nullptr;
  int64_t count_ = 0;
  uint32_t floatMode_ = 0;
  int32_t workers_ = 1;
  int32_t running_ = 0;
  std::atomic<int64_t> next_{0};
};

// Built on first use, so that a process that never asks for threads never has any. A child
// forked after the pool started has none of its threads (and perhaps a locked mutex): it
// leaves that pool alone and builds one of its own.
struct PoolHolder {
  Pool* pool = nullptr;
  pid_t owner = 0;
  ~PoolHolder() {
    if (pool != nullptr && owner == ::getpid()) delete pool;
  }
};

Pool* ThePool() {
  static PoolHolder holder;
  const pid_t self = ::getpid();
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

int32_t RunThreads() { return tInsideJob ? 1 : gRunThreads; }
void SetRunThreads(int32_t n) { gRunThreads = n < 1 ? 1 : n > kMaxThreads ? kMaxThreads : n; }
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
