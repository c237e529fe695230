// The module's optional worker pool. No thread exists until a run asks for more than one;
// the workers then stay parked between runs and are joined when the module is unloaded. On
// Windows the module is then kept loaded, and the workers end with the process.
#pragma once
#include <cstdint>

// The most workers a run uses, whatever it asks for: each one holds scratch of its own.
inline constexpr int32_t kMaxThreads = 64;

// The caller's request from the export: n >= 0 (0 = one per core, 1 = no threads); it takes
// precedence over QUELLIX_THREADS from then on. Returns false, changing nothing, for n < 0.
bool RequestThreads(int32_t n);

// Back to the state before any request: QUELLIX_THREADS decides again.
void ForgetThreadRequest();

// The count for a run starting now: the export's request if one was made, otherwise
// QUELLIX_THREADS (a plain decimal number; anything else means 1), capped at kMaxThreads.
int32_t ResolveRequestedThreads();

// The workers a pass may share its work among when its run allows `threads`: that count
// within 1 … kMaxThreads, and 1 on a thread running the work of a parallel job, where work
// shared out runs alone.
int32_t WorkersHere(int32_t threads);

// Helper threads started so far (0 until a run used more than one worker).
int32_t StartedPoolThreads();

// Calls body(context, worker, item) for every item in [0, count) on up to `workers` threads,
// the caller's among them as worker 0, and returns when all are done. Items are handed out
// in order from a shared counter, so which worker runs an item varies, but every item runs
// exactly once. Worker numbers are below the returned count, which may be smaller than
// `workers` when threads could not be started. The body must not throw.
using ParallelBody = void (*)(void* context, int32_t worker, int64_t item);
int32_t ParallelFor(int32_t workers, int64_t count, ParallelBody body, void* context);

// ParallelFor that first runs beside(besideContext) on the caller's thread while the helpers
// start on the items; the caller then helps with those left. Without helpers the items run
// first, in order, and beside() after them.
using BesideBody = void (*)(void* context);
int32_t ParallelForBeside(int32_t workers, int64_t count, ParallelBody body, void* context,
                          BesideBody beside, void* besideContext);

// The same for a callable f(worker, item).
template <typename F>
int32_t ParallelFor(int32_t workers, int64_t count, F& f) {
  return ParallelFor(
      workers, count,
      [](void* c, int32_t worker, int64_t item) { (*static_cast<F*>(c))(worker, item); }, &f);
}

// ParallelForBeside for callables f(worker, item) and g().
template <typename F, typename G>
int32_t ParallelForBeside(int32_t workers, int64_t count, F& f, G& g) {
  return ParallelForBeside(
      workers, count,
      [](void* c, int32_t worker, int64_t item) { (*static_cast<F*>(c))(worker, item); }, &f,
      [](void* c) { (*static_cast<G*>(c))(); }, &g);
}
