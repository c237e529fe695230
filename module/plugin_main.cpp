// The host's entry point and the run sequence of one filter invocation.
#include <cstdint>

#include "buffers/buffer_store.h"
#include "module/host_run.h"
#include "module/host_transfer.h"
#include "module/memory_check.h"
#include "platform/call_lock.h"
#include "platform/status.h"
#include "run/params.h"
#include "run/picinfo.h"
#include "run/size_limit.h"
#include "window/message_box.h"
#include "window/window_backend.h"
#include "module/host_progress.h"
#include "module/run_removal.h"

namespace {
FilterRecord* gHostRecord = nullptr;
int16_t* gHostResult = nullptr;

constexpr HostRect32 kEmptyRect{0, 0, 0, 0};
}  // namespace

ImageModeInfo LookupImageMode(int16_t imageMode, int32_t depth, int16_t planes) {
  switch (imageMode) {
    case plugInModeBitmap: return {1, 1};
    case plugInModeGrayScale: return {1, depth == 32 ? 32 : 8};
    case plugInModeIndexedColor: return {1, 8};
    case plugInModeRGBColor: return {3, 8};
    case plugInModeCMYKColor: return {4, 8};
    case plugInModeHSLColor: return {3, 8};
    case plugInModeHSBColor: return {3, 8};
    case plugInModeMultichannel: return {planes, 8};
    case plugInModeDuotone: return {planes, 8};
    case plugInModeLabColor: return {3, 8};
    case plugInModeGray16: return {1, 16};
    case plugInModeRGB48: return {3, 16};
    case plugInModeLab48: return {3, 16};
    case plugInModeCMYK64: return {4, 16};
    case plugInModeDeepMultichannel: return {planes, 16};
    case plugInModeDuotone16: return {planes, 16};
    case plugInModeRGB96: return {3, 32};
    case plugInModeGray32: return {1, 32};
    default: return {0, 0};
  }
}

void ClearHostRects() {
  FilterRecord* host = gHostRecord;
  if (!host) return;
  SetHostRect(host, HostRectKind::In, kEmptyRect);
  SetHostRect(host, HostRectKind::Out, kEmptyRect);
  SetHostRect(host, HostRectKind::Mask, kEmptyRect);
}

