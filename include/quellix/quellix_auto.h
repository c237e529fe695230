/* Quellix extension: values chosen from the picture. Exported by Quellix64.8bf with C linkage;
 * a caller built against an older module should look them up with dlsym and do without.
 *
 * Both calls take an instance and an image exactly as TLAPI_Process does (quellix/direct_api.h):
 * the same formats, the same preferences, the same rejection latch. They run the analysis pass
 * once, build the mask of the defaults (60, 6, 8) and measure on every channel's full transform
 * the share of the energy it would remove, find the spectrum's sharp peaks and choose:
 *   QUELLIX_MODE_SCREEN   at least 10 sharp peaks, a default share of at least 4 %, and the
 *                         lowest strong peak (at least 0.6 x the highest) at a period of at
 *                         most 11 pixels: a screen. Acceptance 90, notch radius 6, and a
 *                         protected disc of 0.7 x the spectral radius of that peak.
 *   QUELLIX_MODE_LEAVE    a default share below 0.6 % with no sharp peak or with many (the
 *                         picture's own regularity): nothing worth removing; the picture is
 *                         left as it is (the values are those of acceptance 0).
 *   QUELLIX_MODE_DEFAULTS otherwise the defaults.
 * The protected disc is never moved toward peaks of low frequency (a brick wall looks exactly
 * like interference); the strongest such peak inside the disc is named as a suggestion.
 *
 * QuellixChooseParameters writes the choice and leaves the image and the parameter text alone.
 * QuellixProcessAuto filters the image with the chosen values in the same call (the analysis is
 * not repeated; a picture left alone is not written) and writes them into the parameter text as
 * TLAPI_Process does. Neither shows the dialog.
 *
 * STATUSES: as TLAPI_Process, and 2 (TLAPI_BAD_REQUEST) for a null choice. After a failure the
 * choice record is as it was. */
#ifndef QUELLIX_AUTO_H
#define QUELLIX_AUTO_H

#include <stdint.h>

#include "quellix/direct_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUELLIX_MODE_DEFAULTS 0
#define QUELLIX_MODE_SCREEN 1
#define QUELLIX_MODE_LEAVE 2

#define QUELLIX_MAX_PEAKS 64
#define QUELLIX_REASON_BYTES 256

typedef struct QuellixPeak {
  /* Spectrum pixel (512 x 512, zero frequency at (256, 256), y downwards). */
  int32_t x, y;
  float period;  /* of the pattern, image pixels: 512 / distance from the centre */
  float angle;   /* of the wave, degrees 0 to 180, counter-clockwise from the x axis */
  float height;  /* above the neutral level of the enhanced spectrum, 8-bit scale */
} QuellixPeak;

typedef struct QuellixChoice {
  int32_t mode;              /* QUELLIX_MODE_... */
  float acceptance;          /* the three values chosen */
  float notchRadius;
  float protection;
  double defaultShare;       /* share 0 to 1 of the energy the defaults' mask removes */
  int32_t peakCount;         /* sharp peaks found outside the default protected disc */
  int32_t peaksStored;       /* of them in peaks[], strongest first, one of each mirror pair */
  QuellixPeak peaks[QUELLIX_MAX_PEAKS];
  /* The strongest sharp peak inside the protected disc of the chosen values, or period 0:
   * a protection of suggestedProtection would reach it (a suggestion, never applied). */
  float suggestedPeriod;
  float suggestedProtection;
  char reason[QUELLIX_REASON_BYTES]; /* one sentence, NUL-terminated */
} QuellixChoice;

int32_t QuellixChooseParameters(TLAPI_Instance* instance, TLAPI_Image* image, QuellixChoice* choice);
int32_t QuellixProcessAuto(TLAPI_Instance* instance, TLAPI_Image* image, QuellixChoice* choice);

typedef int32_t (*QuellixChooseParametersProc)(TLAPI_Instance*, TLAPI_Image*, QuellixChoice*);
typedef int32_t (*QuellixProcessAutoProc)(TLAPI_Instance*, TLAPI_Image*, QuellixChoice*);

#ifdef __cplusplus
}
#endif

#endif
