#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "run/params.h"
#include "platform/status.h"
#include "run/picinfo.h"
#include "platform/memory.h"
#include "platform/plain_file.h"
#include "platform/replacement_file.h"
#include "platform/temp_folder.h"

namespace {

constexpr size_t kMaxFolderChars = 1024;

std::string gPath;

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
  // Never through a link, and never from something that is not a plain file (a FIFO planted
  // in a shared folder would block the run).
  InputFile file;
  if (!file.Open(path, false)) return kStatusNotFound;
  const bool whole = file.Read(gPicInfo.prefs, kPrefsBytes) == int64_t(kPrefsBytes);
  if (whole) {
    char scratch[kPrefStringBytes];
    for (char* text : gPicInfo.prefstrings) {
      std::memset(scratch, 0, sizeof scratch);
      const int64_t got = file.Read(scratch, sizeof scratch);
      scratch[kPrefStringBytes - 1] = '\0';
      if (got > 0 && text) std::memcpy(text, scratch, sizeof scratch);
    }
  }
  return whole ? kStatusOk : kStatusNotFound;
}

OSErr SavePreferences() {
  OSErr status = kStatusNotFound;
  const char* path = PreferencesFilePath();
  // A link or anything but a plain file in its place is left alone: the temporary folder
  // may be shared, and replacing such a thing is not ours to decide.
  const PathKind kind = *path ? InspectPath(path) : PathKind::kMissing;
  ReplacementFile file;
  // Written beside the old file and renamed over it, so a crash or a full disk leaves either
  // the old file or the new one, never a part, and a name planted in a shared folder is never
  // written through.
  if (*path && kind != PathKind::kOther && file.Begin(path)) {
    // A text that could not be allocated at load is carried over from the old file, so that a
    // memory shortage never erases a record the module does not even interpret.
    InputFile old;
    if (kind == PathKind::kPlainFile) old.Open(path, false);
    bool ok = file.Write(gPicInfo.prefs, kPrefsBytes);
    char record[kPrefStringBytes];
    for (size_t i = 0; ok && i < std::size(gPicInfo.prefstrings); ++i) {
      const char* text = gPicInfo.prefstrings[i];
      std::memset(record, 0, sizeof record);
      if (text) {
        std::memcpy(record, text, strnlen(text, sizeof record));
      } else if (old.open()) {
        const uint64_t at = kPrefsBytes + uint64_t(i) * kPrefStringBytes;
        if (old.ReadAt(record, sizeof record, at) < 0) std::memset(record, 0, sizeof record);
      }
      ok = file.Write(record, sizeof record);
    }
    old.Close();
    if (ok && file.Commit()) status = 0;
  }
  file.Abandon();
  // Released on every path: the next load allocates a fresh set.
  FreeTexts();
  return status;
}
