/* Quellix extension: what a run would remove, without filtering. Exported by Quellix64.8bf
 * with C linkage; a caller built against an older module should look it up with dlsym and do
 * without when it is missing.
 *
 * QuellixAnalyse takes an instance and an image exactly as TLAPI_Process does
 * (quellix/direct_api.h): the same formats, the same parameter text (read, never written back),
 * the same preferences (read, never saved), the same rejection latch. It runs the analysis
 * pass of a run and builds its notch mask with the same code as the run, never shows the
 * dialog, and then transforms each channel as the filtering pass would, to measure what the
 * mask takes away. The image is not written.
 *
 * OUTPUTS (caller's memory; each pointer may be null when that picture is not wanted)
 *   spectrum   512 x 512 bytes: the 8-bit log power spectrum, zero frequency at (256, 256),
 *              row by row: what the dialog's spectrum view shows.
 *   mask       512 x 512 bytes: the notch mask, 0 keeps a frequency, 255 removes it.
 *   largeMask  N x N bytes (N = transformSize, QuellixTransformSize): the mask as the run
 *              multiplies it into every channel's transform; largeMaskBytes gives the room.
 *   view       viewWidth x viewWidth x 3 bytes (RGB): the dialog's flat spectrum view at that
 *              width, the removed frequencies tinted in the highlight colour and the protected
 *              disc in its complement. viewWidth 0 means 512.
 *   The figures below are written when the call returns 0.
 *
 * STATUSES
 *   0 (TLAPI_OK); 2 (TLAPI_BAD_REQUEST) as for TLAPI_Process, and for a null analysis record,
 *   a viewWidth outside 0..4096, a highlightMode outside -1..2, or a largeMask whose room is
 *   below N x N (transformSize is still written then); -128 (TLAPI_CANCELLED) for an image over
 *   the side limit (7500 pixels, or what QuellixSetSideLimit set); -108 (TLAPI_NO_MEMORY) when
 *   memory is short, or when the process could not hold the run (then with a message). After any failure the
 *   output pictures are as they were. */
#ifndef QUELLIX_ANALYSIS_H
#define QUELLIX_ANALYSIS_H

#include <stdint.h>

#include "quellix/direct_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUELLIX_SPECTRUM_SIDE 512

typedef struct QuellixAnalysis {
  /* In: where the pictures go. */
  uint8_t* spectrum;
  uint8_t* mask;
  uint8_t* largeMask;
  uint64_t largeMaskBytes;
  uint8_t* view;
  int32_t viewWidth;
  /* The view's colour: -1 the dialog's (from the preferences), 0 red, 1 cyan, 2 highlight[]. */
  int32_t highlightMode;
  uint8_t highlight[3];
  uint8_t reserved0[5];
  /* Out: the values used, after the parameter text and the defaults. */
  float acceptance;
  float notchRadius;
  float protection;
  float threshold;          /* 255 - 1.275 x acceptance, on the 8-bit scale */
  int32_t threshold16;      /* T: the enhanced 16-bit spectrum is marked above it */
  float protectionRadius;   /* of the protected disc, spectrum pixels: 256 / protection */
  int32_t transformSize;    /* N */
  int32_t channels;         /* 1 or 3; 0 for a layout the filter passes through */
  int64_t markedPixels;     /* pixels of the 512 x 512 mask above 0 */
  int32_t notches;          /* separate groups of marked pixels (8-connected) */
  int32_t reserved1;
  /* Share, 0 to 1, of each channel's spectral energy (the zero frequency, the mean, left out)
   * that the mask removes; channels after the last are 0. */
  double removedEnergy[3];
  /* Wall time of the phases, seconds: analysis pass, mask, energy measurement. */
  double analysisSeconds;
  double maskSeconds;
  double energySeconds;
} QuellixAnalysis;

int32_t QuellixAnalyse(TLAPI_Instance* instance, TLAPI_Image* image, QuellixAnalysis* analysis);

/* The side N of the square transform for an image of width x height (1024 up to 774 pixels
 * on the larger side, 2048 up to 1748, 4096 up to 3700, 8192 up to 7500, 16384 up to 16000);
 * 0 for a side below 1 or over the side limit in force (see quellix_side_limit.h). */
int32_t QuellixTransformSize(int32_t width, int32_t height);

typedef int32_t (*QuellixAnalyseProc)(TLAPI_Instance*, TLAPI_Image*, QuellixAnalysis*);
typedef int32_t (*QuellixTransformSizeProc)(int32_t, int32_t);

#ifdef __cplusplus
}
#endif

#endif
