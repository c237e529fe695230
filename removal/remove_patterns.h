// The pattern removal run over one image buffer, as its steps: the analysis pass, the notch
// mask and the filtering pass. RemovePatterns runs them one after the other; a caller with a
// step of its own between them (the dialog) calls them itself.
#pragma once
#include <cstdint>

#include "buffers/buffer_store.h"
#include "platform/run_context.h"
#include "removal/removal_run.h"
#include "run/params.h"

// The analysis pass over the buffer `image` (1, 2, 3 or 6 bytes per pixel): every channel
// transformed, its amplitudes summed into one 512 x 512 log spectrum ("PSPECgray16", enhanced,
// and its plain copy "PSPECgray8", whose ids go into `filterParams`). 0, or on failure with
// nothing left allocated: -128 when the image is over the side limit (no buffer
// made, nothing shown: the entry points refuse such an image first, in their words) or the run
// is stopped; -108 when memory is short.
int32_t AnalyseForRemoval(BufferId image, LocalHandle filterParams, const RunContext& context,
                          RemovalRun* run);

// "BigMASKgray8" for the values in elements 0..2 of `params`, after the analysis pass; the
// plain spectrum and the amplitude sums are released first. 0, or -108 with the run released.
int32_t BuildRemovalMask(RemovalRun& run, BufferId image, const float* params,
                         const RunContext& context);

// The filtering pass: every channel transformed, masked, transformed back and written into
// `image`. The run is released either way. 0; -128 when the run is stopped, -108 when memory
// is short. On failure a bound image (the caller's own pixels) is left as it was; an image of
// the store's own with three channels may hold filtered channels: its owner does not hand it
// back then.
int32_t FilterChannels(RemovalRun& run, BufferId image, const RunContext& context);

// The three steps with the values in `filterParams` elements 0..2. The statuses are theirs;
// on failure before the filtering pass the image is left as it was.
int32_t RemovePatterns(BufferId image, LocalHandle filterParams, const RunContext& context);

// What an analysis without filtering found. The four buffers are the caller's to free.
struct PatternAnalysis {
  BufferId spectrum8;    // "PSPECgray8": the plain log spectrum the dialog shows
  BufferId spectrum16;   // "PSPECgray16": the enhanced spectrum the mask is built from
  BufferId mask;         // "TempMask": the 512 x 512 notch mask
  BufferId largeMask;    // "BigMASKgray8": its N x N enlargement, as a run multiplies it in
  int32_t transformSize;
  int32_t channels;
  double energy[3];         // each channel's spectral energy, the zero frequency left out
  double removedEnergy[3];  // the part of it the mask removes
  double analysisSeconds, maskSeconds, energySeconds;
};

// The analysis pass and the notch mask of a run with the values of `params` (acceptance, notch
// radius, protection), without filtering: then every channel is transformed as the filtering
// pass does, to measure what the mask would take. The image is not written. The run's
// statuses: -128 over the size limit (nothing shown), -108 when memory is short; on failure
// nothing is left allocated.
int32_t AnalysePatterns(BufferId image, const float params[3], PatternAnalysis* out,
                        const RunContext& context);

struct QuellixChoice;

// Values chosen from the picture (quellix/quellix_auto.h) with one analysis pass: the defaults'
// mask is measured on every channel's full transform, the choice made from the spectrum's peaks
// and that share; then, when `filter`, the image is filtered with the chosen values (a picture
// to be left alone is not written). The values chosen go into `params` (acceptance, notch
// radius, protection). The run's statuses; on failure `choice` and the image are as they were.
int32_t ChooseAndRemovePatterns(BufferId image, float params[3], QuellixChoice* choice,
                                bool filter, const RunContext& context);
