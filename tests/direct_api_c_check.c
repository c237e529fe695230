/* Compiles the public direct-call headers as C, so their layout checks and declarations hold
 * for C callers too. */
#include "quellix/direct_api.h"
#include "quellix/quellix_ext.h"

int quellix_direct_api_c_check(void) {
  QuellixRequestStopProc stop = QuellixRequestStop;
  return (int)sizeof(TLAPI_Stream) + (stop != 0);
}
