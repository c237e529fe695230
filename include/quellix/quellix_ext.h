/* Quellix extensions to the direct-call interface (quellix/direct_api.h). Exported by
 * Quellix64.8bf with C linkage, beside the TLAPI_ functions; a caller built against an older
 * module should look them up with dlsym and do without when they are missing.
 */
#ifndef QUELLIX_EXT_H
#define QUELLIX_EXT_H

#include <stdint.h>

#include "quellix/direct_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A short English text for a status any export returns: 0, the TLAPI_ statuses, the removal
 * run's (-36, -43, -50) and QUELLIX_NO_LAST_VALUES (1); "unknown status" for any other value.
 * The text is static and never null; the call takes no lock and may be made from any thread,
 * at any time. */
const char* QuellixStatusText(int32_t status);

typedef const char* (*QuellixStatusTextProc)(int32_t status);

/* TLAPI_Process for an image whose rows lie rowStride bytes apart: row y starts at
 * (uint8_t*)image->pixels + y * rowStride, and holds image->width * abs(format) bytes, the
 * pixels of that row packed. A region of a larger picture thus filters in place: pass the
 * address of the region's first pixel and the picture's stride, as an OpenCV Mat gives them
 * (mat.data, mat.step) or a numpy array (its data pointer, strides[0]; its strides[1] must be
 * the pixel's size).
 *
 * Only the rows' own bytes are read and written; the bytes between rows are never touched.
 * The stride must be at least a packed row (width * abs(format)), so that rows never overlap,
 * and the span from the first pixel to the last row's end must fit the address space; zero,
 * negative (a bottom-up view) or smaller strides are refused with TLAPI_BAD_REQUEST, and such
 * a refusal does NOT set the rejection latch. Everything else is as TLAPI_Process: the same
 * formats, parameter text, preferences, statuses and dialog, and the same latch for a bad
 * width, height, format or null pixels. With a stride of exactly a packed row the call is
 * TLAPI_Process; with a larger one the rows are copied into the module's work memory first (one
 * more copy of the image) and copied back only on status 0. On any other status the caller's
 * bytes are left as they were. */
int32_t QuellixProcessStrided(TLAPI_Instance* instance, TLAPI_Image* image, int64_t rowStride,
                              void* dialogRequest);

typedef int32_t (*QuellixProcessStridedProc)(TLAPI_Instance*, TLAPI_Image*, int64_t, void*);

/* Clears the rejection latch (direct_api.h), so that TLAPI_Process and TLAPI_ProcessStream
 * serve requests again. For long-running hosts that would rather report a bad image than
 * stop serving until the module is unloaded: the latch itself still works as described, and
 * a host that never calls this sees it unchanged. Returns 1 when the latch was set, 0 when it
 * was not. Waits for a call in progress, like every other export. */
int32_t QuellixClearRejection(void);

typedef int32_t (*QuellixClearRejectionProc)(void);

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
