// Work over a range split among threads: each part is the same whatever the thread count, so
// what is done on them gives the same bytes on one thread as on many.
#pragma once
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace quellix {

// The cores this process may run on (taskset's choice), at least 1.
inline int CoresForFiles() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int n = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  return std::max(n, 1);
}

// A caller's thread count, 0 meaning one per core; as the module, at most 64.
inline int FileThreads(int asked) { return std::min(asked > 0 ? asked : CoresForFiles(), 64); }

// Held while helper threads start, so that they inherit every signal blocked: the programs take
// their ending signals in the main thread alone.
class SignalsHeldForHelpers {
 public:
  SignalsHeldForHelpers() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old_);
  }
  ~SignalsHeldForHelpers() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeldForHelpers(const SignalsHeldForHelpers&) = delete;
  SignalsHeldForHelpers& operator=(const SignalsHeldForHelpers&) = delete;

 private:
  sigset_t old_;
};

// Calls body(begin, end) over [0, count) in parts of about `grain`, on up to `threads` threads
// (this one among them). `body` must not throw. A thread that cannot start leaves its parts to
// the others.
template <class Body>
void ForParts(int threads, int64_t count, int64_t grain, Body body) {
  if (count <= 0) return;
  grain = std::max<int64_t>(grain, 1);
  const int64_t parts = (count + grain - 1) / grain;
  const int64_t workers = std::min<int64_t>(std::max(threads, 1), parts);
  if (workers <= 1) {
    body(int64_t(0), count);
    return;
  }
  std::vector<std::thread> helpers;
  // Part w of `workers` contiguous shares.
  auto share = [&](int64_t w) {
    const int64_t from = count * w / workers, to = count * (w + 1) / workers;
    if (to > from) body(from, to);
  };
  int64_t started = 1;
  try {
    const SignalsHeldForHelpers held;
    for (; started < workers; ++started) helpers.emplace_back(share, started);
  } catch (const std::system_error&) {
  }
  share(0);
  for (int64_t w = started; w < workers; ++w) share(w);  // those no thread took
  for (std::thread& t : helpers) t.join();
}

}  // namespace quellix
