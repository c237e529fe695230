// Run parameters: the scripting parameter record, the FilterParams holder, the host's
// scripting descriptor and the preferences file in the temporary folder.
#pragma once
#include <cstddef>
#include <cstdint>

#include "buffers/buffer_store.h"
#include "quellix/host_api.h"

// Four-character code, first character most significant.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

constexpr uint32_t kKeyAcceptance = FourCC("epsT");         // 'long', 0..100
constexpr uint32_t kKeyNotchRadius = FourCC("NoRd");        // 'doub', 1..16
constexpr uint32_t kKeyProtection = FourCC("LFct");         // 'doub', 1..128
constexpr uint32_t kScriptEvent = FourCC("qxKn");           // the filter's scripting event
constexpr uint32_t kTypeLong = FourCC("long");
constexpr uint32_t kTypeDouble = FourCC("doub");
constexpr uint32_t kLocalHandleTag = FourCC("FOTO");

// ---- parameter record ----

struct LongParamValues {
  int32_t minimum, maximum, value;
};
struct DoubleParamValues {
  float minimum, maximum, value;
};

struct ParamEntry {
  uint32_t key;   // four-character code
  uint32_t type;  // kTypeLong or kTypeDouble: which member of the union is live
  union {
    LongParamValues l;
    DoubleParamValues d;
  };
};

constexpr int kParamEntryRoom = 20;

struct ParamRecord {
  int32_t count;  // entries in use
  ParamEntry entries[kParamEntryRoom];
};

// Entry indices of a run's record, always added in this order.
enum ParamRecordIndex : int32_t {
  kEntryAcceptance = 0,   // 'epsT'
  kEntryNotchRadius = 1,  // 'NoRd'
  kEntryProtection = 2,   // 'LFct'
};

void InitParamRecord(ParamRecord* record);
// Both return the index of the new entry; the room is not tested (a run adds three).
int32_t AddLongParam(ParamRecord* record, uint32_t key, int32_t minimum, int32_t maximum,
                     int32_t value);
int32_t AddDoubleParam(ParamRecord* record, uint32_t key, float minimum, float maximum,
                       float value);

// A run's record: 'epsT' 0..100, 'NoRd' 1..16, 'LFct' 1..128, seeded from the last accepted
// values in gPicInfo.prefs. The three seed only when all are finite and in range, else all are 0.
void SeedParamRecord(ParamRecord* record);
// The same three entries with the given values (acceptance truncated); the seeding above and
// programs that start a run of their own use it.
void InitRunParamRecord(ParamRecord* record, float acceptance, float notchRadius, float protection);

// The host's recorded values replace the entries' values (out-of-range ones are ignored);
// the descriptor handle is consumed. True unless the host asks for the dialog.
bool ReadScriptParams(FilterRecord* host, ParamRecord* record);
// Whether the host asks for the run without its dialog (no descriptor, or not "display").
bool DialogSuppressed(const FilterRecord* host);
// Records the entries into a new descriptor for the host; always 0.
OSErr WriteScriptParams(FilterRecord* host, ParamRecord* record);

// The host's handle callbacks may be called: version 1, at least 8, the four basic ones present.
bool HostHandleProcsUsable(const FilterRecord* host);

// ---- module-local handles ----

struct LocalHandleBlock {
  void* data;    // zero-filled data block
  uint32_t tag;  // kLocalHandleTag
};
using LocalHandle = LocalHandleBlock*;

// Null when either block cannot be allocated. The module keeps a record of the handles it
// made, so that it never has to read through a pointer to find out whether one is its own.
LocalHandle NewHandle(uint32_t size);
// Null is ignored, and so is any pointer that is not a live handle of NewHandle's (a host's
// block, or one already disposed): it is not read.
void DisposeHandle(LocalHandle handle);
// Whether `handle` is a live handle of NewHandle's; the pointer itself is not read.
bool IsModuleHandle(const void* handle);

// ---- FilterParams: a LocalHandle to 21 floats ----

enum FilterParamsElement : int32_t {
  kAcceptance = 0,              // 0..100 %
  kNotchRadius = 1,             // 1..16 spectrum pixels
  kLowFrequencyProtection = 2,  // 1..128
  kSpectrumGray16Id = 3,        // id of "PSPECgray16", an int32 in the float slot
  kSpectrumGray8Id = 4,         // id of "PSPECgray8", likewise
};
constexpr int32_t kFilterParamsCount = 21;
constexpr uint32_t kFilterParamsBytes = kFilterParamsCount * sizeof(float);  // 84

constexpr float kDefaultAcceptance = 60.0f;
constexpr float kDefaultNotchRadius = 6.0f;
constexpr float kDefaultProtection = 8.0f;

// The 21 floats behind the holder (null for a null holder).
float* FilterParamsData(LocalHandle params);
// Elements 3 and 4 carry buffer ids as 32-bit integers.
BufferId FilterParamsId(LocalHandle params, int32_t element);
void SetFilterParamsId(LocalHandle params, int32_t element, BufferId id);

// A new holder with elements 0..2 from the record's three entries, or 60, 6, 8 when the
// protection entry is 0. Null when memory is short.
LocalHandle CreateFilterParams(const ParamRecord* record);
// When the record's protection is 0 (the run took the defaults), its three entries get the
// values the holder says the run uses: a record of zeros would replay as acceptance 0 beside
// whatever the replaying run seeds.
void RecordUsedValues(ParamRecord* record, LocalHandle params);

// ---- preferences block (gPicInfo.prefs) and file ----

constexpr size_t kPrefsBytes = 4096;
constexpr int kPrefStringCount = 48;
constexpr size_t kPrefStringBytes = 1024;
constexpr size_t kPrefsFileBytes = kPrefsBytes + kPrefStringCount * kPrefStringBytes;
constexpr const char* kPrefsFileName = "Plug-In Preferences.xyz";

// Byte offsets of the float fields that the module gives meaning to.
enum PrefsOffset : size_t {
  kPrefUnitCode = 8,
  kPrefUnitsPerPixel = 12,
  kPrefHighlightMode = 1072,
  kPrefHighlightRed = 1076,
  kPrefHighlightGreen = 1080,
  kPrefHighlightBlue = 1084,
  kPrefLastAcceptance = 1176,
  kPrefLastNotchRadius = 1180,
  kPrefLastProtectRadius = 1184,
};

float GetPrefFloat(size_t offset);
void SetPrefFloat(size_t offset, float value);

// Frees any preference texts and zeroes the whole block.
void ClearPreferences();
// Frees the texts only, for a run that ends without saving; the block is kept.
void ReleasePreferenceTexts();
// unitcode 0 gets the calibration defaults: 6.0 and 1/72.
void ApplyCalibrationDefaults();

// The file's path: TempFolderPath() followed by kPrefsFileName.
const char* PreferencesFilePath();
// Fills gPicInfo.prefs and allocates the 48 texts; -43 when the file is missing, short,
// unreadable or a symbolic link.
OSErr LoadPreferences();
// Replaces the file atomically with the block and the texts, and releases the texts in
// every case; -43 when it cannot be written (the old file is then left as it was).
OSErr SavePreferences();
