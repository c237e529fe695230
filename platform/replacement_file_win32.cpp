#include "platform/replacement_file.h"
#include "platform/temporary_name.h"

#include <windows.h>
#include <ntsecapi.h>

#include <cstring>
#include <string>

#include "platform/text_win32.h"

namespace {

HANDLE AsHandle(intptr_t file) { return reinterpret_cast<HANDLE>(file); }

// The folder part of `path` including its final separator, or 0 for a bare name.
size_t FolderLength(const char* path) {
  size_t len = 0;
  for (size_t i = 0; path[i]; ++i)
    if (path[i] == '\\' || path[i] == '/') len = i + 1;
  return len;
}

// Another process (a virus scanner, an indexer) may hold the target open for a moment: the
// replacement waits a little and tries again rather than fail the save.
bool Transient(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED;
}
constexpr int kTries = 5;
constexpr DWORD kPauseMs = 40;

// Moves the finished temporary onto the target. An existing plain file is replaced in place
// (ReplaceFileW keeps its attributes and security); a missing one gets the temporary's name.
bool Rename(const std::wstring& temp, const std::wstring& target) {
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (attempt > 0) Sleep(kPauseMs);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        if (Transient(error)) continue;
        return false;
      }
      if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
      if (!Transient(GetLastError())) return false;
      continue;
    }
    // A link or junction is never replaced, nor written through; nor is a folder or device.
    if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
      return false;
    // Whether the old file may go at all, asked first: a ReplaceFileW that fails on a file held
    // open may leave copies of its own behind (Wine's does), where nothing may remain.
    HANDLE old = CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (old == INVALID_HANDLE_VALUE) {
      if (Transient(GetLastError())) continue;
      return false;
    }
    CloseHandle(old);
    if (ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr))
      return true;
    const DWORD error = GetLastError();
    if (Transient(error)) continue;
    // Where the file system cannot replace in place, a plain rename over the old file does.
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || error == ERROR_UNABLE_TO_REMOVE_REPLACED ||
        error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER) {
      if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
      if (Transient(GetLastError())) continue;
    }
    return false;
  }
  return false;
}

}  // namespace

bool ReplacementFile::Begin(const char* target) {
  Abandon();
  failed_ = false;
  if (!target || !*target) return false;
  const size_t targetLen = strnlen(target, kPathBytes);
  const size_t folderLen = FolderLength(target);
  if (targetLen >= kPathBytes || targetLen == folderLen || folderLen + kTemporaryNameExtra >= kPathBytes)
    return false;
  std::wstring wideTarget;
  if (!WideFromUtf8(target, &wideTarget)) return false;
  std::memcpy(target_, target, targetLen + 1);
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint8_t random[kTemporaryRandomBytes];
    if (!RtlGenRandom(random, sizeof random)) return false;
    ComposeTemporaryName(target, folderLen, random, temp_);
    std::wstring wide;
    if (!WideFromUtf8(temp_, &wide)) return false;
    // CREATE_NEW never opens what is there, a link included; nobody else may open it.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      file_ = reinterpret_cast<intptr_t>(h);
      return true;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

bool ReplacementFile::Write(const void* data, std::size_t n) {
  if (!open() || failed_) return false;
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const DWORD chunk = n > (DWORD(1) << 30) ? (DWORD(1) << 30) : DWORD(n);
    DWORD written = 0;
    if (!WriteFile(AsHandle(file_), p, chunk, &written, nullptr) || written == 0) {
      failed_ = true;
      return false;
    }
    p += written;
    n -= written;
  }
  return true;
}

bool ReplacementFile::Commit() {
  if (!open()) return false;
  bool ok = !failed_ && FlushFileBuffers(AsHandle(file_));
  ok = CloseHandle(AsHandle(file_)) && ok;
  file_ = kNoFile;
  std::wstring temp, target;
  if (!WideFromUtf8(temp_, &temp)) return false;  // made from UTF-8 by Begin: cannot fail
  if (ok && WideFromUtf8(target_, &target) && Rename(temp, target)) return true;
  DeleteFileW(temp.c_str());
  return false;
}

void ReplacementFile::Abandon() {
  if (!open()) return;
  CloseHandle(AsHandle(file_));
  file_ = kNoFile;
  std::wstring temp;
  if (WideFromUtf8(temp_, &temp)) DeleteFileW(temp.c_str());
}

// Windows writes streams to plain files only: a link there stays refused by the replacement,
// and its devices (NUL, CON) are not files a caller names for frames.
bool StreamOutput::Begin(const char* target, const FileIdentity& notThis) {
  Abandon();
  failed_ = false;
  sync_ = false;
  FileIdentity found;
  switch (InspectPath(target, &found)) {
    case PathKind::kMissing: return file_.Begin(target);
    case PathKind::kPlainFile: return !(found == notThis) && file_.Begin(target);
    default: return false;
  }
}

bool StreamOutput::Write(const void* data, std::size_t n) { return file_.Write(data, n); }
bool StreamOutput::Commit() { return file_.Commit(); }
void StreamOutput::Abandon() { file_.Abandon(); }

void RemoveLiveTemporaries() {}
