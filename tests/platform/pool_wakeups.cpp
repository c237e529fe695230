// The worker pool under many short jobs, with pauses shorter and longer than the helpers'
// spin before they sleep: every item runs exactly once, on a worker of its job, and no wake-up
// is lost. A lost wake-up hangs; the watchdog then names the case and ends the program. Plain
// C++ without a test framework, so that the same program runs on Linux and under Wine.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/address_wait.h"
#include "platform/thread_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> gDone{false};
std::atomic<const char*> gCase{"start"};
std::atomic<int32_t> gThreads{0}, gRound{0};
int gFailures = 0;

void Fail(const char* what, int32_t threads, int32_t round) {
  if (++gFailures <= 20) std::printf("FAIL: %s (%s, %d threads, round %d)\n", what, gCase.load(), threads, round);
}

// Busy, not asleep: a sleep's length varies too much (above all under Wine) to land on either
// side of the spin.
void Busy(int64_t microseconds) {
  const auto until = Clock::now() + std::chrono::microseconds(microseconds);
  while (Clock::now() < until) {
  }
}

uint32_t Next(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// Two threads hand a word back and forth, each always going to sleep: the bare wait and wake
// that the pool is built on.
void HandOff(int32_t rounds) {
  std::atomic<uint32_t> word{0};
  auto side = [&](uint32_t parity) {
    for (uint32_t v = parity; v < uint32_t(2 * rounds); v += 2) {
      if (parity == 0) gRound = int32_t(v / 2);
      for (uint32_t seen; (seen = word.load(std::memory_order_acquire)) != v;) WaitWhileEquals(word, seen);
      word.store(v + 1, std::memory_order_release);
      WakeOne(word);
    }
  };
  gCase = "hand-off";
  gThreads = 2;
  std::thread other(side, 1u);
  side(0u);
  other.join();
  if (word.load() != uint32_t(2 * rounds)) Fail("hand-off count", 2, rounds);
}

struct Job {
  std::vector<std::atomic<int32_t>>* runs;  // times each item ran
  std::atomic<int32_t>* badWorker;
  int32_t allowed;                           // worker numbers must stay below this
  uint32_t slowItem;                         // this item takes past the spin, unless ~0u
};

void Body(void* context, int32_t worker, int64_t item) {
  Job& job = *static_cast<Job*>(context);
  if (worker < 0 || worker >= job.allowed) job.badWorker->fetch_add(1);
  (*job.runs)[size_t(item)].fetch_add(1, std::memory_order_relaxed);
  if (uint32_t(item) == job.slowItem) Busy(300);  // the caller goes to sleep on the last helper
}

// Rounds of jobs on `threads`: each of a random size, after a pause of none, within the spin
// or past it, sometimes with a slow item or work beside on the caller's thread.
void Rounds(int32_t threads, int32_t rounds) {
  gCase = "pool";
  gThreads = threads;
  uint32_t random = uint32_t(threads) * 7919u;
  std::vector<std::atomic<int32_t>> runs(size_t(4 * threads));
  std::atomic<int32_t> badWorker{0};
  const std::thread::id caller = std::this_thread::get_id();
  for (int32_t round = 0; round < rounds; ++round) {
    gRound = round;
    const int64_t count = Next(random) % (4 * threads);
    const uint32_t pause = Next(random) % 4;
    if (pause == 1) Busy(20);
    if (pause == 2) Busy(260);
    for (auto& r : runs) r.store(0, std::memory_order_relaxed);
    Job job{&runs, &badWorker, threads, Next(random) % 8 == 0 ? uint32_t(Next(random) % 4) : ~0u};
    int besides = 0;
    bool besideOnCaller = true;
    auto beside = [&] {
      ++besides;
      besideOnCaller = besideOnCaller && std::this_thread::get_id() == caller;
    };
    const bool withBeside = Next(random) % 4 == 0;
    const int32_t used = withBeside ? ParallelForBeside(threads, count, Body, &job,
                                                        [](void* b) { (*static_cast<decltype(beside)*>(b))(); },
                                                        &beside)
                                    : ParallelFor(threads, count, Body, &job);
    const int64_t expectedUsed = std::max<int64_t>(1, std::min<int64_t>(threads, count + (withBeside ? 1 : 0)));
    if (used != expectedUsed) Fail("workers used", threads, round);
    if (badWorker.load() != 0) Fail("worker number beyond those used", threads, round);
    badWorker = 0;
    for (int64_t i = 0; i < int64_t(runs.size()); ++i)
      if (runs[size_t(i)].load() != (i < count ? 1 : 0)) {
        Fail("an item did not run exactly once", threads, round);
        break;
      }
    if (withBeside && (besides != 1 || !besideOnCaller)) Fail("beside ran other than once on the caller", threads, round);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // More rounds on request, for a soak by hand.
  const int32_t scale = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  std::thread watchdog([] {
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (!gDone.load()) {
      if (Clock::now() > until) {
        std::printf("FAIL: hung (%s, %d threads, round %d)\n", gCase.load(), gThreads.load(), gRound.load());
        std::fflush(stdout);
        std::_Exit(3);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const auto start = Clock::now();
  HandOff(20000 * scale);
  for (int32_t threads : {2, 3, 4, 8, 16}) Rounds(threads, 1000 * scale);
  if (StartedPoolThreads() != 15) Fail("helpers started", 16, StartedPoolThreads());
  gDone = true;
  watchdog.join();
  std::printf("%s in %.2f s\n", gFailures ? "failed" : "passed",
              std::chrono::duration<double>(Clock::now() - start).count());
  return gFailures ? 1 : 0;
}
