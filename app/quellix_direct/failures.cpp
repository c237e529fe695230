/*
 * Turns a failure into one line on standard error and an exit status. ModuleFailure maps the
 * module's status codes to exit statuses and leaves the printing to Fail, which hands its code
 * back so that a caller can report and return in one statement.
 */
#include "failures.h"

#include <cstdio>

#include "exit_status.h"
#include "quellix/direct_api.h"

namespace quellix::direct {

int Fail(int code, std::string message) {
  // Line breaks become spaces and those at the end are cut: "bad file\n" prints as "bad file".
  for (char& c : message)
    if (c == '\n' || c == '\r') c = ' ';
  while (!message.empty() && message.back() == ' ') message.pop_back();
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  return code;
}

int ModuleFailure(int32_t status, bool dialogShown, const std::string& what, const std::string& after) {
  switch (status) {
    case TLAPI_BAD_REQUEST:
      return Fail(kModuleRejected, what + ": the module rejected the request (status 2); " + after);
    case TLAPI_NO_MEMORY: return Fail(kModuleNoMemory, what + ": the module ran out of memory (-108); " + after);
    case TLAPI_CANCELLED:
      return Fail(kModuleCancelled, what + (dialogShown ? ": the dialog was cancelled (-128); "
                                                        : ": the module refused the run (-128): the image is over its "
                                                          "size limit; ") + after);
    default:
      return Fail(kModuleOther, what + ": the module failed with status " + std::to_string(status) + "; " + after);
  }
}

}  // namespace quellix::direct
