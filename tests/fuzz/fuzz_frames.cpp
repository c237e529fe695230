// A raw frame file through the direct call. The first bytes choose a small valid geometry,
// the frame range and the parameters; the rest is the input file. The output must hold
// exactly the frames in range that the file has, whole.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "module/direct_call.h"
#include "run/params.h"
#include "window/window_headless.h"
#include "quellix/direct_api.h"

namespace {

constexpr size_t kHeaderBytes = 8;
constexpr int32_t kFormats[] = {TLAPI_GRAY8, TLAPI_RGB8, TLAPI_GRAY16, TLAPI_RGB16, TLAPI_GRAY16_HALF,
                                TLAPI_RGB16_HALF};

TLAPI_Instance gInstance;
std::string gIn, gOut;

long long FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("TMPDIR", PrivateFolder().c_str(), 1);  // the preferences file each frame saves
  UseHeadlessWindows();  // no run here asks for a dialog; never load a window library
  gIn = PrivateFolder() + "in.raw";
  gOut = PrivateFolder() + "out.raw";
  FUZZ_CHECK(TLAPI_CreateInstance(&gInstance) == 0, "no instance");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  // Valid geometry only: one rejected image would latch every later call to 2.
  TLAPI_Stream s{};
  s.width = 1 + data[0] % 64;
  s.height = 1 + data[1] % 64;
  s.format = kFormats[data[2] % 6];
  s.firstFrame = data[3] % 4;
  s.lastFrame = s.firstFrame + data[4] % 2;  // at most two frames: each is a whole removal run
  s.dialogFrame = -1;
  std::snprintf(s.inputPath, sizeof s.inputPath, "%s", gIn.c_str());
  std::snprintf(s.outputPath, sizeof s.outputPath, "%s", gOut.c_str());

  // Byte 5 chooses between the first call's empty text and values from bytes 5 to 7; every
  // call starts from a cleared preferences file, as after a fresh install.
  std::memset(gInstance.paramText, 0, TLAPI_PARAM_TEXT_BYTES);
  if (data[5] & 1)
    std::snprintf(gInstance.paramText, TLAPI_PARAM_TEXT_BYTES,
                  "<long>epsT,%d\r\n<doub>NoRd,%d.5\r\n<doub>LFct,%d\r\n", (data[5] >> 1) % 101,
                  1 + data[6] % 15, 1 + data[7] % 128);
  ::unlink((PrivateFolder() + kPrefsFileName).c_str());
  ClearPreferences();
  requestRejected = false;

  const uint8_t* raw = data + kHeaderBytes;
  const size_t rawBytes = size - kHeaderBytes;
  WriteWhole(gIn, raw, rawBytes);
  // An old output, replaced by what the stream gives, an empty file included.
  static const char kOld[] = "the output before the call";
  WriteWhole(gOut, kOld, sizeof kOld - 1);

  const int32_t status = TLAPI_ProcessStream(&gInstance, &s, nullptr);
  FUZZ_CHECK(!requestRejected, "a valid stream was rejected");

  // A last partial frame counts as a frame: it is processed whole.
  const long long frameBytes = (long long)s.width * s.height * (s.format < 0 ? -s.format : s.format);
  const long long framesInFile = ((long long)rawBytes + frameBytes - 1) / frameBytes;
  const long long last = framesInFile - 1 < s.lastFrame ? framesInFile - 1 : s.lastFrame;
  const long long processed = last >= s.firstFrame ? last - s.firstFrame + 1 : 0;
  if (processed == 0) {
    // Nothing to filter is an answer: status 0 and an empty output.
    FUZZ_CHECK(status == 0, "status %d for a stream with no frame to process", status);
    FUZZ_CHECK(FileSize(gOut) == 0, "a stream with no frame to process left %lld bytes", FileSize(gOut));
    return 0;
  }
  FUZZ_CHECK(status == 0, "status %d for %dx%d format %d", status, s.width, s.height, s.format);
  const long long written = FileSize(gOut);
  FUZZ_CHECK(written == processed * frameBytes, "wrote %lld bytes, expected %lld frames of %lld",
             written, processed, frameBytes);

  const char* text = gInstance.paramText;
  FUZZ_CHECK(std::memchr(text, '\0', TLAPI_PARAM_TEXT_BYTES) != nullptr, "text not terminated");
  if (processed > 0)
    FUZZ_CHECK(std::strncmp(text, "<long>epsT,", 11) == 0, "text written back: %.40s", text);
  return 0;
}
