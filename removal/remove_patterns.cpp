// The removal run: analysis transforms of every channel into one 512 x 512 log spectrum, the
// notch mask, and the filtering transforms.
#include "removal/remove_patterns.h"

#include <chrono>
#include <cstdint>

#include "buffers/convert_buffer.h"
#include "fft/transform2d.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "removal/auto_params.h"
#include "removal/channels.h"
#include "removal/mask_application.h"
#include "removal/padding.h"
#include "removal/peak_detection.h"
#include "removal/removal_timing.h"
#include "removal/spectrum.h"
#include "run/size_limit.h"

namespace {

using Clock = std::chrono::steady_clock;

// The rows of threads 1 … threads-1, each the size of the first thread's; false when memory
// is short.
// Rows for fewer threads than asked give the same bytes: the run goes on with those it got.
bool TakeThreadRows(RemovalRun& s, size_t outBytes) {
  for (int32_t t = 1; t < s.threads; ++t) {
    s.outRow[t] = static_cast<uint8_t*>(AllocateBlock(outBytes));
    if (!s.outRow[t]) {
      s.threads = t;
      break;
    }
  }
  return true;
}

// `sum`: the loaded buffer's ordered sum when the load formed it.
int32_t PadLoadedChannel(RemovalRun& s, const double* sum, const RunContext& context) {
  ScopedTimer timer(context.timings, &RemovalTimings::paddingSeconds);
  if (context.timings) ++context.timings->paddings;
  return PadForTransform(s.work, s.side - s.width, s.side - s.height, s.threads, &s.canvas, sum);
}

int32_t ChannelsFor(uint32_t bytesPerPixel) {
  switch (bytesPerPixel) {
    case 1:
    case 2:
      return 1;
    case 3:
    case 6:
      return 3;
    default:
      return 0;  // nothing of other layouts is converted, so none is filtered
  }
}

// The image's geometry and the run's buffers and rows. -128 over the size limit, -108 when
// memory is short; nothing is left allocated on failure.
int32_t StartRun(BufferId image, RemovalRun& s, const RunContext& context) {
  ScopedTimer timer(context.timings, &RemovalTimings::startSeconds);
  s = RemovalRun{};
  if (image >= 1 && image < kBufferSlots) {
    const BufferRecord& rec = BufferRecordOf(image);
    if (!rec.free && rec.data) {
      s.width = int32_t(rec.width);
      s.height = int32_t(rec.height);
      s.bytesPerPixel = int32_t(rec.bytesPerPixel);
    }
  }
  if (OverSideLimit(s.width, s.height)) return kStatusCancelled;
  s.channels = (s.width > 0 && s.height > 0) ? ChannelsFor(uint32_t(s.bytesPerPixel)) : 0;
  s.deep = s.bytesPerPixel == 2 || s.bytesPerPixel == 6;
  s.side = TransformSizeFor(s.width > s.height ? s.width : s.height);
  s.blockFactor = s.side / kSpectrumSide;
  if (context.timings) context.timings->transformSize = s.side;

  const int32_t n = s.side;
  CreateBuffer("PSPEC", kSpectrumSide, kSpectrumSide, 8, &s.amplitudes);
  CreateBuffer("PSPECgray16", kSpectrumSide, kSpectrumSide, 2, &s.spectrum16);
  CreateBuffer("PSPECgray8", kSpectrumSide, kSpectrumSide, 1, &s.spectrum8);
  CreateBuffer("FFTbuf", uint32_t(n), uint32_t(n), 8, &s.work);
  const size_t pixelRowBytes = size_t(s.width) * size_t(s.bytesPerPixel);
  const size_t spectrumRowBytes = kSpectrumSide * sizeof(uint16_t);
  const size_t outRowBytes = pixelRowBytes > spectrumRowBytes ? pixelRowBytes : spectrumRowBytes;
  s.outRow[0] = static_cast<uint8_t*>(AllocateBlock(outRowBytes));
  s.threads = WorkersHere(context.threads);
  if (!s.amplitudes || !s.spectrum16 || !s.spectrum8 || !s.work || !s.outRow[0] ||
      !TakeThreadRows(s, outRowBytes)) {
    s.Release();
    return kStatusNoMemory;
  }
  ClearBuffer(s.amplitudes);
  return 0;
}

// Channel c loaded into "FFTbuf", padded and transformed forward; in the analysis pass its
// amplitudes are added to "PSPEC" on the way.
int32_t TransformChannel(RemovalRun& s, BufferId image, int32_t c, bool analysis,
                         const RunContext& context) {
  double sum = 0.0;
  bool summed = false;
  int32_t status;
  {
    ScopedTimer timer(context.timings, &RemovalTimings::loadSeconds);
    status = LoadChannel(s, image, c, &sum, &summed);
  }
  if (status == 0) status = PadLoadedChannel(s, summed ? &sum : nullptr, context);
  if (status != 0) return status;
  if (!analysis) return TimedTransform(context, true, s.work, false, 2 * c + 8, 2 * c + 9, 16);
  BufferRecordOf(s.amplitudes).changed = 1;
  AmplitudeSums sums{reinterpret_cast<double*>(BufferRecordOf(s.amplitudes).data), s.blockFactor};
  // Only the amplitudes are wanted: every pass after this one loads its channel afresh.
  const ColumnBlockSink sink{TakeColumnAmplitudes, &sums, true};
  return TimedTransform(context, true, s.work, true, c, c + 1, 6, &sink);
}

// The analysis pass: every channel's amplitudes summed into "PSPEC", the log spectrum in
// "PSPECgray16" and its plain 8-bit copy, then the peaks of the 16-bit one enhanced. Any step
// that lacks memory ends the run: a stop gives -128, work memory -108.
int32_t AnalysisPass(RemovalRun& s, BufferId image, const RunContext& context) {
  for (int32_t c = 0; c < s.channels; ++c) {
    const int32_t status = TransformChannel(s, image, c, true, context);
    if (status != 0) return status;
  }
  ScopedTimer timer(context.timings, &RemovalTimings::spectrumSeconds);
  ScaleSpectrumLogarithmically(s);
  // The 8-bit copy is the dialog's plain log spectrum, taken before the enhancement.
  int32_t status = ConvertBuffer(s.spectrum16, s.spectrum8);
  if (status == 0) status = EnhanceSpectrumPeaks(s.spectrum16, peakKernel, s.threads);
  return status;
}

// "BigMASKgray8" for the values in `params`, through `smallMask` (0: the builder's own).
int32_t BuildRunMask(RemovalRun& s, const float* params, BufferId smallMask) {
  if (CreateBuffer("BigMASKgray8", uint32_t(BufferRecordOf(s.work).width),
                   uint32_t(BufferRecordOf(s.work).height), 1, &s.mask) != 0)
    return kStatusNoMemory;
  return BuildNotchMask(s.spectrum16, AcceptanceThreshold(params[kAcceptance]), params[kLowFrequencyProtection],
                        params[kNotchRadius], smallMask, s.mask, s.threads);
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int32_t Analyse(BufferId image, const float* params, PatternAnalysis* out, const RunContext& context) {
  RemovalRun s;
  const Clock::time_point start = Clock::now();
  int32_t status = StartRun(image, s, context);
  if (status != 0) return status;
  out->transformSize = s.side;
  out->channels = s.channels;
  status = AnalysisPass(s, image, context);
  BufferId small = 0;
  if (status == 0) status = CreateBuffer("TempMask", kSpectrumSide, kSpectrumSide, 1, &small);
  out->analysisSeconds = SecondsSince(start);
  const Clock::time_point maskStart = Clock::now();
  if (status == 0) {
    FreeBuffer(s.amplitudes);
    s.amplitudes = 0;
    status = BuildRunMask(s, params, small);
  }
  out->maskSeconds = SecondsSince(maskStart);
  const Clock::time_point energyStart = Clock::now();
  for (int32_t c = 0; status == 0 && c < s.channels; ++c) {
    status = TransformChannel(s, image, c, false, context);
    if (status == 0) status = MeasureRemovedEnergy(s, &out->energy[c], &out->removedEnergy[c]);
  }
  out->energySeconds = SecondsSince(energyStart);
  if (status != 0) {
    FreeBuffer(small);
    s.Release();
    return status;
  }
  // The spectra and both masks go to the caller; the rest is released here.
  out->spectrum8 = s.spectrum8;
  out->spectrum16 = s.spectrum16;
  out->mask = small;
  out->largeMask = s.mask;
  s.spectrum8 = s.spectrum16 = s.mask = 0;
  s.Release();
  return 0;
}

}  // namespace

int32_t AnalyseForRemoval(BufferId image, LocalHandle filterParams, const RunContext& context,
                          RemovalRun* run) {
  RemovalRun& s = *run;
  int32_t status = StartRun(image, s, context);
  if (status != 0) return status;
  if (!FilterParamsData(filterParams)) {
    s.Release();
    return kStatusNoMemory;
  }
  SetFilterParamsId(filterParams, kSpectrumGray16Id, s.spectrum16);
  SetFilterParamsId(filterParams, kSpectrumGray8Id, s.spectrum8);
  status = AnalysisPass(s, image, context);
  if (status != 0) s.Release();
  return status;
}

int32_t BuildRemovalMask(RemovalRun& s, BufferId image, const float* params, const RunContext& context) {
  ScopedTimer timer(context.timings, &RemovalTimings::maskSeconds);
  FreeBuffer(s.amplitudes);
  FreeBuffer(s.spectrum8);
  s.amplitudes = s.spectrum8 = 0;
  // From here on every failure ends the run before the channel concerned is written: a run
  // that cannot filter says so rather than hand back an image it did not filter.
  int32_t status = BuildRunMask(s, params, 0);
  // A bound image is the caller's own memory, which a failed run must leave as it was; the
  // channels filtered before the last one wait in the stash. An image of the store's own is
  // dropped by its owner on failure and is written channel by channel.
  if (status == 0 && s.channels > 1 && BufferRecordOf(image).bound)
    status = CreateBuffer("filtered channels", uint32_t(s.width),
                          uint32_t(s.height) * uint32_t(s.channels - 1), s.deep ? 2 : 1, &s.stash);
  if (status != 0) s.Release();
  return status;
}

int32_t FilterChannels(RemovalRun& s, BufferId image, const RunContext& context) {
  for (int32_t c = 0; c < s.channels; ++c) {
    int32_t status = TransformChannel(s, image, c, false, context);
    if (status == 0) status = MaskAndInvert(s, c, context);
    if (status != 0) {
      s.Release();
      return status;
    }
    ScopedTimer timer(context.timings, &RemovalTimings::writeBackSeconds);
    WriteBackChannel(s, image, c);
  }
  s.Release();
  return 0;
}

int32_t RemovePatterns(BufferId image, LocalHandle filterParams, const RunContext& context) {
  ScopedTimer timer(context.timings, &RemovalTimings::totalSeconds);
  RemovalRun run;
  int32_t status = AnalyseForRemoval(image, filterParams, context, &run);
  if (status == 0) status = BuildRemovalMask(run, image, FilterParamsData(filterParams), context);
  if (status == 0) status = FilterChannels(run, image, context);
  return status;
}

int32_t AnalysePatterns(BufferId image, const float params[3], PatternAnalysis* out,
                        const RunContext& context) {
  if (!out) return kStatusBadParameter;
  *out = PatternAnalysis{};
  return Analyse(image, params, out, context);
}

int32_t ChooseAndRemovePatterns(BufferId image, float params[3], QuellixChoice* choice,
                                bool filter, const RunContext& context) {
  if (!choice || !params) return kStatusBadParameter;
  RemovalRun s;
  int32_t status = StartRun(image, s, context);
  if (status != 0) return status;
  status = AnalysisPass(s, image, context);
  // The share the defaults would remove, from the full transforms: the 512 x 512 spectrum
  // alone misjudges it often enough to flip the decision.
  const float defaults[3] = {60.0f, 6.0f, 8.0f};
  if (status == 0) status = BuildRunMask(s, defaults, 0);
  double energy = 0.0, removed = 0.0;
  for (int32_t c = 0; status == 0 && c < s.channels; ++c) {
    double e = 0.0, r = 0.0;
    status = TransformChannel(s, image, c, false, context);
    if (status == 0) status = MeasureRemovedEnergy(s, &e, &r);
    energy += e;
    removed += r;
  }
  QuellixChoice chosen;
  if (status == 0) ChooseFromSpectrum(s.spectrum16, energy > 0.0 ? removed / energy : 0.0, &chosen);
  if (status != 0 || !filter || chosen.mode == QUELLIX_MODE_LEAVE) {
    s.Release();
    if (status == 0) {
      *choice = chosen;
      params[kAcceptance] = chosen.acceptance;
      params[kNotchRadius] = chosen.notchRadius;
      params[kLowFrequencyProtection] = chosen.protection;
    }
    return status;
  }
  FreeBuffer(s.mask);
  s.mask = 0;
  const float values[3] = {chosen.acceptance, chosen.notchRadius, chosen.protection};
  status = BuildRemovalMask(s, image, values, context);
  if (status == 0) status = FilterChannels(s, image, context);
  if (status == 0) {
    *choice = chosen;
    for (int i = 0; i < 3; ++i) params[i] = values[i];
  }
  return status;
}
