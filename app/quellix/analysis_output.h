// What a run removes, from the command line: the module's analysis export on the region a run
// filters, and the spectrum view, notch mask and report written from it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "document.h"
#include "filter_host.h"
#include "host_image.h"
#include "quellix/quellix_analysis.h"
#include "region_values.h"

namespace quellix {

struct AnalysisPictures {
  QuellixAnalysis figures{};
  int viewWidth = 512;
  std::vector<uint8_t> spectrum, mask, view;  // 512 x 512, 512 x 512, viewWidth^2 x 3
  HostRect32 region{0, 0, 0, 0};
};

// Analyses `region` of `doc` with the three values of `values` (acceptance, notch radius,
// protection) through the module's QuellixAnalyse. Returns the module's status (0 done), or
// 1 with `error` set when the module has no such export or the document is one the module
// passes through unchanged (floating point, CMYK).
int32_t AnalyseRegion(void* module, const HostImage& doc, const HostRect32& region, const Descriptor& values,
                      int viewWidth, AnalysisPictures& out, std::string& error);

// An 8-bit gray (channels 1) or RGB (3) picture written through the document layer.
FileError SavePicture(const std::string& path, int width, int height, int channels, const std::vector<uint8_t>& pixels,
                      std::string& error);

// The pattern the module's choice found on the input, in a restorer's terms, and how much of
// it the run left.
struct PatternFigures {
  bool found = false;     // the choice could be made
  QuellixChoice choice{};
  double dpi = 0;         // of the scan, for lpi; 0 unknown
  // Energy at the peaks in the output over that in the input; negative when not measured.
  double residual = -1;
};

// The kind of pattern the choice names: "screen", "stripes" (sharp peaks that make no screen)
// or "none".
const char* PatternKind(const QuellixChoice& c);

// Residual pattern energy: on the luminance of a centred square of `region` (side up to 512,
// mean removed, Hann window), the energy at the choice's peaks (5 x 5 spectrum pixels around
// each, of the module's 512 x 512 spectrum) in `after` over that in `before`; both images are
// laid out as `before`. Negative when there are no peaks or no energy there.
double ResidualPatternShare(const HostImage& before, const std::vector<uint8_t>& after, const HostRect32& region,
                            const QuellixChoice& c);

// Share, 0 to 1, of the 512 x 512 spectrum the mask takes away, each frequency counted by its
// mask value (255 whole, a notch's soft edge in part): a count of the pixels above 0 would
// make every soft notch's tail look removed.
double MarkedShare(const AnalysisPictures& p);

struct PhaseTimes {
  double read = 0, run = 0, write = 0;
};

// The report: the run's values and sizes, N, T, marked pixels, notches, each channel's removed
// energy share and the time of each phase, as JSON text.
// With `pattern`, also the pattern found (kind, peaks' periods, angles, lpi), the residual
// pattern energy, and the marked share with its warning.
std::string AnalysisReport(const std::string& input, const AnalysisPictures& a, const PhaseTimes& t,
                           const PatternFigures* pattern = nullptr);

// The one-line warning when over a tenth of the spectrum is marked (MarkedShare); empty otherwise.
std::string MarkedWarning(const AnalysisPictures& p);

// Where the per-input file of an output goes: `target` itself for one input; with several,
// `target` is a folder and the file is named after the input with `extension`.
std::string OutputFor(const std::string& target, bool batch, const std::string& input, const char* extension);

}  // namespace quellix
