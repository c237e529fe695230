#include "safe_file.h"

#include <atomic>
#include <climits>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quellix {
namespace {

// Temporaries being written, for the signal handler. A slot is live (2) only while its name is
// complete; the handler reads nothing else, so it needs no lock.
constexpr int kSlots = 64;
// Fixed storage, so the signal handler can read names without allocating; it has room for 4095
// characters and the closing NUL.
constexpr size_t kPathMax = 4096;
struct Slot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 live
  char path[kPathMax];
};
Slot g_slots[kSlots];

int Register(const std::string& path) {
  if (path.size() >= kPathMax) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    // Going from 0 to 1 in one atomic step claims the slot, so two threads cannot fill the same
    // one; the store of 2 comes after the copy and shows the handler a complete name.
    if (g_slots[i].state.compare_exchange_strong(expected, 1)) {
      std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
      g_slots[i].state.store(2);
      return i;
    }
  }
  return -1;
}

void Unregister(const std::string& path) {
  for (int i = 0; i < kSlots; ++i)
    if (g_slots[i].state.load() == 2 && path == g_slots[i].path) {
      g_slots[i].state.store(0);
      return;
    }
}

std::string NameOf(const std::string& path);

std::atomic<void (*)()> g_otherRemover{nullptr};
std::atomic<bool (*)()> g_gateStopped{nullptr};
std::atomic<void (*)()> g_gatePlaced{nullptr};

// The test-only pause before a temporary replaces its target, in slices, so that a stop the
// test asked for ends it within one.
void PauseBeforeRenameForTests(const std::string& target) {
  const char* text = std::getenv(kPauseBeforeRenameVariable);
  if (!text || !*text) return;
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  if (!(seconds > 0) || seconds > 3600) return;
  if (*end == ':' && NameOf(target) != end + 1) return;
  const auto stopped = g_gateStopped.load();
  for (double left = seconds; left > 0 && !(stopped && stopped()); left -= 0.01) {
    const struct timespec slice {0, 10'000'000};
    ::nanosleep(&slice, nullptr);
  }
}

// Signals stay blocked in this thread while a temporary is created and registered, and while it
// is renamed and unregistered: the handler never sees a name that is not ours.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  // Restores the saved mask rather than unblocking everything, so a guard inside another one
  // leaves signals blocked until the outer one ends.
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

std::string Why(int err) { return std::strerror(err); }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool RandomHex(std::string& out) {
  unsigned char bytes[12];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  out.clear();
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return true;
}

mode_t CurrentUmask() {
  // /proc tells it without changing it; umask() itself can only be read by setting it.
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned value = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        found = true;
        break;
      }
    std::fclose(f);
    if (found) return static_cast<mode_t>(value);
  }
  // Without a Umask line in /proc the mask is set to 022 to learn the old value and put straight
  // back; it belongs to the whole process, not to this thread.
  const mode_t m = ::umask(022);
  ::umask(m);
  return m;
}

bool WriteAll(int fd, const unsigned char* p, size_t size, int& err) {
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (n == 0) {
      err = EIO;
      return false;
    }
    // A write may be short: of 100 bytes with 60 taken, p moves on by 60 and 40 remain for the
    // next pass.
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// What an existing target is, for the refusal message; null when it may be replaced.
const char* NonRegularKind(const std::string& path, struct stat& st, bool& exists) {
  exists = false;
  if (::lstat(path.c_str(), &st) != 0) return nullptr;
  exists = true;
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return nullptr;
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

int CreateTemporaryFor(const std::string& target, std::string& temp, std::string& error) {
  // A file size limit must show as a failed write here, whoever the caller is.
  IgnoreFileSizeSignal();
  if (target.empty() || target.back() == '/') {
    error = "cannot write '" + target + "': not a file name";
    return -1;
  }
  struct stat st {};
  bool exists = false;
  if (const char* kind = NonRegularKind(target, st, exists)) {
    error = "cannot write '" + target + "': it is " + std::string(kind) + ", not a regular file";
    return -1;
  }
  // The temporary's name is the target's with 34 bytes more: a long name is cut short, so
  // that every name the folder can hold can be written.
  constexpr char kMark[] = ".quellix-";
  constexpr size_t kHexDigits = 24;
  std::string name = NameOf(target);
  const size_t room = size_t(NAME_MAX) - 1 - (sizeof kMark - 1) - kHexDigits;
  if (name.size() > room) name.resize(room);
  const std::string prefix = FolderOf(target) + "/." + name + kMark;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string suffix;
    if (!RandomHex(suffix) || suffix.size() != kHexDigits) {
      error = "cannot write '" + target + "': no random name: " + Why(errno);
      return -1;
    }
    temp = prefix + suffix;
    SignalsHeld held;
    // O_EXCL with O_NOFOLLOW: anything already at the name, a link included, makes this fail.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      error = "cannot write '" + target + "': " + Why(errno);
      return -1;
    }
    if (Register(temp) < 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      error = "cannot write '" + target + "': too many files being written at once";
      return -1;
    }
    return fd;
  }
  error = "cannot write '" + target + "': no free temporary name in its folder";
  return -1;
}

