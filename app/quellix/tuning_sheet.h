// A tuning sheet: one row per value of one parameter, each with a 100 % crop of the most
// patterned region before and after the run and the spectrum view with its marks.
#pragma once
#include <string>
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
};

struct TuningSheetResult {
  int cropLeft = 0, cropTop = 0, cropSide = 0;  // the crop, in document pixels
  int width = 0, height = 0;                    // of the sheet
  int16_t status = 0;                           // the module's status when a run failed
  bool unsupported = false;                     // the document is of a kind the sheet cannot show
};

// The crop is where the runs removed the most: the window of the document with the largest
// sum over every row of the squared differences between the image before and after the run,
// which is the image's energy at the marked frequencies. Layout: a title band, then per row a
// label band and the three pictures side by side (before, after, spectrum), with margins.
// false with `error` (and result.status when the module failed).
bool MakeTuningSheet(const TuningSheetRequest& req, TuningSheetResult& result, std::string& error);

// The sheet's size for `rows` rows of crops of side `crop`.
void TuningSheetSize(size_t rows, int crop, int& width, int& height);

// The crop of side `side` (at most the document's sides) of largest energy; the first one in
// reading order among equals.
void MostPatternedWindow(const std::vector<double>& energy, int width, int height, int side, int& left, int& top);

}  // namespace quellix
