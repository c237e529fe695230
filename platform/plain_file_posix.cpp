#include "platform/plain_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

PathKind InspectPath(const char* path, FileIdentity* identity) {
  struct stat st {};
  if (!path || ::lstat(path, &st) != 0)
    return path && (errno == ENOENT || errno == ENOTDIR) ? PathKind::kMissing : PathKind::kUnreadable;
  if (!S_ISREG(st.st_mode)) return PathKind::kOther;
  if (identity) *identity = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return PathKind::kPlainFile;
}

bool IdentifyPath(const char* path, FileIdentity* identity) {
  struct stat st {};
  if (!path || ::stat(path, &st) != 0) return false;
  if (identity) *identity = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return true;
}

bool InputFile::OpenStream(const char* path) {
  Close();
  if (!path) return false;
  // Blocking: a FIFO opens once its writer does. A socket does not open; a folder is refused
  // below.
  const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 ||
      !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
    ::close(fd);
    return false;
  }
  file_ = fd;
  identity_ = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return true;
}

bool InputFile::Open(const char* path, bool followLinks) {
  Close();
  if (!path) return false;
  // Without blocking on a FIFO's open; the mode goes back to blocking once it is a plain file.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file_ = fd;
  identity_ = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return true;
}

int64_t InputFile::Read(void* dst, std::size_t n) {
  if (!open()) return -1;
  auto* p = static_cast<unsigned char*>(dst);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(int(file_), p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += std::size_t(r);
  }
  return int64_t(got);
}

int64_t InputFile::ReadAt(void* dst, std::size_t n, uint64_t offset) {
  if (!open()) return -1;
  auto* p = static_cast<unsigned char*>(dst);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(int(file_), p + got, n - got, off_t(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += std::size_t(r);
  }
  return int64_t(got);
}

void InputFile::Close() {
  if (!open()) return;
  ::close(int(file_));
  file_ = kNoFile;
  identity_ = {};
}
