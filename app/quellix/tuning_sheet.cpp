/*
 * Filters the whole picture once per row of values and lays the same square crop of the results
 * out as one RGB sheet. MakeTuningSheet builds rows of before, after and spectrum, or hands over
 * to MakeGridSheet when the request has columns. Unless the crop is given, it is placed by what
 * the filter removed, summed over all rows or taken from a grid's extra reference run. The size
 * functions and the drawing code add up the same layout constants and must be changed together.
 * Saving comes last, so a failed run or text leaves no new sheet.
 */
#include "tuning_sheet.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>

#include "picture_text.h"

namespace quellix {

namespace {

constexpr int kMargin = 16;
// The frame of a marked grid cell reaches 4 pixels out from the picture, so the gap and the margin
// must both stay wider than that.
constexpr int kGap = 12;
constexpr int kTitleBand = 36;
constexpr int kLabelBand = 28;
constexpr int kColumnBand = 22;
constexpr int kTitleSize = 18;
constexpr int kLabelSize = 15;
// Texts are placed 18 and 36 pixels down this band, and a marked cell's frame begins at 40, so a
// larger kCellSize needs a taller band.
constexpr int kCellBand = 44;  // two lines of a grid cell's label
constexpr int kCellSize = 14;
constexpr int kDetailRadius = 3;  // of the box whose variance measures the detail at a pixel

// A host sample as an 8-bit display level.
uint8_t Display(const Document& d, const std::vector<uint8_t>& px, size_t sample) {
  if (d.bytes == 1) return px[sample];
  uint16_t v;
  std::memcpy(&v, &px[sample * 2], 2);
  // Host samples of 16 bits run from 0 to 32768, and adding half the divisor rounds to nearest:
  // 16384 gives 128 and 32768 gives 255. The min holds larger values at 255 instead of letting
  // them wrap in the cast.
  return uint8_t(std::min<uint32_t>(255, (uint32_t(v) * 255u + 16384u) / 32768u));
}

// The crop of `px` at (left, top) into the RGB sheet at (x, y).
void PutCrop(const Document& d, const std::vector<uint8_t>& px, int left, int top, int side, uint8_t* sheet,
             int sheetWidth, int x, int y) {
  // Nothing is clipped here: the caller keeps the crop inside the picture and the target inside
  // the sheet.
  for (int r = 0; r < side; ++r)
    for (int c = 0; c < side; ++c) {
      const size_t pixel = size_t(top + r) * size_t(d.width) + size_t(left + c);
      uint8_t* out = sheet + (size_t(y + r) * size_t(sheetWidth) + size_t(x + c)) * 3;
      // A gray picture repeats its one colour sample in red, green and blue; planes after the
      // colours are skipped.
      for (int k = 0; k < 3; ++k)
        out[k] = Display(d, px, pixel * size_t(d.planes) + size_t(d.colours == 3 ? k : 0));
    }
}

// A host sample on the 8-bit scale.
double Level(const Document& d, const std::vector<uint8_t>& px, size_t sample) {
  if (d.bytes == 1) return px[sample];
  uint16_t v;
  std::memcpy(&v, &px[sample * 2], 2);
  // Brings 32768 to 255 like Display, but keeps the fraction, so that small differences still
  // count in the measurements.
  return double(v) / 128.50197;
}

// Summed-area table with a zero row and column in front.
struct Sums {
  // Entries per row of t, one more than the picture's width because of the zero column.
  size_t w1;
  std::vector<double> t;
  Sums(const std::vector<double>& v, int width, int height)
      : w1(size_t(width) + 1), t(w1 * (size_t(height) + 1), 0.0) {
    for (int y = 0; y < height; ++y) {
      double row = 0;
      for (int x = 0; x < width; ++x) {
        row += v[size_t(y) * size_t(width) + size_t(x)];
        // The entry above already sums the rows before this one, so adding this row's sum so far
        // gives everything above and to the left, this pixel included.
        t[size_t(y + 1) * w1 + size_t(x + 1)] = t[size_t(y) * w1 + size_t(x + 1)] + row;
      }
    }
  }
  // Over [x0, x1) x [y0, y1).
  double Box(int x0, int y0, int x1, int y1) const {
    // Four reads whatever the size of the box. In a 3 x 2 picture of ones, the box from (1, 0) to
    // (3, 2) is 6 - 0 - 2 + 0 = 4.
    return t[size_t(y1) * w1 + size_t(x1)] - t[size_t(y0) * w1 + size_t(x1)] - t[size_t(y1) * w1 + size_t(x0)] +
           t[size_t(y0) * w1 + size_t(x0)];
  }
};

// Per pixel, the squared differences between two images over the colour channels.
void AddRemoved(const Document& doc, const std::vector<uint8_t>& after, std::vector<double>& energy) {
  // Adds to what energy already holds, so several runs can be summed; the caller zeroes it first
  // and its size sets the number of pixels. A pixel changed by 3, 4 and 0 in its channels adds 25.
  for (size_t p = 0; p < energy.size(); ++p)
    for (int c = 0; c < doc.colours; ++c) {
      const size_t s = p * size_t(doc.planes) + size_t(c);
      double d;
      if (doc.bytes == 1) {
        d = double(doc.pixels[s]) - double(after[s]);
      } else {
        uint16_t a, b;
        std::memcpy(&a, &doc.pixels[s * 2], 2);
        std::memcpy(&b, &after[s * 2], 2);
        d = (double(a) - double(b)) / 128.50197;  // on the 8-bit scale, as for 8-bit images
      }
      energy[p] += d * d;
    }
}

// The Hann-windowed crop's energy at the given frequencies, summed over the colour channels; the
// window keeps a peak between the crop's own bins from leaking away.
double PeakEnergy(const Document& doc, const std::vector<uint8_t>& px, int left, int top, int side,
                  const std::vector<std::pair<double, double>>& peaks) {
  const double pi = std::acos(-1.0);
  std::vector<double> w(static_cast<size_t>(side));
  // Sampling at i + 0.5 makes the window symmetric over the crop and keeps its end weights above
  // zero.
  for (int i = 0; i < side; ++i) w[size_t(i)] = 0.5 - 0.5 * std::cos(2 * pi * (i + 0.5) / side);
  std::vector<double> v(size_t(side) * size_t(side));
  std::vector<std::complex<double>> tx(static_cast<size_t>(side)), ty(static_cast<size_t>(side));
  double total = 0;
  for (int c = 0; c < doc.colours; ++c) {
    double mean = 0;
    for (int r = 0; r < side; ++r)
      for (int k = 0; k < side; ++k) {
        const size_t pixel = size_t(top + r) * size_t(doc.width) + size_t(left + k);
        // v is filled anew for each channel while its sum is gathered for the mean.
        mean += v[size_t(r) * size_t(side) + size_t(k)] = Level(doc, px, pixel * size_t(doc.planes) + size_t(c));
      }
    // Taking the mean off keeps plain brightness from showing up as energy at low frequencies
    // through the window.
    mean /= double(v.size());
    for (const auto& [fx, fy] : peaks) {
      for (int i = 0; i < side; ++i) {
        // The wave over the picture is the product of one along x and one along y. With both
        // prepared, the loops below sum each line first and then the lines, with no sine or cosine
        // to compute per pixel.
        tx[size_t(i)] = w[size_t(i)] * std::polar(1.0, -2 * pi * fx * i);
        ty[size_t(i)] = w[size_t(i)] * std::polar(1.0, -2 * pi * fy * i);
      }
      std::complex<double> sum = 0;
      for (int r = 0; r < side; ++r) {
        std::complex<double> row = 0;
        const double* line = &v[size_t(r) * size_t(side)];
        for (int k = 0; k < side; ++k) row += (line[k] - mean) * tx[size_t(k)];
        sum += row * ty[size_t(r)];
      }
      // The squared magnitude drops the phase, so where the crop lies within the pattern's period
      // doesn't count by itself.
      total += std::norm(sum);
    }
  }
  return total;
}

}  // namespace

// One row is added for the "before" cell on top. With 4 columns, 3 rows and a crop of 256, the
// sheet is 32 + 1024 + 36 = 1092 wide and 68 + 4 * 312 = 1316 high.
void GridSheetSize(size_t rows, int columns, int crop, int& width, int& height) {
  const int shown = std::max(columns, 3);  // room for the title, as wide as a one-parameter sheet
  width = 2 * kMargin + shown * crop + (shown - 1) * kGap;
  height = kMargin + kTitleBand + int(rows + 1) * (kCellBand + crop + kGap) + kMargin;
}

// Scores a window by the removed energy in it times the detail in it, so a flat area with a strong
// pattern, or a detailed one without pattern, scores near zero. Detail is measured in the filtered
// picture, where the removed pattern no longer counts as detail. The side must fit in the picture,
// or the corner stays at 0,0.
void DetailedPatternedWindow(const std::vector<double>& energy, const std::vector<double>& filtered, int width,
                             int height, int side, int& left, int& top) {
  std::vector<double> squares(filtered.size());
  for (size_t i = 0; i < filtered.size(); ++i) squares[i] = filtered[i] * filtered[i];
  const Sums sum(filtered, width, height), sq(squares, width, height);
  std::vector<double> detail(filtered.size());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The box is cut at the picture's edges and n counts the pixels that remain: 16 in a corner
      // of a large picture, 49 in its middle.
      const int x0 = std::max(0, x - kDetailRadius), x1 = std::min(width, x + kDetailRadius + 1);
      const int y0 = std::max(0, y - kDetailRadius), y1 = std::min(height, y + kDetailRadius + 1);
      const double n = double((x1 - x0) * (y1 - y0));
      const double m = sum.Box(x0, y0, x1, y1) / n;
      // Variance as the mean of the squares less the square of the mean; rounding can take it just
      // below zero in flat areas, hence the max.
      detail[size_t(y) * size_t(width) + size_t(x)] = std::max(0.0, sq.Box(x0, y0, x1, y1) / n - m * m);
    }
  const Sums e(energy, width, height), d(detail, width, height);
  // Starting below zero lets the first window win even where nothing was removed. Later ones must
  // score higher, so ties stay with the topmost, then the leftmost.
  double best = -1;
  left = top = 0;
  for (int y = 0; y + side <= height; ++y)
    for (int x = 0; x + side <= width; ++x) {
      const double s = e.Box(x, y, x + side, y + side) * d.Box(x, y, x + side, y + side);
      if (s > best) {
        best = s;
        left = x;
        top = y;
      }
    }
}

