#include "platform/replacement_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process's umask without changing it: umask() can only be read by setting it, which
// would race with other threads creating files.
mode_t CurrentUmask() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 022;
  char text[4096];
  ssize_t n;
  do n = ::read(fd, text, sizeof text - 1);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return 022;
  text[n] = '\0';
  const char* line = std::strstr(text, "\nUmask:");
  unsigned value = 0;
  if (!line || std::sscanf(line + 7, "%o", &value) != 1) return 022;
  return mode_t(value & 0777);
}

bool RandomBytes(void* dst, size_t n) {
  auto* p = static_cast<uint8_t*>(dst);
  while (n > 0) {
    const ssize_t got = ::getrandom(p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
  }
  return true;
}

// The folder part of `path` including its final '/', or "" for a bare name.
size_t FolderLength(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? size_t(slash - path) + 1 : 0;
}

void SyncFolder(const char* path) {
  char folder[4096 + 64];
  const size_t len = FolderLength(path);
  if (len == 0) {
    std::strcpy(folder, ".");
  } else {
    if (len >= sizeof folder) return;
    std::memcpy(folder, path, len);
    folder[len] = '\0';
  }
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // the rename is done either way; this only hastens it to the disk
  ::close(fd);
}

}  // namespace

bool ReplacementFile::Begin(const char* target) {
  Abandon();
  failed_ = false;
  if (!target || !*target) return false;
  const size_t targetLen = strnlen(target, kPathBytes);
  const size_t folderLen = FolderLength(target);
  constexpr char kPrefix[] = ".quellix-";
  constexpr size_t kHexDigits = 16;
  if (targetLen >= kPathBytes || targetLen == folderLen ||
      folderLen + sizeof kPrefix + kHexDigits >= kPathBytes)
    return false;
  std::memcpy(target_, target, targetLen + 1);
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint8_t random[kHexDigits / 2];
    if (!RandomBytes(random, sizeof random)) return false;
    char* p = temp_;
    std::memcpy(p, target, folderLen);
    p += folderLen;
    std::memcpy(p, kPrefix, sizeof kPrefix - 1);
    p += sizeof kPrefix - 1;
    for (uint8_t b : random) {
      *p++ = "0123456789abcdef"[b >> 4];
      *p++ = "0123456789abcdef"[b & 15];
    }
    *p = '\0';
    const int fd = ::open(temp_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      file_ = fd;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool ReplacementFile::Write(const void* data, std::size_t n) {
  if (!open() || failed_) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = ::write(int(file_), p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      failed_ = true;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

bool ReplacementFile::Commit() {
  if (!open()) return false;
  const int fd = int(file_);
  struct stat st {};
  const mode_t mode = ::lstat(target_, &st) == 0 && S_ISREG(st.st_mode)
                          ? (st.st_mode & 0777)
                          : (0666 & ~CurrentUmask());
  bool ok = !failed_ && ::fsync(fd) == 0 && ::fchmod(fd, mode) == 0;
  ok = ::close(fd) == 0 && ok;
  file_ = kNoFile;
  if (ok && ::rename(temp_, target_) == 0) {
    SyncFolder(target_);
    return true;
  }
  ::unlink(temp_);
  return false;
}

void ReplacementFile::Abandon() {
  if (!open()) return;
  ::close(int(file_));
  file_ = kNoFile;
  ::unlink(temp_);
}
