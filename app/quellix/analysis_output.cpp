/*
 * Collects the module's spectrum analysis of a region, measures how much of a pattern a run left
 * behind, and puts the figures into a JSON report. AnalyseRegion fills one AnalysisPictures, which
 * the marked-share functions and AnalysisReport read afterwards, so it has to succeed first.
 * ResidualPatternShare works without the module, from the pixels before and after a run and the
 * peaks of a QuellixChoice. Its -1 for "not measurable" matches the report's rule of writing null
 * for a negative residual.
 */
#include "analysis_output.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "module_library.h"
#include "param_text.h"

namespace fs = std::filesystem;

namespace quellix {

namespace {

// The first character lands in the top byte, so "long" becomes 0x6C6F6E67. The uint8_t casts keep
// a negative char from spreading its sign into the higher bytes.
constexpr uint32_t Key(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

// The entry's type decides which field holds the value; the first entry with the key wins, and
// `fallback` stands in when there is none.
double ValueOf(const Descriptor& d, uint32_t key, double fallback) {
  for (const DescValue& v : d)
    if (v.key == key) return v.type == Key("long") ? double(v.integer) : v.real;
  return fallback;
}

// Luminance of one host pixel; the scale cancels out of every ratio taken of it.
double Luminance(const HostImage& img, const std::vector<uint8_t>& pixels, int x, int y) {
  // Counted in samples, not bytes, which is why the 16-bit branch doubles it. Samples of 4 bytes
  // are not handled here; ResidualPatternShare turns such images away before calling.
  const size_t at = (size_t(y) * size_t(img.width) + size_t(x)) * size_t(img.planes);
  auto sample = [&](int c) -> double {
    if (img.bytes == 2) {
      uint16_t v;
      std::memcpy(&v, &pixels[(at + size_t(c)) * 2], 2);
      return v;
    }
    return pixels[at + size_t(c)];
  };
  if (img.colours >= 3) return 0.299 * sample(0) + 0.587 * sample(1) + 0.114 * sample(2);
  return sample(0);
}

}  // namespace

// Screen mode is tested first, so it is reported as "screen" even with no stored peaks; any other
// mode needs at least one peak to count as stripes.
const char* PatternKind(const QuellixChoice& c) {
  if (c.mode == QUELLIX_MODE_SCREEN) return "screen";
  if (c.mode == QUELLIX_MODE_LEAVE || c.peaksStored == 0) return "none";
  return "stripes";
}

// The mean mask value on a scale of 0 to 1, so partly marked pixels count in part: 20 pixels of
// 255 among 100 give 0.2. An empty mask gives 0 instead of a division by zero.
double MarkedShare(const AnalysisPictures& p) {
  if (p.mask.empty()) return 0;
  uint64_t sum = 0;
  for (const uint8_t v : p.mask) sum += v;
  return double(sum) / (255.0 * double(p.mask.size()));
}

std::string MarkedWarning(const AnalysisPictures& p) {
  const double share = MarkedShare(p);
  // A share of exactly 0.1 still passes without a warning; 0.25 is reported as "25 %".
  if (share <= 0.1) return {};
  char text[200];
  std::snprintf(text, sizeof text,
                "%.0f %% of the spectrum is marked: the run acts as a low-pass; try a lower acceptance or a "
                "larger protection",
                share * 100);
  return text;
}

// Compares the energy at the pattern's frequencies after and before the run: 1 means unchanged,
// near 0 means the pattern is gone. Returns -1 when there are no peaks, the samples are floating
// point, the buffers differ in size, the region is too small or there was no energy to begin with.
double ResidualPatternShare(const HostImage& before, const std::vector<uint8_t>& after, const HostRect32& region,
                            const QuellixChoice& c) {
  if (c.peaksStored <= 0 || before.bytes > 2 || after.size() != before.pixels.size()) return -1;
  const int w = region.right - region.left, h = region.bottom - region.top;
  const int side = std::min({w, h, QUELLIX_SPECTRUM_SIDE});
  if (side < 8) return -1;
  // The square window sits in the middle of the region: with a width of 300 and a side of 200, x0
  // is left + 50.
  const int x0 = region.left + (w - side) / 2, y0 = region.top + (h - side) / 2;
  std::vector<double> hann(static_cast<size_t>(side));
  // A Hann window fades the luminance towards the edges, so that the cut at the border does not
  // spread energy from other frequencies into the measured ones. The half-sample offset makes it
  // symmetric.
  for (int i = 0; i < side; ++i) hann[size_t(i)] = 0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / side);
  // The window's frequencies, cycles per pixel, as the spectrum's pixels name them (y downwards = rows).
  std::vector<std::pair<double, double>> freqs;
  // Each peak contributes a 5 x 5 block of 25 frequencies, which catches energy lying just beside
  // the stored position. Zero frequency is at the centre of the spectrum, so half its side is
  // subtracted first; dividing by the side gives cycles per pixel, which hold for a window of any
  // size.
  for (int k = 0; k < c.peaksStored && k < QUELLIX_MAX_PEAKS; ++k)
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx)
        freqs.emplace_back(double(c.peaks[k].x - QUELLIX_SPECTRUM_SIDE / 2 + dx) / QUELLIX_SPECTRUM_SIDE,
                           double(c.peaks[k].y - QUELLIX_SPECTRUM_SIDE / 2 + dy) / QUELLIX_SPECTRUM_SIDE);
  auto energy = [&](const std::vector<uint8_t>& pixels) {
    std::vector<double> lum(size_t(side) * size_t(side));
    double mean = 0;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) mean += lum[size_t(y) * size_t(side) + size_t(x)] = Luminance(before, pixels, x0 + x, y0 + y);
    // The mean is removed before windowing, otherwise the overall brightness would leak into low
    // frequencies and hide the pattern.
    mean /= double(lum.size());
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        double& v = lum[size_t(y) * size_t(side) + size_t(x)];
        v = (v - mean) * hann[size_t(x)] * hann[size_t(y)];
      }
    // Separable: each distinct horizontal frequency over the rows, then the vertical one.
    double total = 0;
    std::vector<std::complex<double>> rows(static_cast<size_t>(side));
    for (const auto& [fx, fy] : freqs) {
      for (int y = 0; y < side; ++y) {
        std::complex<double> s = 0;
        // Multiplying by a fixed rotation for each pixel replaces a sine and cosine call per
        // sample; `e` restarts at 1 on each row, so rounding errors do not build up from row to
        // row.
        const std::complex<double> step = std::polar(1.0, -2 * M_PI * fx);
        std::complex<double> e = 1;
        const double* row = &lum[size_t(y) * size_t(side)];
        for (int x = 0; x < side; ++x, e *= step) s += row[x] * e;
        rows[size_t(y)] = s;
      }
      std::complex<double> s = 0;
      for (int y = 0; y < side; ++y) s += rows[size_t(y)] * std::polar(1.0, -2 * M_PI * fy * y);
      // std::norm is the squared magnitude, so this sums energy and ignores phase, and the
      // window's position as origin does not matter.
      total += std::norm(s);
    }
    return total;
  };
  const double in = energy(before.pixels);
  // A flat window can have no energy to divide by; the negated test also catches NaN.
  if (!(in > 0)) return -1;
  return energy(after) / in;
}

