/* Compiles the public direct-call headers as C, so their layout checks and declarations hold
 * for C callers too. */
#include <stddef.h>

#include "quellix/direct_api.h"
#include "quellix/quellix_analysis.h"
#include "quellix/quellix_ext.h"
#include "quellix/quellix_last_values.h"

/* The analysis record's layout is what the Python binding declares. */
typedef char quellix_analysis_size_check[sizeof(QuellixAnalysis) == 152 ? 1 : -1];
typedef char quellix_analysis_figures_check[offsetof(QuellixAnalysis, markedPixels) == 88 ? 1 : -1];
typedef char quellix_last_values_size_check[sizeof(QuellixLastValues) == 12 ? 1 : -1];

int quellix_direct_api_c_check(void) {
  QuellixRequestStopProc stop = QuellixRequestStop;
  QuellixAnalyseProc analyse = QuellixAnalyse;
  return (int)sizeof(TLAPI_Stream) + (stop != 0) + (analyse != 0);
}
