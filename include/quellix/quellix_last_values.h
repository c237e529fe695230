/* Quellix extension: the values the module's dialog last accepted. Exported by Quellix64.8bf
 * with C linkage; a caller built against an older module should look it up with dlsym and do
 * without when it is missing.
 *
 * The module keeps them in its preferences file, "Plug-In Preferences.xyz" in the temporary
 * folder ($TMPDIR when it names a folder, else /tmp), which every run through PluginMain or
 * TLAPI_Process loads and saves and into which an accepted dialog puts its values. A host that
 * hands a run values of its own (a recorded descriptor, a parameter text) can ask for these
 * first, so that the dialog opens where the user left it.
 *
 * QuellixLastAcceptedValues reads the file as a run loads it (never through a symbolic link,
 * never from anything but a regular file) and answers with the values a run would start from:
 * the three together, only when each is a number in its range (acceptance 0..100, notch radius
 * 1..16, protection 1..128), the acceptance cut to a whole number toward zero. It changes
 * nothing: neither the file nor the preferences the module keeps between runs. Call it between
 * runs, not during one.
 *
 * STATUSES
 *   0 (TLAPI_OK)               the three values are in *values.
 *   1 (QUELLIX_NO_LAST_VALUES) the file is missing, cannot be read, or holds no set in range;
 *                              *values is as it was.
 *   2 (TLAPI_BAD_REQUEST)      values is null. */
#ifndef QUELLIX_LAST_VALUES_H
#define QUELLIX_LAST_VALUES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUELLIX_NO_LAST_VALUES 1

typedef struct QuellixLastValues {
  int32_t acceptance; /* 'epsT': pattern frequency acceptance, % */
  float notchRadius;  /* 'NoRd': notch radius, spectrum pixels */
  float protection;   /* 'LFct': low frequency protection */
} QuellixLastValues;

int32_t QuellixLastAcceptedValues(QuellixLastValues* values);

typedef int32_t (*QuellixLastAcceptedValuesProc)(QuellixLastValues* values);

#ifdef __cplusplus
}
#endif

#endif
