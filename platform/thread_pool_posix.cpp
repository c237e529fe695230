#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <thread>

#include "platform/thread_pool_system.h"

int32_t ProcessorsAvailable() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const unsigned all = std::thread::hardware_concurrency();
  return all == 0 ? 1 : int32_t(all);
}

int64_t ThisProcess() { return ::getpid(); }

// dlclose runs the pool's destructor, which joins the helpers before the code goes.
bool HoldModuleForHelpers() { return true; }

namespace {
constexpr size_t kHelperStackBytes = size_t(1) << 20;
}  // namespace

bool StartHelperThread(HelperStart* start, uint64_t* handle) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);  // the new thread inherits the mask
  // A helper runs only the passes' loops, whose frames are small; the system's default stack
  // (often 8 MiB of address space per thread) would crowd out the run's buffers under a limit.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kHelperStackBytes);
  pthread_t thread;
  const int failed = pthread_create(
      &thread, &attributes,
      [](void* p) -> void* {
        const HelperStart* s = static_cast<const HelperStart*>(p);
        s->entry(s->arg);
        return nullptr;
      },
      start);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attributes);
  if (failed) return false;
  *handle = uint64_t(thread);
  return true;
}

void JoinHelperThread(uint64_t handle) { pthread_join(pthread_t(handle), nullptr); }
