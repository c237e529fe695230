/*
 * Filters raw frames one at a time through a single block of memory: a frame is read, filtered in
 * place by the module and handed to the sink. StreamFrames checks both ends before it creates the
 * instance, and FrameSink hides whether the frames go to standard output or to a temporary file. A
 * return before Finish leaves the named output as it was, because the sink's destructor discards
 * the temporary. Frames before FIRST are read and dropped, since a pipe cannot be sought.
 */
#include "frame_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "end_signals.h"
#include "exit_status.h"
#include "failures.h"
#include "interrupts.h"
#include "safe_file.h"
#include "std_streams.h"

namespace quellix::direct {

namespace {

// Where streamed frames go: standard output as each is done, or a file through a temporary
// that replaces it once every frame is in.
class FrameSink {
 public:
  explicit FrameSink(const std::string& path) : path_(path), stdout_(IsStandardStream(path)) {}
  // Finish clears fd_, so a temporary still held here belongs to a run that ended early.
  ~FrameSink() {
    if (fd_ >= 0) DiscardTemporary(fd_, temp_);
  }
  FrameSink(const FrameSink&) = delete;
  FrameSink& operator=(const FrameSink&) = delete;
  // For standard output the test stops at stdout_ and fd_ stays -1, which also keeps the
  // destructor idle.
  bool Open(std::string& error) { return stdout_ || (fd_ = CreateTemporaryFor(path_, temp_, error)) >= 0; }
  bool Write(const uint8_t* data, size_t size, std::string& error) {
    if (stdout_) return WriteStandardOutput(data, size, error);
    // write may take fewer bytes than offered, so the rest is offered again. A return of 0 sets no
    // errno and is reported as EIO instead of being retried without end.
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = "cannot write " + path_ + ": " + std::strerror(n < 0 ? errno : EIO);
        return false;
      }
      data += n;
      size -= size_t(n);
    }
    return true;
  }
  bool Finish(std::string& error) {
    if (stdout_) return true;
    // The descriptor passes to CommitTemporary; fd_ is cleared first so that the destructor does
    // not act on it again, whether or not the commit succeeds.
    const int fd = fd_;
    fd_ = -1;
    return CommitTemporary(fd, temp_, path_, error);
  }
  bool ToStdout() const { return stdout_; }

 private:
  std::string path_, temp_;
  bool stdout_;
  int fd_ = -1;
};

}  // namespace

bool IsStreamNode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode));
}

