/*
 * Runs the removal either in one call without a dialog, or as analysis, dialog, mask and filtering
 * that share one RemovalRun. The first non-zero status ends the sequence. Accepted values are
 * stored before the mask is built, so they stay stored even when a later pass fails.
 */
#include "module/run_removal.h"

#include "platform/status.h"
#include "removal/remove_patterns.h"
#include "ui/filter_dialog.h"

namespace {

int32_t TruncateToInt(float v) {
  // NaN fails both comparisons and gives 0, as do values outside int32, whose cast would be
  // undefined; 59.9 becomes 59.
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return 0;
  return int32_t(v);
}

// The dialog's accepted values go into the run's record and the last-accepted preferences.
void KeepAcceptedValues(const float* p, ParamRecord* record) {
  // A record with fewer entries gets only those it has, and the preferences are written even
  // without a record.
  if (record) {
    if (record->count > kEntryAcceptance)
      record->entries[kEntryAcceptance].l.value = TruncateToInt(p[kAcceptance]);
    if (record->count > kEntryNotchRadius)
      record->entries[kEntryNotchRadius].d.value = p[kNotchRadius];
    if (record->count > kEntryProtection)
      record->entries[kEntryProtection].d.value = p[kLowFrequencyProtection];
  }
  SetPrefFloat(kPrefLastAcceptance, p[kAcceptance]);
  SetPrefFloat(kPrefLastNotchRadius, p[kNotchRadius]);
  SetPrefFloat(kPrefLastProtectRadius, p[kLowFrequencyProtection]);
}

}  // namespace

int32_t RunRemoval(BufferId image, LocalHandle filterParams, ParamRecord* record, bool noDialog,
                   const RunContext& context) {
  if (noDialog) return RemovePatterns(image, filterParams, context);
  RemovalRun run;
  int32_t status = AnalyseForRemoval(image, filterParams, context, &run);
  if (status != 0) return status;
  if (OpenFilterDialog(image, filterParams, context) != 0) {
    run.Release();
    return kStatusCancelled;
  }
  const float* params = FilterParamsData(filterParams);
  KeepAcceptedValues(params, record);
  status = BuildRemovalMask(run, image, params, context);
  if (status == 0) status = FilterChannels(run, image, context);
  return status;
}
