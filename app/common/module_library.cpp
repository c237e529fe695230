/*
 * Opens the module with dlopen and asks its optional exports for settings, taking a missing export
 * as an answer rather than an error.
 */
#include "module_library.h"

#include <dlfcn.h>

#include "quellix/quellix_side_limit.h"
#include "quellix/quellix_threads.h"

namespace quellix {

void* OpenModuleLibrary(const std::string& path, std::string& error) {
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) error = ::dlerror();
  return library;
}

// On Linux a null handle means RTLD_DEFAULT, so without this test dlsym would search the program's
// own global symbols.
void* ModuleSymbolAddress(void* library, const char* name) { return library ? ::dlsym(library, name) : nullptr; }

ThreadsAnswer RequestModuleThreads(void* library, int32_t n) {
  const auto set = ModuleSymbol<QuellixSetThreadsProc>(library, "QuellixSetThreads");
  if (!set) return ThreadsAnswer::NotOffered;
  return set(n) == 0 ? ThreadsAnswer::Taken : ThreadsAnswer::Refused;
}

int32_t RequestModuleSideLimit(void* library, int32_t side) {
  const auto set = ModuleSymbol<QuellixSetSideLimitProc>(library, "QuellixSetSideLimit");
  return set && set(side) == 0 ? side : QUELLIX_DEFAULT_SIDE_LIMIT;
}

}  // namespace quellix
