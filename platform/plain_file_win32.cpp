#include "platform/plain_file.h"

#include <windows.h>

#include <string>

#include "platform/text_win32.h"

namespace {

HANDLE AsHandle(intptr_t file) { return reinterpret_cast<HANDLE>(file); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;

// A plain file on a disk, and which one: devices (CON, NUL), pipes and folders are not.
bool PlainFile(HANDLE h, FileIdentity* identity) {
  if (GetFileType(h) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & kNotPlain)) return false;
  if (identity)
    *identity = {uint64_t(info.dwVolumeSerialNumber),
                 (uint64_t(info.nFileIndexHigh) << 32) | uint64_t(info.nFileIndexLow)};
  return true;
}

bool Missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

PathKind InspectPath(const char* path, FileIdentity* identity) {
  std::wstring wide;
  if (!path || !WideFromUtf8(path, &wide) || wide.empty()) return PathKind::kUnreadable;
  // Opened for its attributes only, the link itself rather than what it leads to; folders open
  // only with backup semantics, which asks for no privilege when no access is asked.
  HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Missing(GetLastError()) ? PathKind::kMissing : PathKind::kUnreadable;
  const bool plain = PlainFile(h, identity);
  CloseHandle(h);
  return plain ? PathKind::kPlainFile : PathKind::kOther;
}

bool IdentifyPath(const char* path, FileIdentity* identity) {
  std::wstring wide;
  if (!path || !WideFromUtf8(path, &wide) || wide.empty()) return false;
  HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (known && identity)
    *identity = {uint64_t(info.dwVolumeSerialNumber),
                 (uint64_t(info.nFileIndexHigh) << 32) | uint64_t(info.nFileIndexLow)};
  return known;
}

// Windows streams stay plain files: its pipes and devices are not named like POSIX ones.
bool InputFile::OpenStream(const char* path) { return Open(path, true); }

bool InputFile::Open(const char* path, bool followLinks) {
  Close();
  std::wstring wide;
  if (!path || !WideFromUtf8(path, &wide) || wide.empty()) return false;
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FileIdentity identity;
  if (!PlainFile(h, &identity)) {
    CloseHandle(h);
    return false;
  }
  file_ = reinterpret_cast<intptr_t>(h);
  identity_ = identity;
  return true;
}

namespace {

// ReadFile until `n` bytes or the end; `at` null reads from the current position.
int64_t ReadLoop(HANDLE h, unsigned char* p, std::size_t n, const uint64_t* at) {
  std::size_t got = 0;
  while (got < n) {
    const std::size_t left = n - got;
    const DWORD chunk = left > (DWORD(1) << 30) ? (DWORD(1) << 30) : DWORD(left);
    DWORD r = 0;
    OVERLAPPED where{};
    if (at) {
      const uint64_t offset = *at + got;
      where.Offset = DWORD(offset);
      where.OffsetHigh = DWORD(offset >> 32);
    }
    if (!ReadFile(h, p + got, chunk, &r, at ? &where : nullptr)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (r == 0) break;
    got += r;
  }
  return int64_t(got);
}

}  // namespace

int64_t InputFile::Read(void* dst, std::size_t n) {
  if (!open()) return -1;
  return ReadLoop(AsHandle(file_), static_cast<unsigned char*>(dst), n, nullptr);
}

int64_t InputFile::ReadAt(void* dst, std::size_t n, uint64_t offset) {
  if (!open()) return -1;
  return ReadLoop(AsHandle(file_), static_cast<unsigned char*>(dst), n, &offset);
}

void InputFile::Close() {
  if (!open()) return;
  CloseHandle(AsHandle(file_));
  file_ = kNoFile;
  identity_ = {};
}
