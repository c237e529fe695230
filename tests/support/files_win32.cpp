/*
 * Backs the test helpers with Win32 calls where other systems use POSIX or the C++ library. Files
 * are opened, linked and compared through wide-character paths, and failure comes back as false,
 * null or an unheld object rather than an exception from the system call.
 */
#include <windows.h>

#include "test_support.h"

FileHeldOpen::FileHeldOpen(const std::filesystem::path& path)
    : handle_(CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {}

FileHeldOpen::~FileHeldOpen() {
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, so a failed open leaves nothing
  // to close.
  if (held()) CloseHandle(handle_);
}

bool FileHeldOpen::held() const { return handle_ != INVALID_HANDLE_VALUE; }

bool MakeSymbolicLink(const std::filesystem::path& link, const std::filesystem::path& target) {
  const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  // Some systems answer success and make nothing: the link must be there afterwards.
  return CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(), flags) &&
         GetFileAttributesW(link.wstring().c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {
bool Identity(const std::filesystem::path& p, BY_HANDLE_FILE_INFORMATION* info) {
  // Access 0 asks only for attributes, so a file that FileHeldOpen holds can still be identified.
  // Folders open only with FILE_FLAG_BACKUP_SEMANTICS, and links are followed to their target.
  HANDLE h = CreateFileW(p.wstring().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, info);
  CloseHandle(h);
  return ok;
}
}  // namespace

bool SameFileOrFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  // A file index is unique only within its volume. A path that cannot be opened equals nothing,
  // itself included.
  return Identity(a, &x) && Identity(b, &y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
         x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

void* LoadModuleLibrary(const std::string& path) {
  // Going through u8string makes the bytes read as UTF-8, not in the ANSI code page.
  return LoadLibraryW(std::filesystem::path(std::u8string(path.begin(), path.end())).wstring().c_str());
}

void* ModuleSymbol(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void UnloadModuleLibrary(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

// The code is per thread and later calls may overwrite it, so ask straight after the failure.
std::string ModuleLoadError() { return "error " + std::to_string(GetLastError()); }
