/* Quellix extension: filtering on several threads. Exported by Quellix64.8bf with C linkage;
 * a caller built against an older module should look it up with dlsym and do without.
 *
 * By default the module creates no thread: everything runs on the thread that calls
 * PluginMain or a TLAPI_ function. A caller asks for workers in one of two ways:
 *
 *   QuellixSetThreads(n)   from the call on, every run uses n threads (the caller's own among
 *                          them); 0 means one per processor the process may run on (its
 *                          affinity mask, as taskset sets it), 1 means no threads at all.
 *   QUELLIX_THREADS=n      the same numbers in the environment, read when each run starts;
 *                          an unset or empty variable, or text that is not a plain decimal
 *                          number, means 1. Once QuellixSetThreads was called, the variable
 *                          is no longer looked at.
 *
 * At most one thread per processor the process may run on (and never more than 64) is used:
 * a larger count is capped there. A helper the system refuses to start (a memory or process
 * limit), or one whose work memory cannot be had, is done without: the run goes on with
 * fewer threads, and the same bytes. Helpers take their work memory from blocks the calling
 * thread allocated, with small stacks of their own, and allocate nothing themselves.
 * They are started by the first run that needs them and end
 * when the module is unloaded; on Windows, FreeLibrary then leaves the module loaded, and
 * they end with the process. After each share of work they keep looking for the next for
 * about 0.2 ms (passes of a run follow each other closely) and then sleep until one comes.
 *
 * The output is the same, bit for bit, for every thread count. Host callbacks (progress and
 * abort), message boxes and the dialog stay on the calling thread, with the same calls in the
 * same order as without threads. Runs are still one at a time per process. */
#ifndef QUELLIX_THREADS_H
#define QUELLIX_THREADS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returns 0 (TLAPI_OK); 2 (TLAPI_BAD_REQUEST) for a negative n, keeping the earlier choice. */
int32_t QuellixSetThreads(int32_t n);

typedef int32_t (*QuellixSetThreadsProc)(int32_t n);

#ifdef __cplusplus
}
#endif

#endif
