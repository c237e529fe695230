#include "tuning_sheet.h"

#include <algorithm>
#include <cstring>

#include "picture_text.h"

namespace quellix {

namespace {

constexpr int kMargin = 16;
constexpr int kGap = 12;
constexpr int kTitleBand = 36;
constexpr int kLabelBand = 28;
constexpr int kColumnBand = 22;
constexpr int kTitleSize = 18;
constexpr int kLabelSize = 15;

// A host sample as an 8-bit display level.
uint8_t Display(const Document& d, const std::vector<uint8_t>& px, size_t sample) {
  if (d.bytes == 1) return px[sample];
  uint16_t v;
  std::memcpy(&v, &px[sample * 2], 2);
  return uint8_t(std::min<uint32_t>(255, (uint32_t(v) * 255u + 16384u) / 32768u));
}

// The crop of `px` at (left, top) into the RGB sheet at (x, y).
void PutCrop(const Document& d, const std::vector<uint8_t>& px, int left, int top, int side, uint8_t* sheet,
             int sheetWidth, int x, int y) {
  for (int r = 0; r < side; ++r)
    for (int c = 0; c < side; ++c) {
      const size_t pixel = size_t(top + r) * size_t(d.width) + size_t(left + c);
      uint8_t* out = sheet + (size_t(y + r) * size_t(sheetWidth) + size_t(x + c)) * 3;
      for (int k = 0; k < 3; ++k)
        out[k] = Display(d, px, pixel * size_t(d.planes) + size_t(d.colours == 3 ? k : 0));
    }
}

}  // namespace

void TuningSheetSize(size_t rows, int crop, int& width, int& height) {
  width = 2 * kMargin + 3 * crop + 2 * kGap;
  height = kMargin + kTitleBand + kColumnBand + int(rows) * (kLabelBand + crop + kGap) + kMargin;
}

void MostPatternedWindow(const std::vector<double>& energy, int width, int height, int side, int& left, int& top) {
  // Summed-area table with a zero row and column in front.
  const size_t w1 = size_t(width) + 1;
  std::vector<double> sat(w1 * (size_t(height) + 1), 0.0);
  for (int y = 0; y < height; ++y) {
    double row = 0;
    for (int x = 0; x < width; ++x) {
      row += energy[size_t(y) * size_t(width) + size_t(x)];
      sat[size_t(y + 1) * w1 + size_t(x + 1)] = sat[size_t(y) * w1 + size_t(x + 1)] + row;
    }
  }
  double best = -1;
  left = top = 0;
  for (int y = 0; y + side <= height; ++y)
    for (int x = 0; x + side <= width; ++x) {
      const double s = sat[size_t(y + side) * w1 + size_t(x + side)] - sat[size_t(y) * w1 + size_t(x + side)] -
                       sat[size_t(y + side) * w1 + size_t(x)] + sat[size_t(y) * w1 + size_t(x)];
      if (s > best) {
        best = s;
        left = x;
        top = y;
      }
    }
}

bool MakeTuningSheet(const TuningSheetRequest& req, TuningSheetResult& result, std::string& error) {
  const Document& doc = *req.doc;
  if (doc.bytes == 4 || (doc.model != ColourModel::Gray && doc.model != ColourModel::RGB)) {
    error = "a tuning sheet is made of gray and RGB images of 8 or 16 bits; the module passes this one through";
    result.unsupported = true;
    return false;
  }
  const int side = std::min({req.crop, doc.width, doc.height});
  const HostRect32 whole{0, 0, doc.height, doc.width};

  std::vector<std::vector<uint8_t>> after;
  std::vector<AnalysisPictures> analyses(req.rows.size());
  std::vector<double> energy(size_t(doc.width) * size_t(doc.height), 0.0);
  for (size_t i = 0; i < req.rows.size(); ++i) {
    if (req.starting) req.starting(i);
    RunRequest run;
    run.image = &doc;
    run.filterRect = whole;
    run.recorded = req.rows[i].values;
    RunResult r = RunFilter(req.entry, run);
    if (r.status != 0) {
      result.status = r.status;
      error = req.rows[i].label + ": the module ended the run with " + std::to_string(r.status);
      return false;
    }
    const int32_t status = AnalyseRegion(req.module, doc, whole, req.rows[i].values, side, analyses[i], error);
    if (status != 0) {
      result.status = int16_t(status == 1 ? 0 : status);
      error = req.rows[i].label + ": " + error;
      return false;
    }
    for (size_t p = 0; p < energy.size(); ++p)
      for (int c = 0; c < doc.colours; ++c) {
        const size_t s = p * size_t(doc.planes) + size_t(c);
        double d;
        if (doc.bytes == 1) {
          d = double(doc.pixels[s]) - double(r.pixels[s]);
        } else {
          uint16_t a, b;
          std::memcpy(&a, &doc.pixels[s * 2], 2);
          std::memcpy(&b, &r.pixels[s * 2], 2);
          d = (double(a) - double(b)) / 128.50197;  // on the 8-bit scale, as for 8-bit images
        }
        energy[p] += d * d;
      }
    after.push_back(std::move(r.pixels));
  }

  int left = 0, top = 0;
  MostPatternedWindow(energy, doc.width, doc.height, side, left, top);
  result.cropLeft = left;
  result.cropTop = top;
  result.cropSide = side;

  int width = 0, height = 0;
  TuningSheetSize(req.rows.size(), side, width, height);
  result.width = width;
  result.height = height;
  const float ink[3] = {0.1f, 0.1f, 0.1f};
  std::vector<uint8_t> bytes(size_t(width) * size_t(height) * 3, 255);
  uint8_t* const pixels = bytes.data();
  const int columns[3] = {kMargin, kMargin + side + kGap, kMargin + 2 * (side + kGap)};
  for (size_t i = 0; i < req.rows.size(); ++i) {
    const int y = kMargin + kTitleBand + kColumnBand + int(i) * (kLabelBand + side + kGap) + kLabelBand;
    PutCrop(doc, doc.pixels, left, top, side, pixels, width, columns[0], y);
    PutCrop(doc, after[i], left, top, side, pixels, width, columns[1], y);
    const std::vector<uint8_t>& view = analyses[i].view;
    for (int r = 0; r < side; ++r)
      std::memcpy(pixels + (size_t(y + r) * size_t(width) + size_t(columns[2])) * 3,
                  view.data() + size_t(r) * size_t(side) * 3, size_t(side) * 3);
  }

  auto text = [&](int x, int y, const std::string& s, int size) {
    return DrawText(pixels, width, height, x, y, s, size, req.fontFile, ink, error);
  };
  bool drawn = text(kMargin, kMargin + kTitleSize, req.title, kTitleSize) &&
               text(columns[0], kMargin + kTitleBand + kLabelSize, "before", kLabelSize) &&
               text(columns[1], kMargin + kTitleBand + kLabelSize, "after", kLabelSize) &&
               text(columns[2], kMargin + kTitleBand + kLabelSize, "spectrum, removed tinted", kLabelSize);
  for (size_t i = 0; drawn && i < req.rows.size(); ++i) {
    const QuellixAnalysis& a = analyses[i].figures;
    const int y = kMargin + kTitleBand + kColumnBand + int(i) * (kLabelBand + side + kGap) + kLabelSize + 4;
    double share = 0;
    for (int c = 0; c < a.channels; ++c) share += a.removedEnergy[c] / a.channels;
    char figures[160];
    std::snprintf(figures, sizeof figures, "    %lld pixels marked in %d notches, %.1f %% of the energy removed",
                  static_cast<long long>(a.markedPixels), a.notches, 100.0 * share);
    drawn = text(kMargin, y, req.rows[i].label + figures, kLabelSize);
  }
  if (!drawn) return false;

  return SavePicture(req.output, width, height, 3, bytes, error) == FileError::None;
}

}  // namespace quellix
