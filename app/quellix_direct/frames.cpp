/*
 * Checks the --frames values and picks the path for them: StreamFrames when either end is standard
 * input or output, otherwise one call in which the module reads and writes the files by name. The
 * order of the checks matters: FORMAT and the sides are settled before the frame size is used as a
 * divisor, and the path lengths before the paths are copied into the request. A first signal
 * during the module call is held until the call returns.
 */
#include "frames.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exit_status.h"
#include "failures.h"
#include "frame_stream.h"
#include "interrupts.h"
#include "safe_file.h"
#include "std_streams.h"

namespace quellix::direct {

namespace {

// Accepts a whole decimal number within lo..hi. strtoll stops at the first character it cannot
// use, so "12x" fails on *end, and a number too large for long long fails on errno. errno is
// cleared first because strtoll leaves it alone on success.
bool ParseInt(const std::string& s, long long lo, long long hi, long long& v) {
  errno = 0;
  char* end = nullptr;
  v = std::strtoll(s.c_str(), &end, 10);
  return !s.empty() && errno == 0 && end && *end == '\0' && v >= lo && v <= hi;
}

}  // namespace

int RunFrames(const Options& o, const Module& module) {
  long long w, h, format, first, last;
  if (!ParseInt(o.frames[0], INT32_MIN, INT32_MAX, w) || !ParseInt(o.frames[1], INT32_MIN, INT32_MAX, h) ||
      !ParseInt(o.frames[2], INT32_MIN, INT32_MAX, format) || !ParseInt(o.frames[3], INT32_MIN, INT32_MAX, first) ||
      !ParseInt(o.frames[4], INT32_MIN, INT32_MAX, last))
    return Fail(kBadArguments, "--frames: W H FORMAT FIRST LAST must be 32-bit integers");
  if (w < 1 || h < 1) return Fail(kBadArguments, "--frames: width and height must be at least 1");
  // The magnitude of FORMAT is the bytes per pixel, which the frame size relies on; the list also
  // keeps 0 out of the divisor.
  if (format != 1 && format != 3 && format != 2 && format != 6 && format != -2 && format != -6)
    return Fail(kBadArguments, "--frames: FORMAT must be one of 1, 3, 2, 6, -2, -6");
  if (first < 0 || last < first) return Fail(kBadArguments, "--frames: need 0 <= FIRST <= LAST");
  // Refused with the same exit status as a module's own refusal, before either file is touched.
  if (w > module.sideLimit || h > module.sideLimit)
    return Fail(kModuleCancelled, "--frames: " + std::to_string(w) + " x " + std::to_string(h) +
                               " is over the size limit of " + std::to_string(module.sideLimit) +
                               " pixels on a side");
  const std::string& input = o.frames[5];
  const std::string& output = o.frames[6];
  if (IsStandardStream(input) || IsStandardStream(output))
    return StreamFrames(o, module, int32_t(w), int32_t(h), int32_t(format), first, last);
  // The limit leaves room for the ending zero byte, which the copies of size() + 1 bytes further
  // down need.
  if (input.size() >= TLAPI_PATH_BYTES || output.size() >= TLAPI_PATH_BYTES)
    return Fail(kBadArguments, "--frames: path longer than " + std::to_string(TLAPI_PATH_BYTES - 1) + " bytes");
  std::string error;
  const bool streamIn = IsStreamNode(input);
  if (!streamIn && !CheckRegularInput(input, "input", error)) return Fail(kUnreadable, error);
  if (SameFile(input, output))
    return Fail(kBadArguments, "--frames: OUT " + output + " is the input file; give another name");
  // lstat sees a link itself, and a link is let through. A name that does not exist yet passes
  // because the call fails.
  struct stat st {};
  if (::lstat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !IsStreamNode(output))
    return Fail(kUnwritable, "cannot write " + output + ": it is not a regular file, a FIFO or a device");
  // st held the output until now; the frame count needs the input's size.
  if (::stat(input.c_str(), &st) != 0) return Fail(kUnreadable, "cannot read " + input + ": " + std::strerror(errno));
  // At most 16000 x 16000 x 6 bytes: the product is formed in 64 bits and cannot wrap.
  const uint64_t frameBytes = uint64_t(w) * uint64_t(h) * uint64_t(format < 0 ? -format : format);
  // A stream's length is not known before it ends: its frames are counted only by the module.
  const uint64_t size = uint64_t(st.st_size);
  // A 640 x 480 gray8 frame is 307200 bytes, so a file of 700000 bytes holds 3, the last one
  // partial. An empty file holds 0, and even FIRST 0 is then refused. For a stream, the largest
  // value lets both tests pass.
  const uint64_t held = streamIn ? UINT64_MAX : (size + frameBytes - 1) / frameBytes;  // a partial frame counts
  if (uint64_t(first) >= held)
    return Fail(kBadArguments, "--frames: " + input + " holds " + std::to_string(held) + " frame(s) of " +
                                   std::to_string(frameBytes) + " bytes; FIRST " + std::to_string(first) +
                                   " is past its end");
  // Only a note: LAST goes to the module as it was given.
  if (uint64_t(last) >= held && !o.quiet)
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
  // The module writes the output itself: a file through a temporary of its own, a FIFO or a
  // device directly.
  std::memcpy(stream.outputPath, output.c_str(), output.size() + 1);

  Instance inst(module);
  if (!inst.Create(o.acceptance, o.radius, o.protection))
    return Fail(kModuleNoMemory, "the module cannot create an instance (-108)");
  int dialogToken = 0;
  // Set before the call because the signal handler reads both: a second signal can then say that
  // the output is not complete.
  gDirectOutput = IsStreamNode(output);
  gInModule = 2;
  const int32_t status = module.stream(&inst.record, &stream, o.dialog ? &dialogToken : nullptr);
  gInModule = 0;
  // Status 0 means that the module finished in spite of the signal. The run still ends by the
  // signal, but the message says that the output was written.
  if (gSignal) {
    gWritten = status == 0;
    EndIfSignalled(status == 0 ? "after the module had written the output" : "during the filter; the module stopped");
  }
  if (status != 0) return ModuleFailure(status, o.dialog, input);
  return kOk;
}

}  // namespace quellix::direct
