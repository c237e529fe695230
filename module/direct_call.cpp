#include "module/direct_call.h"

#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "buffers/buffer_store.h"
#include "platform/status.h"
#include "run/picinfo.h"
#include "run/size_limit.h"
#include "platform/call_lock.h"
#include "platform/dialog_cancel.h"
#include "platform/memory.h"
#include "platform/plain_file.h"
#include "window/message_box.h"
#include "platform/replacement_file.h"
#include "window/window_backend.h"
#include "module/host_progress.h"
#include "module/memory_check.h"
#include "module/run_removal.h"
#include "removal/remove_patterns.h"
#include "quellix/quellix_auto.h"
#include "quellix/quellix_ext.h"

bool requestRejected = false;

namespace {

// Set by QuellixRequestStop, which may run inside a signal handler: a sig_atomic_t is all it
// may write there.
volatile sig_atomic_t gStopRequested = 0;

constexpr char kDescription[] =
    "Quellix\nRemoves repeating patterns in images. Can remove halftones, electrical noise, etc.";
constexpr size_t kDescriptionBytes = 99;
static_assert(sizeof kDescription <= kDescriptionBytes);

constexpr float kScaleIn = 0.5000076f;   // 65535 -> 32768
constexpr float kScaleOut = 1.9999695f;  // 32768 -> 65535

// The dialog takes its owner window from here: none during a direct call.
PlatformData gNoPlatform{0};
FilterRecord gLocalRecord{};

bool KnownFormat(int32_t f) {
  switch (f) {
    case 1: case 3: case 2: case 6: case -2: case -6: return true;
    default: return false;
  }
}

bool Scaled(int32_t f) { return f == 2 || f == 6; }

// Over the driver's limit: its answer, given before any buffer exists or any pixel is read.
int32_t RefuseOverSideLimit() {
  ShowMessageBox(kTooLargeCaption, TooLargeText());
  return TLAPI_CANCELLED;
}

const char* SkipSpace(const char* p, const char* end) {
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  return p;
}

// Decimal integer with leading white space and an optional sign; no digits read as 0.
// Values beyond 32 bits come back as out of every entry's range.
int64_t ReadInteger(const char* p, const char* end) {
  p = SkipSpace(p, end);
  // One sign only: from_chars would take the '-' of "+-5" after the '+' is skipped.
  if (p < end && *p == '+' && !(p + 1 < end && p[1] == '-')) ++p;
  int64_t v = 0;
  const auto r = std::from_chars(p, end, v);
  if (r.ec == std::errc::result_out_of_range) return (p < end && *p == '-') ? INT64_MIN : INT64_MAX;
  return r.ec == std::errc() ? v : 0;
}

// Decimal number read the same way in every locale; no number reads as 0.
double ReadDecimal(const char* p, const char* end) {
  p = SkipSpace(p, end);
  if (p < end && *p == '+' && !(p + 1 < end && p[1] == '-')) ++p;
  double v = 0.0;
  const auto r = std::from_chars(p, end, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) return HUGE_VAL;
  return r.ec == std::errc() ? v : 0.0;
}

void TakeLine(ParamRecord* record, const char* line, size_t len) {
  // Tag in characters 1-6, key in 7-10, a separator in 11, the value from 12 on.
  if (len < 12) return;
  const uint32_t key = (uint32_t(uint8_t(line[6])) << 24) | (uint32_t(uint8_t(line[7])) << 16) |
                       (uint32_t(uint8_t(line[8])) << 8) | uint32_t(uint8_t(line[9]));
  const char* value = line + 11;
  const char* end = line + len;
  for (int32_t i = 0; i < record->count; ++i) {
    ParamEntry& e = record->entries[i];
    if (e.key != key) continue;
    if (e.type == kTypeLong) {
      const int64_t v = ReadInteger(value, end);
      if (e.l.minimum <= v && v <= e.l.maximum) e.l.value = int32_t(v);
    } else if (e.type == kTypeDouble) {
      const double v = ReadDecimal(value, end);
      if (!(std::fabs(v) <= 3.4e38)) continue;
      const float f = float(v);
      if (e.d.minimum <= f && f <= e.d.maximum) e.d.value = f;
    }
  }
}

// Moves the caller's rows, `stride` bytes apart, into the store's packed copy or back,
// changing the 16-bit scale of formats 2 and 6 on the way (through `row`, one row of scratch).
// Only each row's own bytes are read or written: what lies between rows stays the caller's.
void CopyRows(const TLAPI_Image* image, size_t stride, BufferId buffer, uint16_t* row, bool in) {
  const bool scaled = Scaled(image->format);
  const size_t rowBytes = size_t(image->width) * size_t(std::abs(image->format));
  const size_t samples = rowBytes / 2;
  auto* pixels = static_cast<uint8_t*>(image->pixels);
  for (int32_t y = 0; y < image->height; ++y) {
    uint8_t* caller = pixels + size_t(y) * stride;
    if (!scaled) {
      if (in)
        PutRow(buffer, 0, y, int32_t(rowBytes), caller);
      else
        GetRow(buffer, 0, y, int32_t(rowBytes), caller);
    } else if (in) {
      std::memcpy(row, caller, rowBytes);
      for (size_t i = 0; i < samples; ++i) row[i] = ScaleSampleIn(row[i]);
      PutRow(buffer, 0, y, int32_t(rowBytes), row);
    } else {
      GetRow(buffer, 0, y, int32_t(rowBytes), row);
      for (size_t i = 0; i < samples; ++i) row[i] = ScaleSampleOut(row[i]);
      std::memcpy(caller, row, rowBytes);
    }
  }
}

}  // namespace

