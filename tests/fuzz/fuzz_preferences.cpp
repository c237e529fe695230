// The preferences file: whatever the file holds (short, long, texts without their NUL), a
// load followed by a save must write a complete file holding exactly what was loaded.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "run/params.h"

namespace {

std::string gFile;

std::vector<uint8_t> ReadBack(const std::string& path) {
  std::vector<uint8_t> bytes(kPrefsFileBytes + 1);  // one more, to see a file that is too long
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  FUZZ_CHECK(fd >= 0, "saved file missing");
  size_t got = 0;
  for (ssize_t r; got < bytes.size() && (r = ::read(fd, bytes.data() + got, bytes.size() - got)) > 0;)
    got += size_t(r);
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

// What the file must hold after a load of `data` and a save: the block as far as the input
// reaches (the rest stays cleared); the texts only when the block was whole, each cut at its
// first NUL and at 1023 characters, then zero-filled.
std::vector<uint8_t> Expected(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(kPrefsFileBytes, 0);
  std::memcpy(file.data(), data, size < kPrefsBytes ? size : kPrefsBytes);
  if (size < kPrefsBytes) return file;
  for (int i = 0; i < kPrefStringCount; ++i) {
    const size_t at = kPrefsBytes + size_t(i) * kPrefStringBytes;
    if (at >= size) break;
    const size_t avail = size - at < kPrefStringBytes - 1 ? size - at : kPrefStringBytes - 1;
    const size_t len = strnlen(reinterpret_cast<const char*>(data + at), avail);
    std::memcpy(file.data() + at, data + at, len);
  }
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The module finds its file in the temporary folder: make that a folder of our own.
  ::setenv("TMPDIR", PrivateFolder().c_str(), 1);
  gFile = PrivateFolder() + kPrefsFileName;
  FUZZ_CHECK(gFile == PreferencesFilePath(), "module looks for %s", PreferencesFilePath());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteWhole(gFile, data, size);

  ClearPreferences();
  const OSErr loaded = LoadPreferences();
  FUZZ_CHECK(loaded == (size >= kPrefsBytes ? 0 : -43), "load of %zu bytes gave %d", size, int(loaded));
  FUZZ_CHECK(SavePreferences() == 0, "save failed");

  const std::vector<uint8_t> saved = ReadBack(gFile);
  FUZZ_CHECK(saved.size() == kPrefsFileBytes, "saved %zu bytes", saved.size());
  const std::vector<uint8_t> want = Expected(data, size);
  for (size_t i = 0; i < saved.size(); ++i)
    FUZZ_CHECK(saved[i] == want[i], "byte %zu saved as %d, expected %d", i, saved[i], want[i]);
  ClearPreferences();
  return 0;
}
