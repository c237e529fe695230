// The export that shows what a run would remove: the run's analysis pass and notch mask, the
// dialog's flat spectrum view, and figures about them.
#include <cstring>

#include "buffers/buffer_store.h"
#include "module/direct_call.h"
#include "run/params.h"
#include "run/size_limit.h"
#include "platform/call_lock.h"
#include "platform/memory.h"
#include "quellix/quellix_analysis.h"
#include "module/host_progress.h"
#include "removal/peak_detection.h"
#include "removal/remove_patterns.h"
#include "ui/filter_dialog.h"
#include "ui/spectrum_view.h"

namespace {

// Pictures are handled as packed rows of this many bytes: pixel (x, y) is at y * 512 + x, and a
// whole plane is 262144 bytes.
constexpr int32_t kSide = QUELLIX_SPECTRUM_SIDE;
constexpr int32_t kMaxViewWidth = 4096;

// What Analyse needs beyond the buffer and the parameters, passed through the untyped context
// pointer. It lives on the stack of QuellixAnalyse, so it must not be kept after that call.
struct Request {
  QuellixAnalysis* out;
  int32_t width, height;
};

// Marked pixels of the mask and their 8-connected groups; false when memory is short.
bool CountNotches(const uint8_t* mask, int64_t* marked, int32_t* groups) {
  auto* seen = static_cast<uint8_t*>(AllocateBlock(size_t(kSide) * kSide));
  auto* stack = static_cast<int32_t*>(AllocateBlock(size_t(kSide) * kSide * sizeof(int32_t)));
  if (!seen || !stack) {
    ReleaseBlock(seen);
    ReleaseBlock(stack);
    return false;
  }
  *marked = 0;
  *groups = 0;
  for (int32_t start = 0; start < kSide * kSide; ++start) {
    if (mask[start] == 0) continue;
    // Counted before the seen test, because a pixel already reached by an earlier group's fill is
    // still a marked pixel.
    ++*marked;
    if (seen[start]) continue;
    ++*groups;
    // Every pixel is pushed at most once, so the stack never holds more than the mask.
    int32_t top = 0;
    stack[top++] = start;
    seen[start] = 1;
    while (top > 0) {
      const int32_t p = stack[--top];
      const int32_t px = p % kSide, py = p / kSide;
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) {
          const int32_t x = px + dx, y = py + dy;
          // The column test keeps groups from wrapping round the edge: from x = 511, a step right
          // would otherwise give the index of column 0 in the next row.
          if (x < 0 || y < 0 || x >= kSide || y >= kSide) continue;
          const int32_t q = y * kSide + x;
          if (mask[q] != 0 && !seen[q]) {
            // Set when pushing, not when popping; otherwise several neighbours could push the same
            // pixel and overrun the stack.
            seen[q] = 1;
            stack[top++] = q;
          }
        }
    }
  }
  ReleaseBlock(seen);
  ReleaseBlock(stack);
  return true;
}

void ViewColour(const QuellixAnalysis& a, uint8_t colour[3]) {
  // QuellixAnalyse admits only -1 to 2, so the default case stands for -1.
  switch (a.highlightMode) {
    case 0: colour[0] = 255; colour[1] = colour[2] = 0; break;
    case 1: colour[0] = 0; colour[1] = colour[2] = 255; break;
    case 2: std::memcpy(colour, a.highlight, 3); break;
    default: HighlightFromPreferences(colour); break;
  }
}