uint16_t ScaleSampleIn(uint16_t sample) {
  return uint16_t(std::trunc(float(sample) * kScaleIn));
}

uint16_t ScaleSampleOut(uint16_t sample) {
  // Rounded, not truncated: truncation would lose a level on almost every sample (100 -> 99).
  const float v = std::trunc(float(sample) * kScaleOut + 0.5f);
  return v >= 65535.0f ? 65535 : uint16_t(v);
}

int32_t ParseParamText(ParamRecord* record, const char* text) {
  if (!text) return kStatusNotFound;
  if (!record || record->count <= 0) return 0;
  const char* p = text;
  const char* end = text + strnlen(text, TLAPI_PARAM_TEXT_BYTES);
  for (int32_t i = 0; i < record->count && p <= end; ++i) {
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(end - p)));
    const char* stop = cr ? cr : end;
    char line[TLAPI_PARAM_TEXT_BYTES];
    size_t len = 0;
    for (const char* q = p; q < stop; ++q)
      if (uint8_t(*q) >= 32) line[len++] = *q;
    if (len > 0) TakeLine(record, line, len);
    if (!cr) break;
    p = cr + 1;
  }
  return 0;
}

void FormatParamText(const ParamRecord* record, char* text) {
  if (!text) return;
  std::memset(text, 0, TLAPI_PARAM_TEXT_BYTES);
  if (!record) return;
  char* out = text;
  char* const limit = text + TLAPI_PARAM_TEXT_BYTES - 1;  // the last byte stays NUL
  for (int32_t i = 0; i < record->count; ++i) {
    const ParamEntry& e = record->entries[i];
    char line[128];
    char* q = line;
    const bool isLong = e.type == kTypeLong;
    std::memcpy(q, isLong ? "<long>" : "<doub>", 6);
    q += 6;
    for (int shift = 24; shift >= 0; shift -= 8) *q++ = char((e.key >> shift) & 0xff);
    *q++ = ',';
    char* const numEnd = line + sizeof line - 2;
    const auto r = isLong ? std::to_chars(q, numEnd, e.l.value)
                          : std::to_chars(q, numEnd, double(e.d.value), std::chars_format::fixed, 6);
    q = r.ec == std::errc() ? r.ptr : q;
    *q++ = '\r';
    *q++ = '\n';
    const size_t len = size_t(q - line);
    if (len > size_t(limit - out)) break;
    std::memcpy(out, line, len);
    out += len;
  }
}