// --frames with "-": the frames are read and written here, one direct call per frame as the
// module's own frame loop makes them (the parameter text carried from frame to frame, a short
// last frame filled up with what the block held), so that the program can sit in a pipe.
int StreamFrames(const Options& o, const Module& module, int32_t w, int32_t h, int32_t format, long long first,
                 long long last) {
  const std::string& input = o.frames[5];
  const std::string& output = o.frames[6];
  const bool fromStdin = IsStandardStream(input);
  std::string error;
  if (fromStdin && ::isatty(0)) return Fail(kUnreadable, "standard input is a terminal; pipe the frames into it");
  if (IsStandardStream(output) && ::isatty(1))
    return Fail(kBadArguments, "standard output is a terminal; redirect it to a file or a pipe");
  int in = 0;
  if (!fromStdin) {
    // A FIFO or device skips the regular-file check. O_NOCTTY keeps a terminal device named as
    // input from becoming the controlling terminal.
    if (!IsStreamNode(input) && !CheckRegularInput(input, "input", error)) return Fail(kUnreadable, error);
    in = ::open(input.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (in < 0) return Fail(kUnreadable, "cannot read " + input + ": " + std::strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() {
      // Standard input is descriptor 0 and is not this function's to close.
      if (fd > 0) ::close(fd);
    }
  } closer{in};
  FrameSink sink(output);
  if (!sink.ToStdout()) {
    // The temporary is to take this name's place, so a FIFO or device is refused here. A name that
    // does not exist yet passes, because lstat fails.
    struct stat st {};
    if (::lstat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
      return Fail(kUnwritable, "cannot write " + output + ": it is not a regular file");
  }
  if (!sink.Open(error)) return Fail(kUnwritable, error);

  // At most 16000 x 16000 x 6 bytes: formed in 64 bits, it fits a size_t.
  const uint64_t frameBytes = uint64_t(w) * uint64_t(h) * uint64_t(format < 0 ? -format : format);
  // One block serves all frames and starts as zeros. 640 x 480 in FORMAT -6 makes it 1843200
  // bytes.
  std::vector<uint8_t> block(static_cast<size_t>(frameBytes), 0);
  Instance inst(module);
  if (!inst.Create(o.acceptance, o.radius, o.protection))
    return Fail(kModuleNoMemory, "the module cannot create an instance (-108)");
  const std::string source = fromStdin ? "standard input" : input;
  int dialogToken = 0;
  long long frame = 0, done = 0;
  bool ended = false;  // the input ran out before LAST
  // frame counts the frames read, done those written. With FIRST 2 and LAST 4, frames 0 and 1 are
  // dropped, 2 to 4 are filtered, and done ends at 3.
  for (;; ++frame) {
    long long got = 0;
    if (fromStdin) {
      got = ReadStandardInput(block.data(), block.size(), error);
    } else {
      size_t have = 0;
      // A pipe may give less than asked, so reads repeat until the block is full or the input
      // ends.
      while (have < block.size()) {
        const ssize_t n = ::read(in, block.data() + have, block.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          error = "cannot read " + input + ": " + std::strerror(errno);
          got = -1;
          break;
        }
        if (n == 0) break;
        have += size_t(n);
      }
      // An error has set got to -1, which the bytes read before it must not hide.
      if (got == 0) got = (long long)have;
    }
    // A file is replaced only after the last frame; standard output has what went before.
    const std::string sent = sink.ToStdout() && done ? "the " + std::to_string(done) +
                                                            " frame(s) before it are on standard output"
                                                      : "nothing written";
    if (got < 0) return Fail(kUnreadable, error + "; " + sent);
    if (got == 0) {
      ended = true;
      break;
    }
    if (frame >= first) {
      TLAPI_Image image{};
      image.width = w;
      image.height = h;
      image.format = format;
      image.pixels = block.data();
      // While this is set, a first signal is only noted in gSignal and the call can return.
      gInModule = 1;
      // Only frame FIRST gets the dialog token, so a run asks for the dialog once.
      const int32_t status = module.process(&inst.record, &image, o.dialog && frame == first ? &dialogToken : nullptr);
      gInModule = 0;
      // Tested before status, since a stopped call may report a failure too, and before Write, so
      // that an interrupted frame is not passed on.
      if (gSignal) {
        std::fprintf(stderr, "%s: ended by signal %d at frame %lld; %s\n", kProgram, int(gSignal), frame,
                     sink.ToStdout() && done ? "the frames before it are on standard output" : "nothing written");
        std::fflush(stderr);
        EndFromSignal(gSignal, nullptr);
      }
      if (status != 0)
        return ModuleFailure(status, o.dialog && frame == first, source + ", frame " + std::to_string(frame), sent);
      // The whole block goes out even for a short last frame: 1000 bytes of input at 640 a frame
      // give 1280 bytes of output.
      if (!sink.Write(block.data(), block.size(), error))
        return Fail(kUnwritable, error + (sink.ToStdout() ? " (after " + std::to_string(done) + " frame(s))"
                                                          : "; the old file is left as it was"));
      ++done;
      if (sink.ToStdout()) gFramesSent = 1;
    }
    if (frame >= last) break;
  }
  // LAST is not below FIRST, so done is 0 only when the input ended before FIRST was reached.
  if (done == 0)
    return Fail(kBadArguments, "--frames: " + source + " held " + std::to_string(frame) + " frame(s) of " +
                                   std::to_string(frameBytes) + " bytes; FIRST " + std::to_string(first) +
                                   " is past its end");
  // After an early end, frame is the number of frames held: with 5 held and FIRST 2, the note says
  // 2 to 4.
  if (ended && !o.quiet)
    std::fprintf(stderr, "%s: note: %s held %lld frame(s); frames %lld to %lld are filtered\n", kProgram,
                 source.c_str(), frame, first, frame - 1);
  if (!sink.Finish(error)) return Fail(kUnwritable, error);
  return kOk;
}

}  // namespace quellix::direct