int32_t Analyse(BufferId image, const float params[3], void* context) {
  const Request& req = *static_cast<const Request*>(context);
  QuellixAnalysis& a = *req.out;
  const int32_t n = QuellixTransformSize(req.width, req.height);
  // Tested before the costly analysis. Only transformSize is written, so the caller can allocate N
  // x N bytes and call again; N = 2048 needs 4194304.
  if (a.largeMask && a.largeMaskBytes < uint64_t(n) * uint64_t(n)) {
    a.transformSize = n;
    return TLAPI_BAD_REQUEST;
  }
  PatternAnalysis found{};
  const ProgressSink progress = HostProgressSink(&gPicInfo);
  int32_t status = AnalysePatterns(image, params, &found, EntryRunContext(&progress));
  if (status != 0) return status;

  // Everything that can fail is done before the first byte goes to the caller.
  const int32_t viewWidth = a.viewWidth > 0 ? a.viewWidth : kSide;
  BufferId view = 0;
  int64_t marked = 0;
  int32_t groups = 0;
  if (a.view) {
    status = CreateBuffer("spectrum view", uint32_t(viewWidth), uint32_t(viewWidth), 3, &view);
    if (status == 0) {
      uint8_t colour[3];
      ViewColour(a, colour);
      // The factor is 1/512, so a view 1024 wide is drawn at scale 2.
      if (!RenderFlatSpectrumView(found.spectrum8, found.mask, params[kLowFrequencyProtection],
                                  float(viewWidth) * 0.001953125f, colour, view))
        status = TLAPI_NO_MEMORY;
    }
  }
  if (status == 0 && !CountNotches(BufferRecordOf(found.mask).data, &marked, &groups))
    status = TLAPI_NO_MEMORY;
  if (status == 0) {
    const size_t plane = size_t(kSide) * kSide;
    if (a.spectrum) std::memcpy(a.spectrum, BufferRecordOf(found.spectrum8).data, plane);
    if (a.mask) std::memcpy(a.mask, BufferRecordOf(found.mask).data, plane);
    // The room was checked against n, so n must equal the side of the mask that AnalysePatterns
    // built.
    if (a.largeMask) std::memcpy(a.largeMask, BufferRecordOf(found.largeMask).data, size_t(n) * size_t(n));
    if (a.view) std::memcpy(a.view, BufferRecordOf(view).data, size_t(viewWidth) * size_t(viewWidth) * 3);

    a.acceptance = params[kAcceptance];
    a.notchRadius = params[kNotchRadius];
    a.protection = params[kLowFrequencyProtection];
    a.threshold = AcceptanceThreshold(params[kAcceptance]);
    // Scales 0..255 to 0..32768. A threshold of 178.5 (acceptance 60) becomes about 22937.6 and is
    // cut to 22937.
    const float t16 = a.threshold * 128.50197f;
    a.threshold16 = t16 > 0.0f ? int32_t(t16) : 0;
    // The disc the mask protects: the builder limits the protection to 127.9.
    const float lfp = params[kLowFrequencyProtection] >= 127.9f ? 127.9f : params[kLowFrequencyProtection];
    // Protection 8 gives a radius of 32 spectrum pixels; 128 is first cut to 127.9 and gives about
    // 2.0016.
    a.protectionRadius = 256.0f / lfp;
    a.transformSize = found.transformSize;
    a.channels = found.channels;
    a.markedPixels = marked;
    a.notches = groups;
    // A channel without measured energy reports 0 instead of dividing by zero.
    for (int c = 0; c < 3; ++c)
      a.removedEnergy[c] = found.energy[c] > 0.0 ? found.removedEnergy[c] / found.energy[c] : 0.0;
    a.analysisSeconds = found.analysisSeconds;
    a.maskSeconds = found.maskSeconds;
    a.energySeconds = found.energySeconds;
  }
  // Reached on success and on failure alike, so a step added after the analysis should set status
  // rather than return, or these buffers leak.
  FreeBuffer(view);
  FreeBuffer(found.spectrum8);
  FreeBuffer(found.spectrum16);
  FreeBuffer(found.mask);
  FreeBuffer(found.largeMask);
  return status;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t QuellixTransformSize(int32_t width,
                                                                              int32_t height) {
  // The limit in force is read at each call, so 8000 x 10 gives 0 until the limit is raised.
  // Otherwise the larger side alone decides N.
  if (width < 1 || height < 1 || OverSideLimit(width, height)) return 0;
  return TransformSizeFor(width > height ? width : height);
}

extern "C" __attribute__((visibility("default"))) int32_t QuellixAnalyse(TLAPI_Instance* instance,
                                                                        TLAPI_Image* image,
                                                                        QuellixAnalysis* analysis) {
  // Taken before the record is checked and held until return, so Analyse runs under it too.
  CallLock lock;
  if (!analysis || analysis->viewWidth < 0 || analysis->viewWidth > kMaxViewWidth ||
      analysis->highlightMode < -1 || analysis->highlightMode > 2)
    return TLAPI_BAD_REQUEST;
  // A null image gives a size of 0 x 0 here, and the pointer itself still goes to AnalyseImage.
  Request req{analysis, image ? image->width : 0, image ? image->height : 0};
  return AnalyseImage(instance, image, &Analyse, &req);
}