int32_t CreateInstance(TLAPI_Instance* instance) {
  if (!instance) return 0;
  auto* text = static_cast<char*>(AllocateBlock(TLAPI_PARAM_TEXT_BYTES));
  auto* description = static_cast<char*>(AllocateBlock(kDescriptionBytes));
  if (!text || !description) {
    // Reporting success here would hand the caller an instance that silently drops its
    // parameters.
    ReleaseBlock(text);
    ReleaseBlock(description);
    instance->paramText = nullptr;
    instance->description = nullptr;
    instance->paramTextCapacity = 0;
    return TLAPI_NO_MEMORY;
  }
  std::memcpy(description, kDescription, sizeof kDescription);
  instance->paramText = text;
  instance->description = description;
  instance->paramTextCapacity = TLAPI_PARAM_TEXT_BYTES;
  return 0;
}

void FreeInstance(TLAPI_Instance* instance) {
  if (!instance) return;
  ReleaseBlock(instance->paramText);
  ReleaseBlock(instance->description);
  instance->paramText = nullptr;
  instance->description = nullptr;
  instance->reserved = 0;
  instance->paramTextCapacity = 0;
}

namespace {

// A direct call's image in the store and its values, from the checks to the parameter record.
struct DirectCall {
  BufferId buffer = 0;
  size_t stride = 0;        // bytes from one of the caller's rows to the next
  bool copied = false;      // the store holds a copy (scaled formats, rows apart), not the caller's memory
  uint16_t* row = nullptr;  // scratch of the scaled formats
  ParamRecord record{};
};

// A row stride the caller's memory can hold: at least a packed row, so rows never overlap,
// and the last row's end reachable from the pixel pointer without wrapping. 0 when not.
size_t CheckedStride(const TLAPI_Image* image, int64_t rowStride) {
  const uint64_t rowBytes = uint64_t(image->width) * uint64_t(std::abs(image->format));
  if (rowStride < 0 || uint64_t(rowStride) < rowBytes) return 0;
  const uint64_t stride = uint64_t(rowStride);
  const uint64_t rowsBefore = uint64_t(image->height) - 1;
  if (rowsBefore != 0 && stride > (UINT64_MAX - rowBytes) / rowsBefore) return 0;
  const uint64_t span = rowsBefore * stride + rowBytes;
  const uint64_t start = uint64_t(reinterpret_cast<uintptr_t>(image->pixels));
  if (span > uint64_t(UINTPTR_MAX) - start || span > uint64_t(SIZE_MAX)) return 0;
  return size_t(stride);
}

// Checks the request, puts the image into the store (bound, or copied with the change of
// 16-bit scale), fills PicInfo and builds the parameter record from the preferences and the
// instance's text. Without `rowStride` the rows are packed; a stride is checked after the
// image itself, and one the memory cannot hold is refused (2) without setting the latch.
// Nonzero: the call's status, with nothing left to release.
int32_t BeginDirectCall(TLAPI_Instance* instance, TLAPI_Image* image, DirectCall& call,
                        std::optional<int64_t> rowStride = std::nullopt) {
  if (requestRejected) return TLAPI_BAD_REQUEST;
  if (!instance || !image) return TLAPI_BAD_REQUEST;
  ResetBufferStore();
  if (image->width < 1 || image->height < 1 || !KnownFormat(image->format) || !image->pixels) {
    requestRejected = true;
    FlushBuffers();
    return TLAPI_BAD_REQUEST;
  }
  const size_t rowBytes = size_t(image->width) * size_t(std::abs(image->format));
  call.stride = rowStride ? CheckedStride(image, *rowStride) : rowBytes;
  if (call.stride == 0) {
    FlushBuffers();
    return TLAPI_BAD_REQUEST;
  }
  // Sides within the limit keep every product of width, height and bytes below 2^31.
  if (OverSideLimit(image->width, image->height)) {
    FlushBuffers();
    return RefuseOverSideLimit();
  }
  const int32_t format = image->format;
  const uint32_t bytesPerPixel = uint32_t(std::abs(format));
  const uint64_t copyBytes =
      Scaled(format) ? uint64_t(image->width) * uint64_t(image->height) * bytesPerPixel : 0;
  if (const int32_t refused = RefuseRunBeyondMemory(image->width, image->height, int32_t(bytesPerPixel),
                                                    copyBytes, !Scaled(format), 0);
      refused != 0) {
    FlushBuffers();
    return refused;
  }

  // Everything that can fail for want of memory is taken before the caller's pixels or the
  // preferences are touched, so such a failure changes nothing.
  // Rows apart cannot be bound: the store's buffers are packed, so they are copied in whole.
  call.copied = Scaled(format) || call.stride != rowBytes;
  if (call.copied) {
    if (Scaled(format)) call.row = static_cast<uint16_t*>(AllocateBlock(rowBytes));
    if ((Scaled(format) && !call.row) ||
        CreateBuffer(Scaled(format) ? "transformed Memory DLL" : "strided Memory DLL",
                     uint32_t(image->width), uint32_t(image->height), bytesPerPixel, &call.buffer) != 0) {
      ReleaseBlock(call.row);
      call.row = nullptr;
      FlushBuffers();
      return TLAPI_NO_MEMORY;
    }
    CopyRows(image, call.stride, call.buffer, call.row, true);
  } else if (BindBuffer(image->pixels, uint32_t(image->width), uint32_t(image->height),
                        bytesPerPixel, &call.buffer) != 0) {
    FlushBuffers();
    return TLAPI_NO_MEMORY;
  }

  gLocalRecord = FilterRecord{};
  gNoPlatform.hwnd = 0;
  gLocalRecord.platformData = &gNoPlatform;
  gPicInfo.width = image->width;
  gPicInfo.height = image->height;
  gPicInfo.channels = (bytesPerPixel == 1 || bytesPerPixel == 2) ? 1 : 3;
  gPicInfo.extrachannels = 0;
  gPicInfo.channelbytes = (format == 1 || format == 3) ? 1 : 2;
  gPicInfo.imagebuffer = call.buffer;
  gPicInfo.alphabuffer = 0;
  gPicInfo.hostrun = false;
  gPicInfo.filterrecord = &gLocalRecord;

  SeedParamRecord(&call.record);
  ClearPreferences();
  LoadPreferences();
  ParseParamText(&call.record, instance->paramText);
  ApplyCalibrationDefaults();
  return 0;
}

// Hands a finished run's pixels back (a copy's) and empties the store.
void EndDirectCall(TLAPI_Image* image, DirectCall& call, bool copyBack) {
  if (call.copied) {
    if (copyBack) CopyRows(image, call.stride, call.buffer, call.row, false);
    FreeBuffer(call.buffer);
    ReleaseBlock(call.row);
  } else {
    ReleaseBoundBuffer(call.buffer);
  }
  call = DirectCall{};
  FlushBuffers();
}

int32_t RunDirectCall(TLAPI_Instance* instance, TLAPI_Image* image, std::optional<int64_t> rowStride,
                      void* dialogRequest, RemovalTimings* timings) {
  const bool noDialog = dialogRequest == nullptr;
  // Message boxes of this call become windows only when someone is there to answer them.
  SetDialogRequested(!noDialog);
  DirectCall call;
  if (const int32_t refused = BeginDirectCall(instance, image, call, rowStride); refused != 0) return refused;
  ParamRecord& record = call.record;

  LocalHandle params = CreateFilterParams(&record);
  int32_t status;
  if (!params) {
    // As a host run does: nothing processed, nothing recorded. The block stays as loaded, so
    // the next call seeds from it as usual.
    ReleasePreferenceTexts();
    status = TLAPI_NO_MEMORY;
  } else {
    // The text written back must hold the values the run used: the zeros of a first run would
    // make the next call of a stream take acceptance 0 beside its seeded values.
    RecordUsedValues(&record, params);
    const ProgressSink progress = HostProgressSink(&gPicInfo);
    RunContext context = EntryRunContext(&progress);
    context.timings = timings;
    status = RunRemoval(call.buffer, params, &record, noDialog, context);
    FormatParamText(&record, instance->paramText);
    SavePreferences();
    DisposeHandle(params);
  }

  // Only a finished run goes back: the two scalings are not lossless, so writing back after
  // a cancel or a failure would alter the caller's pixels for nothing.
  EndDirectCall(image, call, status == 0);
  return status;
}

}  // namespace

