// quellix-direct: removes repeating patterns from an image file, or from a raw file of
// frames, through the module's direct-call interface.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "display.h"
#include "document.h"
#include "end_signals.h"
#include "exit_status.h"
#include "file_layer.h"
#include "module_library.h"
#include "module_lookup.h"
#include "quellix/quellix_ext.h"
#include "quellix/direct_api.h"
#include "quellix/version.h"
#include "safe_file.h"
#include "std_streams.h"

namespace fs = std::filesystem;
using namespace quellix;

namespace {

constexpr const char* kProgram = "quellix-direct";
constexpr int kSideLimit = 7500;  // the direct call's own limit on either side

constexpr const char* kExitTable =
    "Exit status:\n"
    "  0    success\n"
    "  1    an internal error (the message says which)\n"
    "  2    bad arguments (option out of range, --frames values, FIRST past the end of the\n"
    "       frame file, OUT naming IN)\n"
    "  3    the module cannot be loaded or lacks the direct-call exports\n"
    "  4    IN is missing, not a regular file, or cannot be read\n"
    "  5    the image cannot go through the direct call (CMYK, floating point, more than\n"
    "       16 bits) or cannot be written in OUT's format; nothing is written\n"
    "  6    OUT cannot be written (the old file, if any, is left as it was)\n"
    "  7    --dialog without a display\n"
    "  8    quellix-direct ran out of memory (reading or writing an image)\n"
    "  10   over the size limit (7500 pixels on a side, or more memory than the process may\n"
    "       have), or the module cancelled (-128, e.g. the dialog was cancelled)\n"
    "  11   the module ran out of memory (-108)\n"
    "  15   the module reported another status (the message gives it)\n"
    "  16   the module rejected the request (status 2)\n"
    "  128+n  ended by signal n (SIGINT, SIGTERM, SIGHUP, SIGQUIT); the message says\n"
    "       whether anything was written\n";

// One line on standard error, whatever the libraries' messages hold.
int Fail(int code, std::string message) {
  for (char& c : message)
    if (c == '\n' || c == '\r') c = ' ';
  while (!message.empty() && message.back() == ' ') message.pop_back();
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  return code;
}

// `after` says what became of the output ("nothing written" unless frames already went out).
int ModuleFailure(int32_t status, const std::string& what, const std::string& after = "nothing written") {
  switch (status) {
    case TLAPI_BAD_REQUEST:
      return Fail(kModuleRejected, what + ": the module rejected the request (status 2); " + after);
    case TLAPI_NO_MEMORY: return Fail(kModuleNoMemory, what + ": the module ran out of memory (-108); " + after);
    case TLAPI_CANCELLED:
      return Fail(kModuleCancelled, what + ": the module cancelled (-128): the dialog was cancelled or the image is over "
                                    "its size limit; " + after);
    default:
      return Fail(kModuleOther, what + ": the module failed with status " + std::to_string(status) + "; " + after);
  }
}

// Signals. Outside a module call the run ends at once; during one, the module is asked to stop
// (where it can be) and the run ends when the call returns, without writing. A second signal
// ends it at once. Temporaries are removed either way.
volatile sig_atomic_t gSignal = 0;
volatile sig_atomic_t gInModule = 0;  // 1 in an image call, 2 in a frame run
volatile sig_atomic_t gWritten = 0;
volatile sig_atomic_t gFramesSent = 0;  // frames already on standard output in a streamed run
void (*gRequestStop)(void) = nullptr;

void OnSignal(int n, siginfo_t*, void*) {
  if (gInModule && !gSignal) {
    gSignal = n;
    if (gRequestStop) gRequestStop();
    return;
  }
  // A frame run the module is still writing may leave what it wrote so far.
  EndFromSignal(n, gFramesSent      ? "quellix-direct: ended by a signal; the frames before it are on standard output\n"
                   : gWritten       ? "quellix-direct: ended by a signal after the output was written\n"
                   : gInModule == 2 ? "quellix-direct: ended by a second signal while the module was writing the "
                                      "frames; its output is not complete\n"
                                    : "quellix-direct: ended by a signal; nothing written\n");
}

struct Module {
  void* handle = nullptr;
  TLAPI_CreateInstanceProc create = nullptr;
  TLAPI_FreeInstanceProc free = nullptr;
  TLAPI_ProcessProc process = nullptr;
  TLAPI_ProcessStreamProc stream = nullptr;
  ~Module() {
    if (handle) ::dlclose(handle);
  }
};

std::optional<std::string> LoadModule(const fs::path& path, Module& m) {
  std::string error;
  m.handle = OpenModuleLibrary(path, error);
  if (!m.handle) return "cannot load module " + path.string() + ": " + error;
  m.create = ModuleSymbol<TLAPI_CreateInstanceProc>(m.handle, "TLAPI_CreateInstance");
  m.free = ModuleSymbol<TLAPI_FreeInstanceProc>(m.handle, "TLAPI_FreeInstance");
  m.process = ModuleSymbol<TLAPI_ProcessProc>(m.handle, "TLAPI_Process");
  m.stream = ModuleSymbol<TLAPI_ProcessStreamProc>(m.handle, "TLAPI_ProcessStream");
  if (!m.create || !m.free || !m.process || !m.stream)
    return path.string() + " lacks the direct-call exports";
  // Optional: a module that has it stops a running stream before its next frame.
  gRequestStop = ModuleSymbol<QuellixRequestStopProc>(m.handle, "QuellixRequestStop");
  return std::nullopt;
}

// Owns one instance of the module with the three parameters already in its text.
struct Instance {
  const Module& module;
  TLAPI_Instance record{};
  bool live = false;
  explicit Instance(const Module& m) : module(m) {}
  ~Instance() {
    if (live) module.free(&record);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  bool Create(int acceptance, double radius, double protection) {
    if (module.create(&record) != 0 || !record.paramText) return false;
    live = true;
    // All three always go in: a missing protection value would make the module fall back
    // to its defaults for the other two as well.
    std::snprintf(record.paramText, record.paramTextCapacity,
                  "<long>epsT,%d\r\n<doub>NoRd,%.6f\r\n<doub>LFct,%.6f\r\n", acceptance, radius,
                  protection);
    return true;
  }
};

struct Options {
  std::string input, output, module, outputFormat;
  int acceptance = 60;
  double radius = 6.0, protection = 8.0;
  bool dialog = false;
  int threads = 0;
  bool threadsGiven = false;
  std::vector<std::string> frames;
};

int ReadFailure(FileError e, const std::string& error) {
  switch (e) {
    case FileError::Unreadable: return Fail(kUnreadable, error);
    case FileError::TooLarge: return Fail(kModuleCancelled, error);
    case FileError::NoMemory: return Fail(kOutOfMemory, error);
    case FileError::Unwritable: return Fail(kUnwritable, error);
    default: return Fail(kUnsupported, error);
  }
}

// After a module call: a signal that came during it ends the run here, before anything is written.
void EndIfSignalled(const char* what) {
  if (!gSignal) return;
  std::fprintf(stderr, "%s: ended by signal %d %s\n", kProgram, int(gSignal), what);
  std::fflush(stderr);
  EndFromSignal(gSignal, nullptr);
}

int RunImage(const Options& o, const Module& module) {
  LoadLimits limits;
  limits.maxWidth = kSideLimit;
  limits.maxHeight = kSideLimit;
  Document doc;
  std::string error;
  if (const FileError e = LoadDocument(o.input, limits, doc, error); e != FileError::None)
    return ReadFailure(e, error);
  // The direct call carries one or three colour planes of 8 or 16 bits.
  if (doc.model == ColourModel::CMYK)
    return Fail(kUnsupported, o.input + ": a CMYK image has four colour planes and the direct call takes one or "
                                        "three; nothing written (quellix filters CMYK)");
  if (doc.bytes == 4)
    return Fail(kUnsupported, o.input + ": floating-point or 32-bit samples cannot go through the direct call, "
                                        "which takes 8 and 16 bits; nothing written");
  const int colours = doc.colours;
  const size_t bytes = size_t(doc.bytes);
  const size_t pixels = size_t(doc.width) * size_t(doc.height);
  const size_t planeStride = size_t(doc.planes) * bytes, colourStride = size_t(colours) * bytes;
  std::vector<uint8_t> colourPixels(pixels * colourStride);
  for (size_t p = 0; p < pixels; ++p)
    std::memcpy(&colourPixels[p * colourStride], &doc.pixels[p * planeStride], colourStride);

  Instance inst(module);
  if (!inst.Create(o.acceptance, o.radius, o.protection))
    return Fail(kModuleNoMemory, "the module cannot create an instance (-108)");
  TLAPI_Image image{};
  image.width = doc.width;
  image.height = doc.height;
  // 16-bit samples go on the host's 0..32768 scale, as quellix passes them, so that the writer
  // can give back exactly every sample the run left alone.
  image.format = bytes == 2 ? (colours == 1 ? TLAPI_GRAY16_HALF : TLAPI_RGB16_HALF)
                            : (colours == 1 ? TLAPI_GRAY8 : TLAPI_RGB8);
  image.pixels = colourPixels.data();
  int dialogToken = 0;
  gInModule = 1;
  const int32_t status = module.process(&inst.record, &image, o.dialog ? &dialogToken : nullptr);
  gInModule = 0;
  EndIfSignalled("during the filter; nothing written");
  if (status != 0) return ModuleFailure(status, o.input);

  for (size_t p = 0; p < pixels; ++p)
    std::memcpy(&doc.pixels[p * planeStride], &colourPixels[p * colourStride], colourStride);
  std::vector<std::string> warnings;
  FileError saved;
  {
    EndSignalsHeld held;
    doc.outputFormat = o.outputFormat;
    saved = SaveDocument(o.output, doc, doc.pixels, warnings, error);
    if (saved == FileError::None) gWritten = 1;
  }
  const std::string shownOutput = IsStandardStream(o.output) ? "standard output" : o.output;
  for (const std::string& w : warnings)
    std::fprintf(stderr, "%s: %s: warning: %s\n", kProgram, shownOutput.c_str(), w.c_str());
  if (saved != FileError::None) return ReadFailure(saved == FileError::Unreadable ? FileError::Unwritable : saved, error);
  return kOk;
}

bool ParseInt(const std::string& s, long long lo, long long hi, long long& v) {
  errno = 0;
  char* end = nullptr;
  v = std::strtoll(s.c_str(), &end, 10);
  return !s.empty() && errno == 0 && end && *end == '\0' && v >= lo && v <= hi;
}

// Where streamed frames go: standard output as each is done, or a file through a temporary
// that replaces it once every frame is in.
class FrameSink {
 public:
  explicit FrameSink(const std::string& path) : path_(path), stdout_(IsStandardStream(path)) {}
  ~FrameSink() {
    if (fd_ >= 0) DiscardTemporary(fd_, temp_);
  }
  FrameSink(const FrameSink&) = delete;
  FrameSink& operator=(const FrameSink&) = delete;
  bool Open(std::string& error) { return stdout_ || (fd_ = CreateTemporaryFor(path_, temp_, error)) >= 0; }
  bool Write(const uint8_t* data, size_t size, std::string& error) {
    if (stdout_) return WriteStandardOutput(data, size, error);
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
    if (!CheckRegularInput(input, "input", error)) return Fail(kUnreadable, error);
    in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return Fail(kUnreadable, "cannot read " + input + ": " + std::strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd > 0) ::close(fd);
    }
  } closer{in};
  FrameSink sink(output);
  if (!sink.ToStdout()) {
    struct stat st {};
    if (::lstat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
      return Fail(kUnwritable, "cannot write " + output + ": it is not a regular file");
  }
  if (!sink.Open(error)) return Fail(kUnwritable, error);

  // At most 7500 x 7500 x 6 bytes: formed in 64 bits, it fits a size_t.
  const uint64_t frameBytes = uint64_t(w) * uint64_t(h) * uint64_t(format < 0 ? -format : format);
  std::vector<uint8_t> block(static_cast<size_t>(frameBytes), 0);
  Instance inst(module);
  if (!inst.Create(o.acceptance, o.radius, o.protection))
    return Fail(kModuleNoMemory, "the module cannot create an instance (-108)");
  const std::string source = fromStdin ? "standard input" : input;
  int dialogToken = 0;
  long long frame = 0, done = 0;
  bool ended = false;  // the input ran out before LAST
  for (;; ++frame) {
    long long got = 0;
    if (fromStdin) {
      got = ReadStandardInput(block.data(), block.size(), error);
    } else {
      size_t have = 0;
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
      gInModule = 1;
      const int32_t status = module.process(&inst.record, &image, o.dialog && frame == first ? &dialogToken : nullptr);
      gInModule = 0;
      if (gSignal) {
        std::fprintf(stderr, "%s: ended by signal %d at frame %lld; %s\n", kProgram, int(gSignal), frame,
                     sink.ToStdout() && done ? "the frames before it are on standard output" : "nothing written");
        std::fflush(stderr);
        EndFromSignal(gSignal, nullptr);
      }
      if (status != 0)
        return ModuleFailure(status, source + ", frame " + std::to_string(frame), sent);
      if (!sink.Write(block.data(), block.size(), error))
        return Fail(kUnwritable, error + (sink.ToStdout() ? " (after " + std::to_string(done) + " frame(s))"
                                                          : "; the old file is left as it was"));
      ++done;
      if (sink.ToStdout()) gFramesSent = 1;
    }
    if (frame >= last) break;
  }
  if (done == 0)
    return Fail(kBadArguments, "--frames: " + source + " held " + std::to_string(frame) + " frame(s) of " +
                                   std::to_string(frameBytes) + " bytes; FIRST " + std::to_string(first) +
                                   " is past its end");
  if (ended)
    std::fprintf(stderr, "%s: note: %s held %lld frame(s); frames %lld to %lld are filtered\n", kProgram,
                 source.c_str(), frame, first, frame - 1);
  if (!sink.Finish(error)) return Fail(kUnwritable, error);
  return kOk;
}

int RunFrames(const Options& o, const Module& module) {
  long long w, h, format, first, last;
  if (!ParseInt(o.frames[0], INT32_MIN, INT32_MAX, w) || !ParseInt(o.frames[1], INT32_MIN, INT32_MAX, h) ||
      !ParseInt(o.frames[2], INT32_MIN, INT32_MAX, format) || !ParseInt(o.frames[3], INT32_MIN, INT32_MAX, first) ||
      !ParseInt(o.frames[4], INT32_MIN, INT32_MAX, last))
    return Fail(kBadArguments, "--frames: W H FORMAT FIRST LAST must be 32-bit integers");
  if (w < 1 || h < 1) return Fail(kBadArguments, "--frames: width and height must be at least 1");
  if (format != 1 && format != 3 && format != 2 && format != 6 && format != -2 && format != -6)
    return Fail(kBadArguments, "--frames: FORMAT must be one of 1, 3, 2, 6, -2, -6");
  if (first < 0 || last < first) return Fail(kBadArguments, "--frames: need 0 <= FIRST <= LAST");
  if (w > kSideLimit || h > kSideLimit)
    return Fail(kModuleCancelled, "--frames: " + std::to_string(w) + " x " + std::to_string(h) +
                               " is over the size limit of " + std::to_string(kSideLimit) + " pixels on a side");
  const std::string& input = o.frames[5];
  const std::string& output = o.frames[6];
  if (IsStandardStream(input) || IsStandardStream(output))
    return StreamFrames(o, module, int32_t(w), int32_t(h), int32_t(format), first, last);
  if (input.size() >= TLAPI_PATH_BYTES || output.size() >= TLAPI_PATH_BYTES)
    return Fail(kBadArguments, "--frames: path longer than " + std::to_string(TLAPI_PATH_BYTES - 1) + " bytes");
  std::string error;
  if (!CheckRegularInput(input, "input", error)) return Fail(kUnreadable, error);
  if (SameFile(input, output))
    return Fail(kBadArguments, "--frames: OUT " + output + " is the input file; give another name");
  struct stat st {};
  if (::lstat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    return Fail(kUnwritable, "cannot write " + output + ": it is not a regular file");
  if (::stat(input.c_str(), &st) != 0) return Fail(kUnreadable, "cannot read " + input + ": " + std::strerror(errno));
  // At most 7500 x 7500 x 6 bytes: the product is formed in 64 bits and cannot wrap.
  const uint64_t frameBytes = uint64_t(w) * uint64_t(h) * uint64_t(format < 0 ? -format : format);
  const uint64_t size = uint64_t(st.st_size);
  const uint64_t held = (size + frameBytes - 1) / frameBytes;  // a final partial frame counts
  if (uint64_t(first) >= held)
    return Fail(kBadArguments, "--frames: " + input + " holds " + std::to_string(held) + " frame(s) of " +
                                   std::to_string(frameBytes) + " bytes; FIRST " + std::to_string(first) +
                                   " is past its end");
  if (uint64_t(last) >= held)
    std::fprintf(stderr, "%s: note: %s holds %llu frame(s); frames %lld to %llu are filtered\n", kProgram,
                 input.c_str(), static_cast<unsigned long long>(held), first,
                 static_cast<unsigned long long>(held - 1));

  TLAPI_Stream stream{};
  stream.width = int32_t(w);
  stream.height = int32_t(h);
  stream.format = int32_t(format);
  stream.firstFrame = int32_t(first);
  stream.lastFrame = int32_t(last);
  stream.dialogFrame = int32_t(first);
  std::memcpy(stream.inputPath, input.c_str(), input.size() + 1);
  // The module writes the output itself, through a temporary of its own.
  std::memcpy(stream.outputPath, output.c_str(), output.size() + 1);

  Instance inst(module);
  if (!inst.Create(o.acceptance, o.radius, o.protection))
    return Fail(kModuleNoMemory, "the module cannot create an instance (-108)");
  int dialogToken = 0;
  gInModule = 2;
  const int32_t status = module.stream(&inst.record, &stream, o.dialog ? &dialogToken : nullptr);
  gInModule = 0;
  if (gSignal) {
    gWritten = status == 0;
    EndIfSignalled(status == 0 ? "after the module had written the output" : "during the filter; the module stopped");
  }
  if (status != 0) return ModuleFailure(status, input);
  return kOk;
}

int Main(int argc, char** argv) {
  Options o;
  CLI::App app{"Removes repeating patterns (halftone screens, moire, interference) from an image.",
               kProgram};
  app.footer(std::string(
                 "Examples:\n"
                 "  quellix-direct scan.png clean.png --acceptance 75 --notch-radius 4\n"
                 "  quellix-direct --frames 640 480 1 0 99 video.gray clean.gray\n"
                 "  ... | quellix-direct --frames 640 480 3 0 2147483647 - - | ...   (raw frames in a pipe)\n\n"
                 "Images: PNG, TIFF, JPEG and the other formats OpenImageIO knows; 8- or 16-bit gray,\n"
                 "RGB or Lab (TIFF), alpha and other extra channels kept as they are. CMYK and\n"
                 "floating point are refused (quellix takes them).\n"
                 "Frames: raw pixels without header; FORMAT 1 gray8, 3 rgb8, 2 gray16, 6 rgb16,\n"
                 "-2 and -6 for 16-bit samples in 0..32768; at most 7500 pixels on a side.\n"
                 "IN and OUT may be - for standard input and output (frames are then passed on as each\n"
                 "is done).\n\n") +
             kExitTable);
  app.add_option("IN", o.input, "image to read");
  app.add_option("OUT", o.output, "image to write, same channels and depth as IN");
  app.add_option("--acceptance", o.acceptance, "pattern frequency acceptance, % (0..100)")
      ->check(CLI::Range(0, 100))
      ->capture_default_str();
  app.add_option("--notch-radius", o.radius, "notch radius in spectrum pixels (1..16)")
      ->check(CLI::Range(1.0, 16.0))
      ->capture_default_str();
  app.add_option("--protection", o.protection,
                 "low frequency protection (1..128; larger protects a smaller disc)")
      ->check(CLI::Range(1.0, 128.0))
      ->capture_default_str();
  app.add_option("--output-format", o.outputFormat,
                 "format of OUT (png, tiff, ...); default: OUT's extension, or for OUT - the format of IN");
  app.add_option("--module", o.module,
                 "filter module to load (default: $QUELLIX_MODULE, else ../lib/quellix/Quellix64.8bf from this "
                 "program's folder, else Quellix64.8bf beside it)");
  app.add_flag("--dialog", o.dialog, "show the filter dialog, where the module has one");
  app.add_option("--threads", o.threads,
                 "threads the module may use; 0 = all cores, 1 = none of its own (the result is the same "
                 "for every count)")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option("--frames", o.frames, "process a raw frame file: W H FORMAT FIRST LAST IN OUT")
      ->expected(7);
  app.set_version_flag("-V,--version", std::string(kProgram) + " " + QUELLIX_VERSION);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return kOk;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return kOk;
  } catch (const CLI::ParseError& e) {
    return Fail(kBadArguments, e.what());
  }
  o.threadsGiven = app.count("--threads") > 0;

  const bool framesMode = !o.frames.empty();
  if (framesMode && (!o.input.empty() || !o.output.empty()))
    return Fail(kBadArguments, "--frames takes its own IN and OUT; give no others");
  if (!framesMode && (o.input.empty() || o.output.empty()))
    return Fail(kBadArguments, "IN and OUT are required (see --help)");
  // The image-file libraries, while this is the program's only thread; raw frames need none.
  if (std::string why; !framesMode)
    if (const LayerLoad l = LoadFileLayer(why); l != LayerLoad::Loaded)
      return Fail(l == LayerLoad::NoMemory ? kOutOfMemory : kInternal, why + "; nothing written");
  if (!o.outputFormat.empty() && !KnownOutputFormat(o.outputFormat))
    return Fail(kBadArguments, "--output-format " + o.outputFormat + ": no such image format is known");
  if (!framesMode && IsStandardStream(o.output) && ::isatty(1))
    return Fail(kBadArguments, "standard output is a terminal; redirect it to a file or a pipe");
  // The same check as quellix's: Qt given a platform without a screen ends the process.
  if (o.dialog && !DisplayAvailable()) return Fail(kNoDisplay, kNoDisplayMessage);

  CatchEndSignals(&OnSignal);
  IgnoreFileSizeSignal();
  Module module;
  if (auto err = LoadModule(FindModule(o.module).path, module))
    return Fail(kBadModule, *err);
  // Optional as well: a module without worker threads runs on this one.
  if (RequestModuleThreads(module.handle, o.threads) == ThreadsAnswer::NotOffered && o.threadsGiven &&
      o.threads != 1)
    std::fprintf(stderr, "%s: note: the module has no worker threads; it runs on one\n", kProgram);
  return framesMode ? RunFrames(o, module) : RunImage(o, module);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    return Fail(kOutOfMemory, "not enough memory; nothing written");
  } catch (const std::exception& e) {
    return Fail(kInternal, std::string("internal error: ") + e.what() + "; nothing written");
  } catch (...) {
    return Fail(kInternal, "internal error; nothing written");
  }
}
