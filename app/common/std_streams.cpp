/*
 * Moves whole images between the standard streams and memory. Input is copied chunk by chunk into
 * an anonymous memory file, which is rewound and returned as a descriptor that the caller must
 * close; on failure it is closed here. ReadWholeFile turns such a descriptor into a byte vector,
 * and WriteStandardOutput sends a finished buffer out with SIGPIPE ignored for the duration. Reads
 * and writes interrupted by a signal are simply repeated.
 */
#include "std_streams.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace quellix {

namespace {

std::string Why(int e) { return std::strerror(e); }

// SIGPIPE ignored for one write, then put back as it was.
class NoBrokenPipeSignal {
 public:
  NoBrokenPipeSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &old_);
  }
  ~NoBrokenPipeSignal() { ::sigaction(SIGPIPE, &old_, nullptr); }
  NoBrokenPipeSignal(const NoBrokenPipeSignal&) = delete;
  NoBrokenPipeSignal& operator=(const NoBrokenPipeSignal&) = delete;

 private:
  struct sigaction old_ {};
};

bool WriteAllTo(int fd, const unsigned char* p, size_t size, int& err) {
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as EIO, since retrying it could loop for good.
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      return false;
    }
    p += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace

int CreateMemoryFile(const char* name, std::string& error) {
  const int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) error = std::string("cannot make a file in memory: ") + Why(errno);
  return fd;
}

int StandardInputToMemoryFile(uint64_t limit, bool& over, std::string& error) {
  over = false;
  if (::isatty(0)) {
    error = "standard input is a terminal; pipe an image into it or name a file";
    return -1;
  }
  const int fd = CreateMemoryFile("quellix-stdin", error);
  if (fd < 0) return -1;
  std::vector<unsigned char> chunk(1 << 16);
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(0, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read standard input: " + Why(errno);
      ::close(fd);
      return -1;
    }
    if (n == 0) break;
    total += uint64_t(n);
    // Tested before the chunk is stored, so the memory file never grows past limit. The message
    // counts whole MiB: 268435456 >> 20 = 256.
    if (total > limit) {
      over = true;
      error = "standard input holds more than the " + std::to_string(limit >> 20) + " MiB this process may take";
      ::close(fd);
      return -1;
    }
    int err = 0;
    if (!WriteAllTo(fd, chunk.data(), size_t(n), err)) {
      error = "cannot hold standard input in memory: " + Why(err);
      ::close(fd);
      return -1;
    }
  }
  if (total == 0) {
    error = "standard input is empty";
    ::close(fd);
    return -1;
  }
  // Writing left the offset at the end, where a plain read would find nothing.
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    error = "cannot rewind the copy of standard input: " + Why(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

bool ReadWholeFile(int fd, std::vector<unsigned char>& bytes, std::string& error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) {
    error = "cannot size the encoded image: " + Why(errno);
    return false;
  }
  bytes.resize(size_t(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    // pread takes its own offset, so the content is read from byte 0 wherever earlier writes left
    // the descriptor, and its position does not move.
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file has become shorter than fstat reported; going on would never fill the
    // vector.
    if (n <= 0) {
      error = "cannot read back the encoded image: " + (n < 0 ? Why(errno) : std::string("it ended early"));
      return false;
    }
    got += size_t(n);
  }
  return true;
}

bool WriteStandardOutput(const void* data, size_t size, std::string& error) {
  NoBrokenPipeSignal guard;
  int err = 0;
  if (WriteAllTo(1, static_cast<const unsigned char*>(data), size, err)) return true;
  error = err == EPIPE ? std::string("cannot write to standard output: the reader has gone (broken pipe)")
                       : "cannot write to standard output: " + Why(err);
  return false;
}

long long ReadStandardInput(void* data, size_t size, std::string& error) {
  auto* p = static_cast<unsigned char*>(data);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(0, p + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read standard input: " + Why(errno);
      return -1;
    }
    // End of input before size is not an error: asking for 8 bytes from a stream of 5 returns 5,
    // so the caller has to compare the count.
    if (n == 0) break;
    got += size_t(n);
  }
  return (long long)got;
}

}  // namespace quellix