int32_t ProcessImage(TLAPI_Instance* instance, TLAPI_Image* image, void* dialogRequest,
                     RemovalTimings* timings) {
  return RunDirectCall(instance, image, std::nullopt, dialogRequest, timings);
}

int32_t ProcessImageStrided(TLAPI_Instance* instance, TLAPI_Image* image, int64_t rowStride,
                            void* dialogRequest) {
  return RunDirectCall(instance, image, rowStride, dialogRequest, nullptr);
}

int32_t AnalyseImage(TLAPI_Instance* instance, TLAPI_Image* image,
                     int32_t (*analyse)(BufferId image, const float params[3], void* context),
                     void* context) {
  SetDialogRequested(false);
  DirectCall call;
  if (const int32_t refused = BeginDirectCall(instance, image, call); refused != 0) return refused;
  LocalHandle params = CreateFilterParams(&call.record);
  // Nothing is saved: an analysis changes neither the preferences nor the parameter text.
  ReleasePreferenceTexts();
  const int32_t status = params ? analyse(call.buffer, FilterParamsData(params), context)
                                : TLAPI_NO_MEMORY;
  DisposeHandle(params);
  EndDirectCall(image, call, false);
  return status;
}

int32_t ChooseForImage(TLAPI_Instance* instance, TLAPI_Image* image, QuellixChoice* choice,
                       bool filter) {
  SetDialogRequested(false);
  DirectCall call;
  if (const int32_t refused = BeginDirectCall(instance, image, call); refused != 0) return refused;
  ParamRecord& record = call.record;
  LocalHandle params = CreateFilterParams(&record);
  if (!filter) ReleasePreferenceTexts();
  int32_t status = TLAPI_NO_MEMORY;
  if (params) {
    const ProgressSink progress = HostProgressSink(&gPicInfo);
    float* values = FilterParamsData(params);
    status = ChooseAndRemovePatterns(call.buffer, values, choice, filter, EntryRunContext(&progress));
    if (filter) {
      // The text written back holds the values chosen, so that a recorded run repeats them.
      if (status == 0 && record.count > kEntryProtection) {
        record.entries[kEntryAcceptance].l.value = int32_t(values[kAcceptance]);
        record.entries[kEntryNotchRadius].d.value = values[kNotchRadius];
        record.entries[kEntryProtection].d.value = values[kLowFrequencyProtection];
      }
      FormatParamText(&record, instance->paramText);
      SavePreferences();
    }
  } else if (filter) {
    ReleasePreferenceTexts();
  }
  DisposeHandle(params);
  // A picture left alone is not handed back: the 16-bit scaling there and back is not lossless.
  EndDirectCall(image, call, filter && status == 0 && choice->mode != QUELLIX_MODE_LEAVE);
  return status;
}

