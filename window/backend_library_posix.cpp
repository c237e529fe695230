/*
 * Returns the table of the first candidate library that loads, has the entry point and reports the
 * expected version; other libraries are closed again.
 */
#include "window/backend_library.h"

#include <dlfcn.h>

#include <vector>

#include "platform/module_folder.h"

const WindowBackend* FindPersonBackend(const std::string& libraryPath) {
  constexpr const char* kName = "libquellix_qt_window.so";
  std::vector<std::string> candidates;
  if (!libraryPath.empty()) candidates.push_back(libraryPath);
  std::string folder = ModuleFolderPath();
  if (!folder.empty()) {
    // The name is appended directly, so the folder must end with a separator.
    candidates.push_back(folder + kName);
    candidates.push_back(folder + "../" + kName);
  }
  for (const std::string& path : candidates) {
    // RTLD_NOW makes unresolved functions fail here, where the next candidate can still be tried.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) continue;
    auto entry = reinterpret_cast<WindowBackendEntry>(dlsym(lib, QUELLIX_WINDOW_BACKEND_ENTRY));
    const WindowBackend* b = entry ? entry() : nullptr;
    if (b && b->version == kWindowBackendVersion) return b;  // stays loaded with the module
    dlclose(lib);
  }
  return nullptr;
}
