/* Quellix extension: images up to 16000 pixels on a side. Exported by Quellix64.8bf with C
 * linkage; a caller built against an older module should look it up with dlsym (or
 * GetProcAddress) and keep to 7500 without it.
 *
 * A process starts with the limit of 7500 pixels on either side of the image or selection:
 * PluginMain shows "Quellix is limited to 7500x7500 pixels ..." and returns -128 for a larger
 * one, and TLAPI_Process and TLAPI_ProcessStream show the same message and return -128
 * (TLAPI_CANCELLED), as QuellixAnalyse does. A caller that wants larger images calls
 *
 *   QuellixSetSideLimit(side)   side 7500 … 16000
 *
 * From the call on, every run in the process, host runs through PluginMain and direct calls
 * alike, takes images up to `side` pixels on either side, and the message for a larger one
 * names `side`. The limit belongs to the process, not to an instance or a host; a host that
 * loads the module without calling this keeps 7500. 7500 puts the first limit back.
 *
 * Images over 7500 pixels on a side are transformed at 16384 (the spectrum stays 512 x 512,
 * each of its pixels standing for 32 x 32 coefficients): a run then needs about 3.3 GiB
 * besides the image (a transform buffer of 2 GiB, the padding's 1 GiB of address space, a
 * 256 MiB mask), and a direct call on the caller's own three-channel pixels also holds two
 * filtered channels until the last is done.
 *
 * At every size, before anything is read or made, a run the process could not hold (more than
 * its physical memory, its address-space or data limits allow, or than the host's maxSpace64,
 * or maxSpace when that is 0, gives the filter) is refused: the message "Quellix needs about
 * ... MB of memory ..." and -108 (TLAPI_NO_MEMORY), with nothing changed. */
#ifndef QUELLIX_SIDE_LIMIT_H
#define QUELLIX_SIDE_LIMIT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returns 0 (TLAPI_OK); 2 (TLAPI_BAD_REQUEST) for a side outside 7500 … 16000, keeping the
 * limit in force. */
int32_t QuellixSetSideLimit(int32_t side);

typedef int32_t (*QuellixSetSideLimitProc)(int32_t side);

#define QUELLIX_DEFAULT_SIDE_LIMIT 7500
#define QUELLIX_LARGEST_SIDE_LIMIT 16000

#ifdef __cplusplus
}
#endif

#endif
