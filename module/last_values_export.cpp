// The export through which a host asks for the values the dialog last accepted: the
// preferences file loaded and read as a run loads and seeds from it, in a block of its own.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/call_lock.h"
#include "run/params.h"
#include "run/picinfo.h"
#include "quellix/direct_api.h"
#include "quellix/quellix_last_values.h"

extern "C" __attribute__((visibility("default"))) int32_t QuellixLastAcceptedValues(QuellixLastValues* values) {
  CallLock lock;
  if (!values) return TLAPI_BAD_REQUEST;
  // What the module keeps between runs is set aside and put back: the next run seeds from it,
  // not from this reading.
  alignas(4) uint8_t kept[sizeof gPicInfo.prefs];
  char* keptTexts[std::size(gPicInfo.prefstrings)];
  std::memcpy(kept, gPicInfo.prefs, sizeof kept);
  std::memcpy(keptTexts, gPicInfo.prefstrings, sizeof keptTexts);
  std::fill(std::begin(gPicInfo.prefstrings), std::end(gPicInfo.prefstrings), nullptr);

  ClearPreferences();
  LoadPreferences();  // a short file seeds from what it holds, as it does for a run
  ParamRecord record{};
  SeedParamRecord(&record);
  ReleasePreferenceTexts();

  std::memcpy(gPicInfo.prefs, kept, sizeof kept);
  std::memcpy(gPicInfo.prefstrings, keptTexts, sizeof keptTexts);
  // A set out of range seeds zeros, and no protection is 0.
  if (record.entries[kEntryProtection].d.value == 0.0f) return QUELLIX_NO_LAST_VALUES;
  values->acceptance = record.entries[kEntryAcceptance].l.value;
  values->notchRadius = record.entries[kEntryNotchRadius].d.value;
  values->protection = record.entries[kEntryProtection].d.value;
  return TLAPI_OK;
}
