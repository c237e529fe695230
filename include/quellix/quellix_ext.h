/* Quellix extensions to the direct-call interface (quellix/direct_api.h). Exported by
 * Quellix64.8bf with C linkage, beside the TLAPI_ functions; a caller built against an older
 * module should look them up with dlsym and do without when they are missing.
 */
#ifndef QUELLIX_EXT_H
#define QUELLIX_EXT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Asks a TLAPI_ProcessStream in progress to stop. Safe to call from a signal handler (it sets
 * a flag of type volatile sig_atomic_t and, on Linux, unlinks the temporary files the module
 * is writing) and from any thread.
 *
 * The temporary that would replace the stream's output is removed at once, so a caller that
 * ends its process right after asking leaves none behind. The stream checks the flag before
 * each frame and once more before it puts its output in place; when it finds the flag set, or
 * its temporary gone, it returns -128 (TLAPI_CANCELLED), and the output file is left exactly as
 * it was before the call (unless it was already in place when the request came). A frame that
 * is being filtered when the request arrives is finished first (the filter has no way to
 * stop inside a frame without a host).
 *
 * Each TLAPI_ProcessStream call clears the flag when it starts, so a request made while no
 * stream runs has no effect. TLAPI_Process does not look at it.
 *
 * It also closes the filter dialog of the call in progress (any export, PluginMain included)
 * as Cancel, within a tenth of a second, or as soon as the dialog opens; the call then
 * returns -128. Every export forgets such a request when it starts. */
void QuellixRequestStop(void);

typedef void (*QuellixRequestStopProc)(void);

/* For the child of a fork made while another thread may have been inside the module: that
 * thread does not exist in the child, so the call lock it held would make every call of the
 * child wait for ever. Call this in the child, first thing after fork() returns and before
 * any other call into the module (for example from a pthread_atfork child handler, or
 * os.register_at_fork(after_in_child=...) in Python); it frees the lock. A call that was in
 * progress in another thread is abandoned, and the next call starts afresh. The rejection
 * latch (direct_api.h) is inherited like the rest of the process and stays as it was.
 * Never call it anywhere else: while another thread is inside, it would let two calls in at
 * once. Does nothing where processes are not forked (Windows). */
void QuellixAfterForkInChild(void);

typedef void (*QuellixAfterForkInChildProc)(void);

#ifdef __cplusplus
}
#endif

#endif