// Fits three pictures across and one band of column titles. Two rows with a crop of 256 need 824 x
// 682 pixels.
void TuningSheetSize(size_t rows, int crop, int& width, int& height) {
  width = 2 * kMargin + 3 * crop + 2 * kGap;
  height = kMargin + kTitleBand + kColumnBand + int(rows) * (kLabelBand + crop + kGap) + kMargin;
}

// Scores by removed energy alone and, through the table, costs the same per position whatever the
// side. Ties keep the topmost, then leftmost window, and a picture without changes gives 0,0.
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

static bool MakeGridSheet(const TuningSheetRequest& req, int side, TuningSheetResult& result, std::string& error) {
  const Document& doc = *req.doc;
  const HostRect32 whole{0, 0, doc.height, doc.width};
  // Filters the whole picture with one set of values. On failure it records the module's status
  // and names the run in error, so callers just return false.
  auto run = [&](const Descriptor& values, const std::string& label, std::vector<uint8_t>& out) {
    RunRequest request;
    request.image = &doc;
    request.filterRect = whole;
    request.recorded = values;
    RunResult r = RunFilter(req.entry, request);
    if (r.status != 0) {
      result.status = r.status;
      error = label + ": the module ended the run with " + std::to_string(r.status);
      return false;
    }
    out = std::move(r.pixels);
    return true;
  };

  int left = req.cropLeft, top = req.cropTop;
  // The crop is settled before the cells run, since their residuals are measured in it as they
  // finish.
  if (!req.cropGiven) {
    std::vector<uint8_t> ref;
    if (!run(req.reference, "the crop's reference run", ref)) return false;
    const size_t n = size_t(doc.width) * size_t(doc.height);
    std::vector<double> energy(n, 0.0), filtered(n, 0.0);
    AddRemoved(doc, ref, energy);
    // Averages the colour channels into one plane on the 8-bit scale, so detail is judged on
    // overall brightness.
    for (size_t p = 0; p < n; ++p) {
      for (int c = 0; c < doc.colours; ++c) filtered[p] += Level(doc, ref, p * size_t(doc.planes) + size_t(c));
      filtered[p] /= doc.colours;
    }
    DetailedPatternedWindow(energy, filtered, doc.width, doc.height, side, left, top);
  }
  result.cropLeft = left;
  result.cropTop = top;
  result.cropSide = side;

  // The pattern's energy in the untouched crop, by which each cell's own is divided: 5000 before
  // and 200 after give 0.04, or 4 % left. Without peaks it is 0 and the cells' figures become NaN,
  // which is printed as no pattern found.
  const double before = req.peaks.empty() ? 0.0 : PeakEnergy(doc, doc.pixels, left, top, side, req.peaks);
  // Holds the full filtered picture of each cell until the sheet is drawn, so memory grows with
  // the cells times the picture's size.
  std::vector<std::vector<uint8_t>> after(req.rows.size());
  for (size_t i = 0; i < req.rows.size(); ++i) {
    if (req.starting) req.starting(i);
    if (!run(req.rows[i].values, req.rows[i].label, after[i])) return false;
    // Too little pattern in the crop to say how much of it is left.
    result.residual.push_back(before > 1e-9 * double(side) * double(side)
                                  ? PeakEnergy(doc, after[i], left, top, side, req.peaks) / before
                                  : std::numeric_limits<double>::quiet_NaN());
  }

  int width = 0, height = 0;
  // Rounded up, so a last row that isn't full still gets its place: 10 cells in 4 columns take 3
  // rows.
  const size_t rows = (req.rows.size() + size_t(req.columns) - 1) / size_t(req.columns);
  GridSheetSize(rows, req.columns, side, width, height);
  result.width = width;
  result.height = height;
  std::vector<uint8_t> bytes(size_t(width) * size_t(height) * 3, 255);
  uint8_t* const pixels = bytes.data();
  auto cellX = [&](size_t column) { return kMargin + int(column) * (side + kGap); };
  // Gives the top of the picture, below its label band. Row 0 belongs to "before", which is why
  // cell i sits in row 1 + i / columns; at a side of 256, row 1 starts at 408.
  auto cellY = [&](size_t row) { return kMargin + kTitleBand + int(row) * (kCellBand + side + kGap) + kCellBand; };
  PutCrop(doc, doc.pixels, left, top, side, pixels, width, cellX(0), cellY(0));
  for (size_t i = 0; i < req.rows.size(); ++i)
    PutCrop(doc, after[i], left, top, side, pixels, width, cellX(i % size_t(req.columns)),
            cellY(1 + i / size_t(req.columns)));
  if (req.autoCell >= 0 && size_t(req.autoCell) < req.rows.size()) {
    // A frame in the gap around the cell.
    const int x0 = cellX(size_t(req.autoCell) % size_t(req.columns)) - 4;
    const int y0 = cellY(1 + size_t(req.autoCell) / size_t(req.columns)) - 4;
    // The line is 3 pixels thick with one white pixel inside it: offsets 0 to 2 and side + 5 to
    // side + 7 are coloured, while the picture covers 4 to side + 3.
    for (int y = y0; y < y0 + side + 8; ++y)
      for (int x = x0; x < x0 + side + 8; ++x)
        if (y < y0 + 3 || y >= y0 + side + 5 || x < x0 + 3 || x >= x0 + side + 5) {
          uint8_t* out = pixels + (size_t(y) * size_t(width) + size_t(x)) * 3;
          out[0] = 220, out[1] = 30, out[2] = 30;
        }
  }

  const float ink[3] = {0.1f, 0.1f, 0.1f};
  auto text = [&](int x, int y, const std::string& s, int size) {
    return DrawText(pixels, width, height, x, y, s, size, req.fontFile, ink, error);
  };
  bool drawn = text(kMargin, kMargin + kTitleSize, req.title, kTitleSize) &&
               text(cellX(0), cellY(0) - kCellBand + kCellSize + 4, "before", kCellSize) &&
               text(cellX(0), cellY(0) - kCellBand + 2 * (kCellSize + 4), "crop at " + std::to_string(left) + "," +
                                                                               std::to_string(top), kCellSize);
  for (size_t i = 0; drawn && i < req.rows.size(); ++i) {
    const int x = cellX(i % size_t(req.columns)), y = cellY(1 + i / size_t(req.columns)) - kCellBand;
    char figure[96];
    // The same bound as in the printed report: 0.0437 reads "4.4 %", and 0.0003 is raised to 0.1
    // and reads "< 0.1 %".
    if (std::isnan(result.residual[i]))
      std::snprintf(figure, sizeof figure, "no pattern found in the crop");
    else
      std::snprintf(figure, sizeof figure, "%s%.1f %% of the pattern left", result.residual[i] < 0.0005 ? "< " : "",
                    std::max(0.1, 100.0 * result.residual[i]));
    std::string second = figure;
    if (int(i) == req.autoCell) second += req.autoExact ? ", auto" : ", nearest to auto";
    drawn = text(x, y + kCellSize + 4, req.rows[i].label, kCellSize) &&
            text(x, y + 2 * (kCellSize + 4), second, kCellSize);
  }
  if (!drawn) return false;
  return SavePicture(req.output, width, height, 3, bytes, error) == FileError::None;
}