int32_t AnalyseRegion(void* module, const HostImage& doc, const HostRect32& region, const Descriptor& values,
                      int viewWidth, AnalysisPictures& out, std::string& error) {
  return CallOnRegion<QuellixAnalyseProc>(
      module, "QuellixAnalyse", "the module has no analysis export (QuellixAnalyse)", doc, region, error,
      [&](QuellixAnalyseProc analyse, TLAPI_Instance& instance, TLAPI_Image& image) {
        // Values missing from the descriptor fall back to acceptance 60, notch radius 6 and
        // protection 8.
        const std::string text = CallerParamText(int(ValueOf(values, Key("epsT"), 60)),
                                                 ValueOf(values, Key("NoRd"), 6), ValueOf(values, Key("LFct"), 8));
        std::memcpy(instance.paramText, text.c_str(), text.size() + 1);

        // Reset inside the callback, so `out` keeps its old contents when CallOnRegion fails
        // before reaching the module.
        out = AnalysisPictures{};
        out.region = region;
        out.viewWidth = viewWidth;
        out.spectrum.assign(size_t(QUELLIX_SPECTRUM_SIDE) * QUELLIX_SPECTRUM_SIDE, 0);
        out.mask.assign(out.spectrum.size(), 0);
        out.view.assign(size_t(viewWidth) * size_t(viewWidth) * 3, 0);
        QuellixAnalysis& a = out.figures;
        // The module writes straight into the vectors of `out` through these pointers, so the
        // vectors get their full size beforehand and must not be resized until the call returns.
        a.spectrum = out.spectrum.data();
        a.mask = out.mask.data();
        a.view = out.view.data();
        a.viewWidth = viewWidth;
        a.highlightMode = -1;  // the dialog's colour
        const int32_t status = analyse(&instance, &image, &a);
        // Cleared on success and failure alike, because a copy of `out` would otherwise carry
        // pointers into another object's vectors.
        a.spectrum = a.mask = a.view = nullptr;
        if (status != 0) error = "the module's analysis failed with status " + std::to_string(status);
        return status;
      });
}

