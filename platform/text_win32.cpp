#include "platform/text_win32.h"

#include <windows.h>

#include <climits>
#include <cstring>
#include <new>

// The strings' memory may run short; that is a failed conversion, never an exception through
// the module's entry points.
bool WideFromUtf8(const char* text, std::wstring* wide) try {
  wide->clear();
  if (!text) return false;
  const std::size_t bytes = std::strlen(text);
  if (bytes == 0) return true;
  if (bytes > std::size_t(INT_MAX)) return false;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, int(bytes), nullptr, 0);
  if (n <= 0) return false;
  wide->resize(std::size_t(n));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, int(bytes), wide->data(), n) == n;
} catch (const std::bad_alloc&) {
  return false;
}

bool Utf8FromWide(const wchar_t* wide, std::size_t length, std::string* text) try {
  text->clear();
  if (length == 0) return true;
  if (!wide || length > std::size_t(INT_MAX)) return false;
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, int(length), nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return false;
  text->resize(std::size_t(n));
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, int(length), text->data(), n,
                             nullptr, nullptr) == n;
} catch (const std::bad_alloc&) {
  return false;
}