bool MakeTuningSheet(const TuningSheetRequest& req, TuningSheetResult& result, std::string& error) {
  const Document& doc = *req.doc;
  if (doc.bytes == 4 || (doc.model != ColourModel::Gray && doc.model != ColourModel::RGB)) {
    error = "a tuning sheet is made of gray and RGB images of 8 or 16 bits; the module passes this one through";
    result.unsupported = true;
    return false;
  }
  // Limits the side once more, so a request with a larger crop still gets a square inside the
  // picture.
  const int side = std::min({req.crop, doc.width, doc.height});
  const HostRect32 whole{0, 0, doc.height, doc.width};
  if (req.columns > 0) return MakeGridSheet(req, side, result, error);

  std::vector<std::vector<uint8_t>> after;
  // Filled by index while after grows at its end; both stay in step with the request's rows.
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
      // A 1 here isn't a status of the module, so result.status stays 0 and only the text in error
      // tells the reason.
      result.status = int16_t(status == 1 ? 0 : status);
      error = req.rows[i].label + ": " + error;
      return false;
    }
    // Must come before the move below, which takes the pixels out of r.
    AddRemoved(doc, r.pixels, energy);
    after.push_back(std::move(r.pixels));
  }

  int left = req.cropLeft, top = req.cropTop;
  // Chosen from the removals of all rows together, so that every row shows the same place and can
  // be compared.
  if (!req.cropGiven) MostPatternedWindow(energy, doc.width, doc.height, side, left, top);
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
    // Top of the row's pictures. The labels further down start from the same sum but sit in the
    // band above, so both must change together.
    const int y = kMargin + kTitleBand + kColumnBand + int(i) * (kLabelBand + side + kGap) + kLabelBand;
    PutCrop(doc, doc.pixels, left, top, side, pixels, width, columns[0], y);
    PutCrop(doc, after[i], left, top, side, pixels, width, columns[1], y);
    // The view is already 8-bit RGB and side pixels wide, so its lines are copied without
    // conversion.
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
    // The mean over the channels: 0.01, 0.02 and 0.03 give 2.0 %.
    for (int c = 0; c < a.channels; ++c) share += a.removedEnergy[c] / a.channels;
    char figures[160];
    std::snprintf(figures, sizeof figures, "    %lld pixels marked in %d notches, %.1f %% of the energy removed",
                  static_cast<long long>(a.markedPixels), a.notches, 100.0 * share);
    drawn = text(kMargin, y, req.rows[i].label + figures, kLabelSize);
  }
  // The first text that fails stops the drawing, and its reason is in error.
  if (!drawn) return false;

  return SavePicture(req.output, width, height, 3, bytes, error) == FileError::None;
}

}  // namespace quellix
