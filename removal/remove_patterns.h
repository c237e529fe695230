// The pattern removal run over one image buffer.
#pragma once
#include <cstdint>

#include "buffers/buffer_store.h"
#include "host/params.h"

// Filters the buffer `image` (1, 2, 3 or 6 bytes per pixel) with the values in `filterParams`
// elements 0..2; shows the dialog unless `noDialog`. When the dialog is accepted the chosen
// values go into `record`'s three entries and the last-accepted fields of the preferences.
// 0 when the image is filtered. -128 when it is larger than 7500 pixels on a side, the dialog
// is cancelled or the host asks to abort a transform; -108 when any step lacks memory. On any
// failure a bound image (the caller's own pixels) is left as it was; so is every image when the
// failure comes before the filtering pass. An image of the store's own with three channels may
// hold filtered channels after a failure in that pass: its owner does not hand it back then.
int32_t RemovePatterns(BufferId image, LocalHandle filterParams, ParamRecord* record,
                       bool noDialog);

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
// radius, protection), without the dialog and without filtering: then every channel is
// transformed as the filtering pass does, to measure what the mask would take. The image is
// not written. The run's statuses: -128 over the size limit (after the message), -108 when
// memory is short; on failure nothing is left allocated.
int32_t AnalysePatterns(BufferId image, const float params[3], PatternAnalysis* out);
