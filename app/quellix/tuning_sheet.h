// A tuning sheet: one row per value of one parameter, each with a 100 % crop of the most
// patterned region before and after the run and the spectrum view with its marks.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "analysis_output.h"
#include "document.h"
#include "filter_host.h"

namespace quellix {

struct TuningRow {
  Descriptor values;  // every parameter of the run
  std::string label;  // "acceptance 60"
};

struct TuningSheetRequest {
  PluginMainProc entry = nullptr;
  void* module = nullptr;
  const Document* doc = nullptr;
  std::string title;  // the first line of the sheet
  std::vector<TuningRow> rows;
  int crop = 256;     // side of the crops and of the spectrum views
  std::string fontFile;
  std::string output;
  std::function<void(size_t row)> starting;  // told before each row's run

  // A grid when columns > 0: rows holds the cells in reading order, each labelled, and the sheet
  // shows the before crop once and then each cell's after crop.
  int columns = 0;
  bool cropGiven = false;  // the crop's top-left is cropLeft, cropTop (checked by the caller)
  int cropLeft = 0, cropTop = 0;
  // Grid only: the run whose removed energy and filtered detail pick the crop when none is given.
  Descriptor reference;
  // Grid only: the pattern's frequencies (cycles per pixel along x and y) at which each cell's
  // residual is measured, and the cell to mark as the automatic choice (-1: none).
  std::vector<std::pair<double, double>> peaks;
  int autoCell = -1;
  bool autoExact = false;  // the cell holds the chosen values, not only the nearest
};

struct TuningSheetResult {
  int cropLeft = 0, cropTop = 0, cropSide = 0;  // the crop, in document pixels
  int width = 0, height = 0;                    // of the sheet
  int16_t status = 0;                           // the module's status when a run failed
  bool unsupported = false;                     // the document is of a kind the sheet cannot show
  std::vector<double> residual;                 // grid: per cell, the share left at the peaks (NaN: none in the crop)
};

// The crop is where the runs removed the most: the window of the document with the largest
// sum over every row of the squared differences between the image before and after the run,
// which is the image's energy at the marked frequencies. Layout: a title band, then per row a
// label band and the three pictures side by side (before, after, spectrum), with margins.
// false with `error` (and result.status when the module failed).
bool MakeTuningSheet(const TuningSheetRequest& req, TuningSheetResult& result, std::string& error);

// A grid's crop, when none is given, is the window of largest (energy the reference run removed)
// x (local variance of its result): the most patterned one that is not flat. A cell's residual is
// the windowed crop's energy at the peaks after its run over that before it, summed over channels.
void GridSheetSize(size_t rows, int columns, int crop, int& width, int& height);
void DetailedPatternedWindow(const std::vector<double>& energy, const std::vector<double>& filtered, int width,
                             int height, int side, int& left, int& top);

// The sheet's size for `rows` rows of crops of side `crop`.
void TuningSheetSize(size_t rows, int crop, int& width, int& height);

// The crop of side `side` (at most the document's sides) of largest energy; the first one in
// reading order among equals.
void MostPatternedWindow(const std::vector<double>& energy, int width, int height, int side, int& left, int& top);

}  // namespace quellix
