#include "removal/auto_params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <numbers>

#include "removal/peak_detection.h"

namespace {

constexpr int32_t kSide = 512;
constexpr int32_t kCentre = kSide / 2;
constexpr float kNeutral = 16448.0f;    // what the enhancement gives a smooth neighbourhood
constexpr float kTo8Bit = 1.0f / 128.50197f;
constexpr float kDefaultDisc = 256.0f / 8.0f;
constexpr float kMinRadius = 4.0f;      // nearer the centre a peak is the picture's own mound

struct Found {
  int32_t x, y;
  float radius, height;
};

float Angle(int32_t x, int32_t y) {
  float a = float(std::atan2(double(kCentre - y), double(x - kCentre)) * 180.0 / std::numbers::pi);
  if (a < 0.0f) a += 180.0f;
  if (a >= 179.5f) a -= 180.0f;
  return a;
}

// Local maxima above `t`: at least every neighbour, more than the ones before in scan order.
int32_t FindPeaks(const uint16_t* s, uint16_t t, Found* out, int32_t room) {
  int32_t n = 0;
  for (int32_t y = 1; y < kSide - 1; ++y)
    for (int32_t x = 1; x < kSide - 1; ++x) {
      const uint16_t v = s[y * kSide + x];
      if (v <= t) continue;
      bool top = true;
      for (int32_t dy = -1; dy <= 1 && top; ++dy)
        for (int32_t dx = -1; dx <= 1 && top; ++dx) {
          if (!dx && !dy) continue;
          const uint16_t w = s[(y + dy) * kSide + x + dx];
          const bool before = dy < 0 || (dy == 0 && dx < 0);
          top = before ? v > w : v >= w;
        }
      if (!top) continue;
      // A square root is correctly rounded everywhere, so both systems find the same radii.
      const float r = std::sqrt(float((x - kCentre) * (x - kCentre) + (y - kCentre) * (y - kCentre)));
      if (r < kMinRadius || n == room) continue;
      out[n++] = Found{x, y, r, (float(v) - kNeutral) * kTo8Bit};
    }
  return n;
}

// "15/45/75 deg": the distinct angles of the peaks near radius r, at most four.
void ScreenAngles(const Found* p, int32_t n, float r, float strong, char* text, size_t room) {
  float angles[4];
  int32_t count = 0;
  for (int32_t i = 0; i < n && count < 4; ++i) {
    if (p[i].height < strong || std::fabs(p[i].radius - r) > 0.08f * r) continue;
    const float a = std::round(Angle(p[i].x, p[i].y));
    bool seen = false;
    for (int32_t k = 0; k < count; ++k) seen |= std::fabs(angles[k] - a) < 3.0f;
    if (!seen) angles[count++] = a;
  }
  std::sort(angles, angles + count);
  size_t used = 0;
  text[0] = '\0';
  for (int32_t k = 0; k < count && used < room; ++k)
    used += size_t(std::snprintf(text + used, room - used, "%s%.0f", k ? "/" : "", double(angles[k])));
}

}  // namespace

void ChooseFromSpectrum(BufferId spectrum16, double defaultShare, QuellixChoice* c) {
  static Found found[kSide * kSide / 4];
  const uint16_t* s = reinterpret_cast<const uint16_t*>(BufferRecordOf(spectrum16).data);
  const float t16 = AcceptanceThreshold(60.0f) * 128.50197f;
  const int32_t n = s ? FindPeaks(s, uint16_t(t16), found, int32_t(std::size(found))) : 0;
  std::sort(found, found + n, [](const Found& a, const Found& b) { return a.height > b.height; });

  *c = QuellixChoice{};
  c->defaultShare = defaultShare;
  c->acceptance = 60.0f;
  c->notchRadius = 6.0f;
  c->protection = 8.0f;
  float highest = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    if (found[i].radius < kDefaultDisc) continue;
    ++c->peakCount;
    highest = std::max(highest, found[i].height);
    const bool upper = found[i].y < kCentre || (found[i].y == kCentre && found[i].x > kCentre);
    if (upper && c->peaksStored < QUELLIX_MAX_PEAKS)
      c->peaks[c->peaksStored++] = QuellixPeak{found[i].x, found[i].y, float(kSide) / found[i].radius,
                                                Angle(found[i].x, found[i].y), found[i].height};
  }
  const double percent = defaultShare * 100.0;
  char text[QUELLIX_REASON_BYTES] = {};
  const float strong = kStrongPeakShare * highest;
  float low = float(kSide);  // radius of the lowest strong peak
  for (int32_t i = 0; i < n; ++i)
    if (found[i].radius >= kDefaultDisc && found[i].height >= strong) low = std::min(low, found[i].radius);
  if (c->peakCount >= kScreenMinPeaks && defaultShare >= kScreenMinShare &&
      float(kSide) / low <= kScreenMaxPeriod) {
    c->mode = QUELLIX_MODE_SCREEN;
    c->acceptance = kScreenAcceptance;
    // To the hundredth the dialog's slider holds, so that every front end runs the same value.
    c->protection = std::clamp(std::round(25600.0f / (kScreenDiscShare * low)) / 100.0f, 1.0f, 128.0f);
    char angles[64];
    ScreenAngles(found, n, low, strong, angles, sizeof angles);
    std::snprintf(text, sizeof text,
                  "screen, period %.1f px at %s deg, %d sharp peaks, the defaults would remove "
                  "%.1f %% of the energy: acceptance %.0f, protection %.1f",
                  double(float(kSide) / low), angles, c->peakCount, percent,
                  double(c->acceptance), double(c->protection));
  } else if (defaultShare < kLeaveMaxShare && (c->peakCount == 0 || c->peakCount >= kScreenMinPeaks)) {
    // A few isolated peaks are interference however little energy they carry; many with almost
    // none are the regularity of the picture itself (lines of text, a weave).
    c->mode = QUELLIX_MODE_LEAVE;
    c->acceptance = 0.0f;
    std::snprintf(text, sizeof text,
                  "no pattern worth removing, the defaults would remove only %.2f %% of the "
                  "energy: left alone", percent);
  } else {
    c->mode = QUELLIX_MODE_DEFAULTS;
    std::snprintf(text, sizeof text,
                  "no clear screen (%d sharp peaks, lowest strong period %.1f px, the defaults "
                  "remove %.1f %% of the energy): the defaults 60, 6, 8", c->peakCount,
                  double(c->peakCount ? float(kSide) / low : 0.0f), percent);
  }
  // The strongest peak the chosen disc keeps: named, never acted on.
  const float disc = 256.0f / (c->protection >= 127.9f ? 127.9f : c->protection);
  size_t used = std::strlen(text);
  for (int32_t i = 0; i < n && c->mode != QUELLIX_MODE_LEAVE; ++i) {
    if (found[i].radius >= disc) continue;
    c->suggestedPeriod = float(kSide) / found[i].radius;
    c->suggestedProtection = std::min(128.0f, 256.0f / (0.8f * found[i].radius));
    std::snprintf(text + used, sizeof text - used,
                  "; a peak of period %.1f px lies inside the protected disc (protection %.1f "
                  "would reach it)", double(c->suggestedPeriod), double(c->suggestedProtection));
    break;
  }
  std::memcpy(c->reason, text, sizeof text);
}
