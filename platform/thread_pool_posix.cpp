#include <sched.h>
#include <unistd.h>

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