void DiscardTemporary(int fd, const std::string& temp) {
  if (fd >= 0) ::close(fd);
  SignalsHeld held;
  ::unlink(temp.c_str());
  Unregister(temp);
}

void ForgetTemporary(const std::string& temp) {
  SignalsHeld held;
  Unregister(temp);
}

bool CommitTemporary(int fd, const std::string& temp, const std::string& target, std::string& error) {
  auto fail = [&](const std::string& what, int err) {
    DiscardTemporary(fd, temp);
    error = "cannot write '" + target + "': " + what + Why(err);
    return false;
  };
  if (::fsync(fd) != 0) return fail("", errno);
  // The old file's permissions survive its replacement; a new file gets the usual ones.
  struct stat st {};
  bool exists = false;
  if (const char* kind = NonRegularKind(target, st, exists)) {
    DiscardTemporary(fd, temp);
    error = "cannot write '" + target + "': it is " + std::string(kind) + ", not a regular file";
    return false;
  }
  const mode_t mode = exists && S_ISREG(st.st_mode) ? (st.st_mode & 0777) : (0666 & ~CurrentUmask());
  if (::fchmod(fd, mode) != 0) return fail("", errno);
  const int closing = fd;
  fd = -1;
  if (::close(closing) != 0) return fail("", errno);
  PauseBeforeRenameForTests(target);
  {
    // A stop asked before this point cancels the replacement; one asked later finds the file
    // in place and the program told so.
    SignalsHeld held;
    const auto stopped = g_gateStopped.load();
    if (stopped && stopped()) {
      ::unlink(temp.c_str());
      Unregister(temp);
      error = "cannot write '" + target + "': stopped before it was in place";
      return false;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
      const int err = errno;
      ::unlink(temp.c_str());
      Unregister(temp);
      error = "cannot write '" + target + "': " + Why(err);
      return false;
    }
    Unregister(temp);
    if (const auto placed = g_gatePlaced.load()) placed();
  }
  // The rename itself lasts once the folder is synced; a file system that cannot sync a
  // folder has nothing more to give, and the file is already in place.
  const int dir = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool WriteFileSafely(const std::string& path, const void* data, size_t size, std::string& error) {
  std::string temp;
  const int fd = CreateTemporaryFor(path, temp, error);
  if (fd < 0) return false;
  int err = 0;
  if (!WriteAll(fd, static_cast<const unsigned char*>(data), size, err)) {
    DiscardTemporary(fd, temp);
    error = "cannot write '" + path + "': " + Why(err);
    return false;
  }
  return CommitTemporary(fd, temp, path, error);
}

void RemoveTemporariesFromSignal() {
  for (int i = 0; i < kSlots; ++i)
    if (g_slots[i].state.load() == 2) {
      ::unlink(g_slots[i].path);
      g_slots[i].state.store(0);
    }
  if (const auto other = g_otherRemover.load()) other();
}

void AlsoRemoveTemporariesFrom(void (*remove)()) { g_otherRemover.store(remove); }

void SetReplacementGate(ReplacementGate gate) {
  g_gateStopped.store(gate.stopped);
  g_gatePlaced.store(gate.placed);
}

ReplacementGate CurrentReplacementGate() { return {g_gateStopped.load(), g_gatePlaced.load()}; }

bool CheckRegularInput(const std::string& path, const char* what, std::string& error) {
  // stat follows links, so a link to a regular file is accepted as input, unlike the lstat test
  // used for targets.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = std::string("cannot read ") + what + " '" + path + "': " + Why(errno);
    return false;
  }
  if (S_ISREG(st.st_mode)) return true;
  const char* kind = S_ISDIR(st.st_mode)                             ? "a folder"
                     : S_ISFIFO(st.st_mode)                          ? "a FIFO"
                     : (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) ? "a device"
                     : S_ISSOCK(st.st_mode)                          ? "a socket"
                                                                     : "something else";
  error = std::string("cannot read ") + what + " '" + path + "': it is " + kind + ", not a regular file";
  return false;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  // A missing file makes this false, so an output that does not exist yet never matches the input.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

bool ReadFileFully(const std::string& path, size_t limit, std::string& bytes, std::string& error) {
  if (!CheckRegularInput(path, "file", error)) return false;
  // O_NONBLOCK keeps the open from waiting for a writer if the path has become a FIFO since the
  // check above; fstat then tests the file actually opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot read '" + path + "': " + Why(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "cannot read '" + path + "': not a regular file";
    return false;
  }
  if (static_cast<unsigned long long>(st.st_size) > limit) {
    ::close(fd);
    error = "cannot read '" + path + "': larger than " + std::to_string(limit) + " bytes";
    return false;
  }
  bytes.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      error = "cannot read '" + path + "': " + Why(err);
      return false;
    }
    if (n == 0) break;
    // The file may grow after fstat, so the limit is checked for each chunk too: with a limit of
    // 100000, 65536 bytes held and 40000 more read make 105536 and are refused.
    if (bytes.size() + static_cast<size_t>(n) > limit) {
      ::close(fd);
      error = "cannot read '" + path + "': larger than " + std::to_string(limit) + " bytes";
      return false;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace quellix
