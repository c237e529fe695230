#include "platform/temp_folder.h"

#include <windows.h>

#include <new>

#include "platform/text_win32.h"

std::string TempFolderPath() try {
  // The documented limit is MAX_PATH + 1 characters; the call says when it needs more.
  std::wstring wide(MAX_PATH + 1, L'\0');
  DWORD n = GetTempPathW(DWORD(wide.size()), wide.data());
  if (n > wide.size()) {
    wide.assign(n, L'\0');
    n = GetTempPathW(DWORD(wide.size()), wide.data());
  }
  if (n == 0 || n >= wide.size()) return "";
  std::string path;
  if (!Utf8FromWide(wide.data(), n, &path) || path.empty()) return "";
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  return path;
} catch (const std::bad_alloc&) {
  return "";  // memory short: no folder rather than an exception through an entry point
}