OSErr _MainGlueProcess() {
  PicInfo& info = gPicInfo;
  FilterRecord* host = gHostRecord;
  info.filterrecord = host;
  // Message boxes of this run become windows only when someone is there to answer them.
  SetDialogRequested(!DialogSuppressed(host));
  const HostRect32 region = GetFilterRegion();
  ResetBufferStore();
  // In 64 bits: a host rectangle may span more than an int32 can count.
  const int64_t width = int64_t(region.right) - region.left;
  const int64_t height = int64_t(region.bottom) - region.top;
  info.width = info.height = 0;

  ImageModeInfo mode = LookupImageMode(host->imageMode, host->depth, host->planes);
  if (mode.bits == 0) ShowMessageBox("_MainGlueProcess", "bad image mode");
  if (host->imageMode == plugInModeGrayScale && mode.bits == 32) host->imageMode = plugInModeGray32;
  info.channels = mode.channels;
  info.extrachannels = host->planes - mode.channels;
  info.channelbytes = mode.bits / 8;
  info.imagebuffer = info.alphabuffer = 0;
  info.hostrun = true;

  // Neither an unknown mode, a one-bit image nor planes that cannot hold the colour
  // channels can be read: the host keeps its image.
  if (info.channels <= 0 || info.extrachannels < 0) return kStatusPixelFormat;
  if (info.channelbytes != 1 && info.channelbytes != 2 && info.channelbytes != 4) {
    ShowMessageBox("_MainGlueProcess", "info->channelbytes is wrong");
    return kStatusPixelFormat;
  }
  // No selected pixel: nothing to filter and nothing to hand back.
  if (width <= 0 || height <= 0) return 0;
  // The driver would refuse a region over its limit only after the whole of it was read
  // (gigabytes for a crafted rectangle): refuse it here, in its words.
  const bool driverLayout = info.channels == 1 || info.channels == 3;
  const bool filtered = info.channelbytes != 4 && driverLayout;
  if (filtered && OverSideLimit(width, height)) {
    ShowMessageBox(kTooLargeCaption, TooLargeText());
    return kStatusCancelled;
  }
  // Nor is a run started that the process could not hold: the image's copies (colour and
  // extra planes) and the run's buffers, all within the host's space for the filter.
  if (filtered) {
    const uint64_t planes = uint64_t(info.channels + info.extrachannels);
    const uint64_t imageBytes = uint64_t(width) * uint64_t(height) * planes * uint64_t(info.channelbytes);
    const int64_t hostSpace = host->maxSpace64 > 0 ? host->maxSpace64 : host->maxSpace;
    if (const int32_t refused = RefuseRunBeyondMemory(width, height, info.channels * info.channelbytes,
                                                      imageBytes, false, hostSpace);
        refused != 0)
      return OSErr(refused);
  }
  // A region passed through unchanged has no side limit, but its sides must be counts.
  if (width > INT32_MAX || height > INT32_MAX) return kStatusNoMemory;
  info.width = int32_t(width);
  info.height = int32_t(height);

  OSErr status = ReadHostImage(region);
  if (status != 0) {
    FlushBuffers();
    return status;
  }

  ParamRecord record{};
  SeedParamRecord(&record);
  const bool noDialog = ReadScriptParams(host, &record);
  ClearPreferences();
  LoadPreferences();
  ApplyCalibrationDefaults();

  // From here on every way out that does not save the preferences releases their texts,
  // which the save would otherwise have done.
  LocalHandle filterParams = CreateFilterParams(&record);
  if (!filterParams) {
    ReleasePreferenceTexts();
    FlushBuffers();
    return kStatusNoMemory;
  }
  // The descriptor written at the end holds what this run filters with, so that replaying
  // it repeats the run.
  RecordUsedValues(&record, filterParams);

  // The driver tells a layout by its bytes per pixel alone: two or six 8-bit planes would
  // pass for one or three 16-bit channels. Only one or three channels mean what it thinks.
  if (filtered) {
    const ProgressSink progress = HostProgressSink(&info);
    status = OSErr(RunRemoval(info.imagebuffer, filterParams, &record, noDialog,
                              EntryRunContext(&progress)));
    if (status != 0) {
      ReleasePreferenceTexts();
      FlushBuffers();
      DisposeHandle(filterParams);
      return status;
    }
  }

  status = _CopyBack(region);
  if (status != 0) {
    ReleasePreferenceTexts();
    FlushBuffers();
    DisposeHandle(filterParams);
    return status;
  }
  status = WriteScriptParams(host, &record);
  SavePreferences();
  FlushBuffers();
  DisposeHandle(filterParams);
  return status;
}

extern "C" __attribute__((visibility("default"))) void PluginMain(int16_t selector,
                                                                  FilterRecord* record,
                                                                  intptr_t* /*data*/,
                                                                  int16_t* result) {
  CallLock lock;
  gHostRecord = record;
  gHostResult = result;
  if (!record) return;
  if (selector != filterSelectorAbout && record->bigDocumentData)
    record->bigDocumentData->PluginUsing32BitCoordinates = 1;
  switch (selector) {
    case filterSelectorStart: {
      const OSErr status = _MainGlueProcess();
      // The host's record lives only for its call: a link kept past it would let the next
      // reader (a dialog's owner window, a message box) follow a freed record.
      gPicInfo.filterrecord = nullptr;
      if (gHostResult) *gHostResult = status;
      break;
    }
    case filterSelectorContinue:
      ClearHostRects();
      break;
    default:
      break;
  }
}
