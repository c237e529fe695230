// Values chosen from the picture: the sharp peaks of the enhanced spectrum and the share of the
// energy the defaults' mask removes decide between a screen, the defaults and leaving it alone.
#pragma once
#include <cstdint>

#include "buffers/buffer_store.h"
#include "quellix/quellix_auto.h"

// The decision's limits.
constexpr int32_t kScreenMinPeaks = 10;        // sharp peaks outside the default disc
constexpr double kScreenMinShare = 0.04;       // of the energy the defaults remove
constexpr float kScreenMaxPeriod = 11.0f;      // pixels; a longer lowest period may be a texture
constexpr double kLeaveMaxShare = 0.006;
constexpr float kScreenAcceptance = 90.0f;
constexpr float kScreenDiscShare = 0.7f;       // disc radius over the lowest strong peak's radius
constexpr float kStrongPeakShare = 0.6f;       // of the highest peak's height

// Fills `choice` from the enhanced 512 x 512 16-bit spectrum and the defaults' removed share.
// Always succeeds; the peaks are local maxima above the defaults' threshold.
void ChooseFromSpectrum(BufferId spectrum16, double defaultShare, QuellixChoice* choice);
