/* Compiles the public direct-call header as C, so its layout checks run for C callers too. */
#include "quellix/direct_api.h"

int quellix_direct_api_c_check(void) { return (int)sizeof(TLAPI_Stream); }