FileError SavePicture(const std::string& path, int width, int height, int channels, const std::vector<uint8_t>& pixels,
                      std::string& error) {
  Document d;
  d.width = width;
  d.height = height;
  d.planes = d.colours = channels;
  d.bytes = 1;
  d.model = channels == 1 ? ColourModel::Gray : ColourModel::RGB;
  // The planes are saved in the order they are stored: 0 for grey, 0, 1, 2 for three channels.
  for (int c = 0; c < channels; ++c) d.order.push_back(c);
  std::vector<std::string> warnings;
  return SaveDocument(path, d, pixels, warnings, error);
}

// The ordered JSON type keeps the keys in the order they are assigned here. A null `pattern`
// leaves out the marked share, warning and pattern keys altogether, while one with `found` false
// writes "pattern" as null.
std::string AnalysisReport(const std::string& input, const AnalysisPictures& p, const PhaseTimes& t,
                           const PatternFigures* pattern) {
  const QuellixAnalysis& a = p.figures;
  nlohmann::ordered_json j;
  j["input"] = input;
  j["region"] = {{"left", p.region.left}, {"top", p.region.top}, {"width", p.region.right - p.region.left},
                 {"height", p.region.bottom - p.region.top}};
  j["parameters"] = {{"acceptance", a.acceptance}, {"notch_radius", a.notchRadius}, {"protection", a.protection}};
  j["transform_size"] = a.transformSize;
  j["threshold"] = a.threshold;
  j["threshold16"] = a.threshold16;
  j["protection_radius"] = a.protectionRadius;
  j["channels"] = a.channels;
  j["marked_pixels"] = a.markedPixels;
  j["notches"] = a.notches;
  nlohmann::ordered_json shares = nlohmann::ordered_json::array();
  for (int c = 0; c < a.channels && c < 3; ++c) shares.push_back(a.removedEnergy[c]);
  j["removed_energy_share"] = shares;
  if (pattern) {
    j["marked_share"] = MarkedShare(p);
    const std::string warning = MarkedWarning(p);
    // A default-constructed JSON value is null, so the key is present even without a warning; the
    // same idiom marks unknown figures below.
    j["warning"] = warning.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(warning);
    nlohmann::ordered_json pat;
    if (!pattern->found) {
      pat = nullptr;
    } else {
      const QuellixChoice& c = pattern->choice;
      const std::string kind = PatternKind(c);
      pat["kind"] = kind;
      pat["dpi"] = pattern->dpi > 0 ? nlohmann::ordered_json(pattern->dpi) : nlohmann::ordered_json();
      nlohmann::ordered_json peaks = nlohmann::ordered_json::array();
      if (kind != "none")
        for (int k = 0; k < c.peaksStored && k < QUELLIX_MAX_PEAKS; ++k) {
          const QuellixPeak& q = c.peaks[k];
          nlohmann::ordered_json e;
          e["period_px"] = q.period;
          e["angle_deg"] = q.angle;
          // Lines per inch follow from pixels per inch over pixels per line: 300 dpi and a period
          // of 4 give 75. Unknown resolution or a zero period gives null.
          e["lpi"] = pattern->dpi > 0 && q.period > 0 ? nlohmann::ordered_json(pattern->dpi / q.period)
                                                      : nlohmann::ordered_json();
          e["height"] = q.height;
          peaks.push_back(e);
        }
      pat["peaks"] = peaks;
      pat["sentence"] = c.reason;
      pat["residual_energy_share"] =
          kind != "none" && pattern->residual >= 0 ? nlohmann::ordered_json(pattern->residual) : nlohmann::ordered_json();
    }
    j["pattern"] = pat;
  }
  j["seconds"] = {{"read", t.read},
                  {"run", t.run},
                  {"analysis", a.analysisSeconds},
                  {"mask", a.maskSeconds},
                  {"energy", a.energySeconds},
                  {"write", t.write}};
  return j.dump(2) + "\n";
}

std::string OutputFor(const std::string& target, bool batch, const std::string& input, const char* extension) {
  if (!batch) return target;
  // In a batch `target` is a directory and the name comes from the input: target "out", input
  // "scans/page.png" and extension ".json" give "out/page.json". Only the last extension is
  // dropped, so "a.b.png" keeps "a.b".
  return (fs::path(target) / (fs::path(input).stem().string() + extension)).string();
}

}  // namespace quellix
