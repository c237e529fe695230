/*
 * Finds the folder by asking the loader which binary holds this very function.
 */
#include "platform/module_folder.h"

#include <dlfcn.h>

std::string ModuleFolderPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModuleFolderPath), &info) == 0 || !info.dli_fname) return "";
  std::string p = info.dli_fname;
  const size_t slash = p.rfind('/');
  // A name without a slash means the current folder.
  return slash == std::string::npos ? std::string("./") : p.substr(0, slash + 1);
}