namespace {

bool Terminated(const char* path) { return std::memchr(path, '\0', TLAPI_PATH_BYTES) != nullptr; }

// The output must not be the input under any name: the first frame written would destroy the
// frames still to be read. Whatever else the caller named is its to write.
bool OutputIsInput(const char* output, const char* input) {
  if (std::strcmp(output, input) == 0) return true;
  FileIdentity in, out;
  return IdentifyPath(input, &in) && IdentifyPath(output, &out) && in == out;
}

}  // namespace

int32_t ProcessFrames(TLAPI_Instance* instance, TLAPI_Stream* stream, void* dialogRequest) {
  gStopRequested = 0;
  if (!instance || !stream) return TLAPI_BAD_REQUEST;
  if (stream->lastFrame < stream->firstFrame) return TLAPI_BAD_REQUEST;
  if (!Terminated(stream->inputPath) || !Terminated(stream->outputPath)) return TLAPI_BAD_REQUEST;
  // Nothing is written for a request that cannot give a frame: the old output stays.
  if (stream->width < 1 || stream->height < 1 || !KnownFormat(stream->format))
    return TLAPI_BAD_REQUEST;
  if (requestRejected) return TLAPI_BAD_REQUEST;  // every frame would be refused
  if (OverSideLimit(stream->width, stream->height)) return RefuseOverSideLimit();
  const size_t frameBytes =
      size_t(stream->width) * size_t(stream->height) * size_t(std::abs(stream->format));

  // Checked before the input opens, so that a FIFO named twice is refused, not waited on.
  if (OutputIsInput(stream->outputPath, stream->inputPath)) return TLAPI_BAD_REQUEST;
  InputFile in;
  if (!in.OpenStream(stream->inputPath)) return TLAPI_BAD_REQUEST;
  StreamOutput out;
  if (!out.Begin(stream->outputPath, in.identity())) return TLAPI_BAD_REQUEST;
  auto* frame = static_cast<uint8_t*>(AllocateBlock(frameBytes));
  int32_t status = frame ? 0 : TLAPI_NO_MEMORY;
  for (int64_t i = 0; frame && status == 0 && i <= stream->lastFrame; ++i) {
    if (gStopRequested) {
      status = TLAPI_CANCELLED;
      break;
    }
    const int64_t got = in.Read(frame, frameBytes);
    if (got < 0) status = TLAPI_BAD_REQUEST;
    if (got <= 0) break;
    if (i < stream->firstFrame) continue;
    TLAPI_Image image{};
    image.width = stream->width;
    image.height = stream->height;
    image.format = stream->format;
    image.pixels = frame;
    status = ProcessImage(instance, &image, i == stream->dialogFrame ? dialogRequest : nullptr);
    if (status == 0 && !out.Write(frame, frameBytes)) status = TLAPI_BAD_REQUEST;
  }
  ReleaseBlock(frame);
  in.Close();
  // An input that ends before the first frame gives an empty output: there was nothing to
  // filter, which is an answer, not a fault.
  if (status == 0 && gStopRequested) status = TLAPI_CANCELLED;
  // A stop request that came during the commit removed the temporary: that too is a stop.
  if (status == 0 && !out.Commit()) status = gStopRequested ? TLAPI_CANCELLED : TLAPI_BAD_REQUEST;
  out.Abandon();
  return status;
}

