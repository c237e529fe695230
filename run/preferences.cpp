#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run/params.h"
#include "platform/status.h"
#include "run/picinfo.h"
#include "platform/memory.h"
#include "platform/replacement_file.h"
#include "platform/temp_folder.h"

namespace {

constexpr size_t kMaxFolderChars = 1024;

std::string gPath;

// Reads until `n` bytes arrived or the file ends; the count that arrived.
size_t ReadFully(int fd, void* dst, size_t n) {
  auto* p = static_cast<uint8_t*>(dst);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
  }
  return got;
}

void FreeTexts() {
  for (char*& text : gPicInfo.prefstrings) {
    if (!text) continue;
    text[0] = '\0';
    ReleaseBlock(text);
    text = nullptr;
  }
}

}  // namespace

float GetPrefFloat(size_t offset) {
  float v;
  std::memcpy(&v, gPicInfo.prefs + offset, sizeof v);
  return v;
}

void SetPrefFloat(size_t offset, float value) {
  std::memcpy(gPicInfo.prefs + offset, &value, sizeof value);
}

void ReleasePreferenceTexts() { FreeTexts(); }

void ClearPreferences() {
  FreeTexts();
  std::memset(gPicInfo.prefs, 0, sizeof gPicInfo.prefs);
}

void ApplyCalibrationDefaults() {
  if (GetPrefFloat(kPrefUnitCode) != 0.0f) return;
  SetPrefFloat(kPrefUnitsPerPixel, 1.0f / 72.0f);
  SetPrefFloat(kPrefUnitCode, 6.0f);
}

const char* PreferencesFilePath() {
  std::string folder = TempFolderPath();
  if (folder.size() > kMaxFolderChars) folder.clear();  // no file then, rather than a wrong one
  gPath = folder.empty() ? std::string() : folder + kPrefsFileName;
  return gPath.c_str();
}

OSErr LoadPreferences() {
  FreeTexts();
  for (char*& text : gPicInfo.prefstrings) text = static_cast<char*>(AllocateBlock(kPrefStringBytes));

  const char* path = PreferencesFilePath();
  if (!*path) return kStatusNotFound;
  // Never through a symbolic link, and never from something that is not a plain file
  // (a FIFO planted in a shared folder would block the run).
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kStatusNotFound;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kStatusNotFound;
  }
  const bool whole = ReadFully(fd, gPicInfo.prefs, kPrefsBytes) == kPrefsBytes;
  if (whole) {
    char scratch[kPrefStringBytes];
    for (char* text : gPicInfo.prefstrings) {
      std::memset(scratch, 0, sizeof scratch);
      const size_t got = ReadFully(fd, scratch, sizeof scratch);
      scratch[kPrefStringBytes - 1] = '\0';
      if (got > 0 && text) std::memcpy(text, scratch, sizeof scratch);
    }
  }
  ::close(fd);
  return whole ? kStatusOk : kStatusNotFound;
}

OSErr SavePreferences() {
  OSErr status = kStatusNotFound;
  const char* path = PreferencesFilePath();
  struct stat st {};
  // A link or anything but a plain file in its place is left alone: the temporary folder
  // may be shared, and replacing such a thing is not ours to decide.
  const bool present = *path && ::lstat(path, &st) == 0;
  ReplacementFile file;
  // Written beside the old file and renamed over it, so a crash or a full disk leaves either
  // the old file or the new one, never a part, and a name planted in a shared folder is never
  // written through.
  if (*path && (!present || S_ISREG(st.st_mode)) && file.Begin(path)) {
    // A text that could not be allocated at load is carried over from the old file, so that a
    // memory shortage never erases a record the module does not even interpret.
    const int old = present ? ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
    bool ok = file.Write(gPicInfo.prefs, kPrefsBytes);
    char record[kPrefStringBytes];
    for (size_t i = 0; ok && i < std::size(gPicInfo.prefstrings); ++i) {
      const char* text = gPicInfo.prefstrings[i];
      std::memset(record, 0, sizeof record);
      if (text) {
        std::memcpy(record, text, strnlen(text, sizeof record));
      } else if (old >= 0) {
        const off_t at = off_t(kPrefsBytes + i * kPrefStringBytes);
        if (::pread(old, record, sizeof record, at) < 0) std::memset(record, 0, sizeof record);
      }
      ok = file.Write(record, sizeof record);
    }
    if (old >= 0) ::close(old);
    if (ok && file.Commit()) status = 0;
  }
  file.Abandon();
  // Released on every path: the next load allocates a fresh set.
  FreeTexts();
  return status;
}
