// The filter module opened as a shared library, as every front end opens it, and the optional
// Quellix exports they look up in it.
#pragma once
#include <cstdint>
#include <string>

namespace quellix {

// dlopen with every symbol bound at once and none made global (a module is self-contained);
// null with the loader's words in `error`.
void* OpenModuleLibrary(const std::string& path, std::string& error);

// A symbol of the module, null when it lacks it (an older module, or another one).
void* ModuleSymbolAddress(void* library, const char* name);

template <typename Proc>
Proc ModuleSymbol(void* library, const char* name) {
  return reinterpret_cast<Proc>(ModuleSymbolAddress(library, name));
}

enum class ThreadsAnswer { Taken, Refused, NotOffered };

// Asks the module for `n` worker threads (0: all cores) through QuellixSetThreads; NotOffered
// when it has none to give.
ThreadsAnswer RequestModuleThreads(void* library, int32_t n);

// Asks the module to take images up to `side` pixels on a side through QuellixSetSideLimit,
// and returns the limit then in force: `side` when taken, the first limit of 7500 when the
// module lacks the export or refuses.
int32_t RequestModuleSideLimit(void* library, int32_t side);

}  // namespace quellix