// ---- exports ----

#define QX_EXPORT extern "C" __attribute__((visibility("default")))

// Each call holds the module's one lock; the stop request does not, as it must stay safe in a
// signal handler and reach a stream that holds the lock.

QX_EXPORT int32_t TLAPI_CreateInstance(TLAPI_Instance* i) { CallLock lock; return CreateInstance(i); }
QX_EXPORT void TLAPI_FreeInstance(TLAPI_Instance* i) { CallLock lock; FreeInstance(i); }
QX_EXPORT int32_t TLAPI_Process(TLAPI_Instance* i, TLAPI_Image* m, void* d) { CallLock lock; return ProcessImage(i, m, d); }
QX_EXPORT int32_t TLAPI_ProcessStream(TLAPI_Instance* i, TLAPI_Stream* s, void* d) { CallLock lock; return ProcessFrames(i, s, d); }
QX_EXPORT int32_t VRAPI_CreateInstance(TLAPI_Instance* i) { CallLock lock; return CreateInstance(i); }
QX_EXPORT void VRAPI_FreeInstance(TLAPI_Instance* i) { CallLock lock; FreeInstance(i); }
QX_EXPORT int32_t VRAPI_Process(TLAPI_Instance* i, TLAPI_Image* m, void* d) { CallLock lock; return ProcessImage(i, m, d); }
QX_EXPORT int32_t VRAPI_ProcessStream(TLAPI_Instance* i, TLAPI_Stream* s, void* d) { CallLock lock; return ProcessFrames(i, s, d); }
QX_EXPORT int32_t _Moraine(TLAPI_Instance* i) { CallLock lock; return CreateInstance(i); }
QX_EXPORT void _Fjord(TLAPI_Instance* i) { CallLock lock; FreeInstance(i); }
QX_EXPORT int32_t _Tarn(TLAPI_Instance* i, TLAPI_Image* m, void* d) { CallLock lock; return ProcessImage(i, m, d); }
QX_EXPORT int32_t _Scree(TLAPI_Instance* i, TLAPI_Stream* s, void* d) { CallLock lock; return ProcessFrames(i, s, d); }
QX_EXPORT void QuellixRequestStop(void) {
  gStopRequested = 1;
  RequestDialogCancel();
  // What a stopped run writes would be discarded anyway; a caller that ends at once after
  // asking (a second Ctrl-C) then leaves no temporary of ours behind.
  RemoveLiveTemporaries();
}
