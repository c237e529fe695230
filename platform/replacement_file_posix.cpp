#include "platform/replacement_file.h"
#include "platform/temporary_name.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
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

// The temporaries being written, for RemoveLiveTemporaries: each name is copied into its slot,
// so that a remover in a signal handler or another thread reads nothing a writer may free.
constexpr int kLiveSlots = 16;
constexpr size_t kLivePath = 4096 + 64;
struct LiveSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 live, 3 being removed
  char path[kLivePath];
};
LiveSlot gLive[kLiveSlots];
static_assert(std::atomic<int>::is_always_lock_free);

// A full table leaves the temporary unlisted: written and committed as usual, only not
// removed by a stop request.
void ListLive(const char* path) {
  const size_t n = strnlen(path, kLivePath);
  if (n >= kLivePath) return;
  for (LiveSlot& slot : gLive) {
    int expected = 0;
    if (slot.state.compare_exchange_strong(expected, 1)) {
      std::memcpy(slot.path, path, n + 1);
      slot.state.store(2);
      return;
    }
  }
}

void UnlistLive(const char* path) {
  for (LiveSlot& slot : gLive) {
    int expected = 2;
    if (slot.state.load() == 2 && std::strcmp(slot.path, path) == 0 && slot.state.compare_exchange_strong(expected, 0))
      return;
    // Being removed by another thread: that ends shortly, and the slot is then free.
    while (slot.state.load() == 3 && std::strcmp(slot.path, path) == 0) {
    }
  }
}

}  // namespace

void RemoveLiveTemporaries() {
  for (LiveSlot& slot : gLive) {
    int expected = 2;
    if (slot.state.compare_exchange_strong(expected, 3)) {
      ::unlink(slot.path);
      slot.state.store(0);
    }
  }
}

bool ReplacementFile::Begin(const char* target) {
  Abandon();
  failed_ = false;
  if (!target || !*target) return false;
  const size_t targetLen = strnlen(target, kPathBytes);
  const size_t folderLen = FolderLength(target);
  if (targetLen >= kPathBytes || targetLen == folderLen || folderLen + kTemporaryNameExtra >= kPathBytes)
    return false;
  std::memcpy(target_, target, targetLen + 1);
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint8_t random[kTemporaryRandomBytes];
    if (!RandomBytes(random, sizeof random)) return false;
    ComposeTemporaryName(target, folderLen, random, temp_);
    const int fd = ::open(temp_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      file_ = fd;
      ListLive(temp_);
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
  // A stop request that removed the temporary fails the rename: the target stays as it was.
  const bool renamed = ok && ::rename(temp_, target_) == 0;
  if (!renamed) ::unlink(temp_);
  UnlistLive(temp_);
  if (renamed) SyncFolder(target_);
  return renamed;
}

void ReplacementFile::Abandon() {
  if (!open()) return;
  ::close(int(file_));
  file_ = kNoFile;
  ::unlink(temp_);
  UnlistLive(temp_);
}

bool StreamOutput::Begin(const char* target, const FileIdentity& notThis) {
  Abandon();
  failed_ = false;
  sync_ = false;
  if (!target || !*target) return false;
  struct stat st {};
  if (::lstat(target, &st) != 0) return errno == ENOENT && file_.Begin(target);
  // A link is followed to its file, which is then replaced beside itself.
  char resolved[PATH_MAX];
  const char* path = target;
  if (S_ISLNK(st.st_mode)) {
    if (!::realpath(target, resolved) || ::lstat(resolved, &st) != 0) return false;
    path = resolved;
  }
  const FileIdentity found{uint64_t(st.st_dev), uint64_t(st.st_ino)};
  if (found == notThis) return false;
  if (S_ISREG(st.st_mode)) return file_.Begin(path);
  if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) return false;
  int fd;
  do fd = ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // The name may have been changed over between the look and the open.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    ::close(fd);
    return false;
  }
  direct_ = fd;
  sync_ = S_ISBLK(st.st_mode);
  return true;
}

bool StreamOutput::Write(const void* data, std::size_t n) {
  if (!direct()) return file_.Write(data, n);
  if (failed_) return false;
  // SIGPIPE held back in this thread, and one this write raised taken away again, so a reader
  // that left fails the write instead of ending the caller's process.
  sigset_t pipe, old, pending;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = ::write(int(direct_), p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w < 0 && errno == EPIPE && !alreadyPending) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {}
      }
      failed_ = true;
      break;
    }
    p += w;
    n -= size_t(w);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return !failed_;
}

bool StreamOutput::Commit() {
  if (!direct()) return file_.Commit();
  const int fd = int(direct_);
  direct_ = kNoFile;
  bool ok = !failed_ && (!sync_ || ::fsync(fd) == 0);
  return ::close(fd) == 0 && ok;
}

void StreamOutput::Abandon() {
  file_.Abandon();
  if (!direct()) return;
  ::close(int(direct_));
  direct_ = kNoFile;
}
