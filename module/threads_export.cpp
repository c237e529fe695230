// The export through which a caller asks for worker threads.
#include "platform/thread_pool.h"
#include "quellix/quellix_threads.h"

extern "C" __attribute__((visibility("default"))) int32_t QuellixSetThreads(int32_t n) {
  return RequestThreads(n) ? 0 : 2;
}
