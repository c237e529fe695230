#include "platform/module_folder.h"

#include <windows.h>

#include <new>

#include "platform/text_win32.h"

std::string ModuleFolderPath() try {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&ModuleFolderPath), &module))
    return "";
  // The name may be longer than MAX_PATH: the buffer grows until the whole name fits.
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, name.data(), DWORD(name.size()));
    if (n == 0) return "";
    if (n < name.size()) {
      name.resize(n);
      break;
    }
    if (name.size() >= 32768) return "";  // longer than any path the system takes
    name.resize(name.size() * 2);
  }
  const size_t slash = name.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return "";
  std::string folder;
  if (!Utf8FromWide(name.data(), slash + 1, &folder)) return "";
  return folder;
} catch (const std::bad_alloc&) {
  return "";  // memory short: no folder rather than an exception through an entry point
}
