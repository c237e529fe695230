/*
 * Turns one --tuning-sheet command into a TuningSheetRequest and has MakeTuningSheet carry it out.
 * The arguments are checked in stages, against the other options, the module's parameter table and
 * the loaded picture, so that a wrong one ends the program before the first filter run. One varied
 * parameter gives a row per value and two give a grid with a cell per pair, both made as copies of
 * one base descriptor with the varied values replaced. Results come back in the order of the
 * request's rows, which the printed report relies on.
 */
#include "sheet_command.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "document.h"
#include "end_signals.h"
#include "exit_status.h"
#include "failures.h"
#include "file_exits.h"
#include "interrupts.h"
#include "jobs.h"
#include "module_info.h"
#include "parameters.h"
#include "safe_file.h"
#include "setup.h"
#include "region_values.h"
#include "tuning_sheet.h"

namespace fs = std::filesystem;

namespace quellix::program {

namespace {

constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The values after NAME= in --vary, each checked against the parameter.
std::vector<double> VaryValues(const std::string& list, const QxTermParameter& q, const std::string& name) {
  std::vector<double> values;
  // Running while start <= size lets a trailing comma yield an empty last item, which is then
  // refused. "40,60" gives "40" from 0 and "60" from 3, and the next start of 6 ends the loop;
  // "40," gives an empty item at 3.
  for (size_t start = 0; start <= list.size();) {
    const size_t comma = std::min(list.find(',', start), list.size());
    const std::string item = list.substr(start, comma - start);
    char* end = nullptr;
    const double v = std::strtod(item.c_str(), &end);
    // strtod stops at the first character it can't use, so "40x" leaves end on the x. It also
    // reads "inf" and "nan", which the isfinite test turns away.
    if (item.empty() || !end || *end != '\0' || !std::isfinite(v))
      Fail(kBadArguments, "--vary: \"" + item + "\" is not a number");
    if (q.type == kLong && v != std::floor(v)) Fail(kBadArguments, "--vary: " + name + " takes whole numbers, not " + item);
    if (!(v >= q.minimum && v <= q.maximum))
      Fail(kBadArguments, "--vary: " + name + " must be between " + Number(q.minimum) + " and " + Number(q.maximum) +
                              ", not " + item);
    values.push_back(v);
    start = comma + 1;
  }
  return values;
}

// The options' words, which the manual and --help use.
std::string Word(uint32_t key) {
  if (key == Code("epsT")) return "acceptance";
  if (key == Code("NoRd")) return "notch radius";
  if (key == Code("LFct")) return "protection";
  return FourCCText(key);
}

}  // namespace

int TuningSheetMain(const Options& o) {
  if (o.tuningSheet.empty() || o.vary.empty()) Fail(kBadArguments, "--tuning-sheet and --vary go together (and --crop with them)");
  if (o.inputs.size() != 1 || !o.outputDir.empty())
    Fail(kBadArguments, "--tuning-sheet takes one INPUT and no OUTPUT (see --help)");
  if (o.dialog || !o.selectionFile.empty() || !o.rect.empty() || !o.recordFile.empty() || !o.spectrumFile.empty() ||
      !o.maskFile.empty() || !o.reportFile.empty())
    Fail(kBadArguments, "--tuning-sheet runs on the whole image without a dialog, and writes only the sheet");
  const std::string& input = o.inputs[0];
  std::string error;
  if (!CheckRegularInput(input, "the input", error)) Fail(kUnreadable, error);
  // The sheet is saved to this path after the runs, so it must not replace the picture it was made
  // from.
  if (SamePath(input, o.tuningSheet) || SameFile(input, o.tuningSheet)) Fail(kBadArguments, "--tuning-sheet names the input; give another file");
  // Text is drawn only after the filter runs, so a missing font is reported here rather than when
  // that work is done.
  if (!fs::exists(kFontFile))
    Fail(kInternal, std::string("the sheet's font ") + kFontFile + " is missing (Debian package fonts-dejavu-core)");
  NeedFileLayer();

  struct Varied {
    const QxTermParameter* q;
    std::vector<double> values;
  };
  // m has to live to the end of the function: t refers into it, and the request takes its entry
  // and library handle.
  const Module m = LoadModule(o.modulePath, true);
  const QxTerminology& t = m.res.terms;
  if (o.vary.size() > 2) Fail(kBadArguments, "--vary: at most two parameters (a grid)");
  std::vector<Varied> varied;
  for (const std::string& vary : o.vary) {
    const size_t eq = vary.find('=');
    // Refuses a missing "=", an empty name and an empty list, so VaryValues starts with at least
    // one character.
    if (eq == std::string::npos || eq == 0 || eq + 1 >= vary.size())
      Fail(kBadArguments, "--vary wants NAME=V1,V2,..., e.g. acceptance=40,60,80");
    const std::string name = vary.substr(0, eq);
    const std::map<std::string, const char*> keys = {
        {"acceptance", "epsT"}, {"notch-radius", "NoRd"}, {"protection", "LFct"}};
    // Code takes an array of five characters, four and the terminator, while the map holds plain
    // pointers; the cast restores the array type. A new entry in the map must therefore have
    // exactly four characters. Names outside the map are looked up among the module's own
    // parameter names.
    const QxTermParameter* q = keys.count(name) ? TermByKey(t, Code(*reinterpret_cast<const char(*)[5]>(keys.at(name))))
                                                : TermByName(t, name);
    if (!q) Fail(kBadArguments, "--vary: no parameter \"" + name + "\" (acceptance, notch-radius or protection)");
    // Compared by key because one parameter can be reached by two names, its option word and its
    // name in the module's table.
    for (const Varied& v : varied)
      if (v.q->key == q->key) Fail(kBadArguments, "--vary: " + Word(q->key) + " is given twice; a grid takes two parameters");
    varied.push_back({q, VaryValues(vary.substr(eq + 1), *q, name)});
    if (varied.back().values.size() > 16) Fail(kBadArguments, "--vary: at most 16 values");
  }
  const bool grid = varied.size() == 2;
  constexpr size_t kMaxCells = 36;
  // 6 x 6 values just fit with 36 cells; 5 x 8 make 40 and are refused, though both lists are
  // within the 16 allowed.
  if (grid && varied[0].values.size() * varied[1].values.size() > kMaxCells)
    Fail(kBadArguments, "--vary: a grid of " + std::to_string(varied[0].values.size()) + " x " +
                            std::to_string(varied[1].values.size()) + " cells is more than " +
                            std::to_string(kMaxCells) + "; give fewer values");
  // q and values describe the first parameter, which a grid varies down its rows. values refers
  // into varied, so varied must not grow after this.
  const QxTermParameter* q = varied[0].q;
  const std::vector<double>& values = varied[0].values;
  // -1 stands for no --crop; a given corner is never negative.
  int cropX = -1, cropY = -1;
  if (!o.crop.empty()) {
    char* end = nullptr;
    const long x = std::strtol(o.crop.c_str(), &end, 10);
    long y = -1;
    // "120,80" reads 120, stops on the comma, then reads 80 up to the end of the text. With ",80"
    // no first number was read, and with "120," no second one, so y stays or becomes -1 and is
    // refused below.
    if (end && *end == ',' && end != o.crop.c_str()) {
      const char* second = end + 1;
      y = std::strtol(second, &end, 10);
      if (end == second) y = -1;
    }
    // The upper bound also catches numbers that strtol cut off at the limit of long, and keeps the
    // casts to int and the later cropX + side from overflowing.
    if (!end || *end != '\0' || x < 0 || y < 0 || x > 1000000 || y > 1000000)
      Fail(kBadArguments, "--crop wants X,Y: the crop's top-left corner in pixels, e.g. 120,80");
    cropX = int(x);
    cropY = int(y);
  }

  Document doc;
  LoadLimits limits;
  limits.maxWidth = m.res.pipl.maxWidth;
  limits.maxHeight = m.res.pipl.maxHeight;
  if (const FileError e = LoadDocument(input, limits, doc, error); e != FileError::None) Fail(ReadExit(e), error);
  if (!ModuleAcceptsDocument(m.res.pipl, doc.mode, doc.depth, doc.width, doc.height, error)) Fail(kUnsupported, error);
  // The runs follow one another in this process, so it counts as one worker and may use all the
  // cores.
  AskForThreads(m, o, 1);
  // The crop is a square that fits the picture: 2000 x 1500 gives 256, 900 x 200 gives 200. In a
  // 300 x 200 picture the side is 200, so X may be at most 100 and Y must be 0.
  const int side = std::min({256, doc.width, doc.height});
  if (cropX >= 0 && (cropX + side > doc.width || cropY + side > doc.height))
    Fail(kBadArguments, "--crop: a crop of " + std::to_string(side) + " x " + std::to_string(side) + " at " + o.crop +
                            " does not fit in the " + std::to_string(doc.width) + " x " + std::to_string(doc.height) +
                            " picture (X at most " + std::to_string(doc.width - side) + ", Y at most " +
                            std::to_string(doc.height - side) + ")");

  const Descriptor base = BuildDescriptor(o, m);
  TuningSheetRequest req;
  req.entry = m.entry;
  req.module = m.lib;
  req.doc = &doc;
  req.fontFile = kFontFile;
  req.output = o.tuningSheet;
  req.crop = side;
  // Without --crop the corner is set to 0,0 and cropGiven tells MakeTuningSheet to look for a
  // place itself.
  req.cropGiven = cropX >= 0;
  req.cropLeft = std::max(cropX, 0);
  req.cropTop = std::max(cropY, 0);
  // Asks the module for values suited to the whole picture. Returns 0 with choice filled, or the
  // exit status the caller must return; status 1 carries its reason in error and ends the program
  // here.
  auto choose = [&](QuellixChoice& choice) {
    const int32_t status = ChooseRegionValues(m.lib, doc, HostRect32{0, 0, doc.height, doc.width}, choice, error);
    if (status == 1) Fail(kBadModule, error);
    if (status != 0) {
      std::string words;
      const int code = ModuleStatusExit(int16_t(status), false, words);
      std::fprintf(stderr, "quellix: %s: %s while choosing the values; no sheet written\n", input.c_str(), words.c_str());
      return code;
    }
    if (o.autoValues && !o.quiet) std::fprintf(stderr, "quellix: %s: auto: %s\n", input.c_str(), choice.reason);
    return 0;
  };
  double autoValues[2] = {0, 0};
  bool autoExact = false;
  if (grid) {
    const QxTermParameter* across = varied[1].q;
    std::string fixed;
    for (const DescValue& d : base)
      if (d.key != q->key && d.key != across->key) fixed = Word(d.key) + " " + Number(d.type == kLong ? d.integer : d.real);
    req.title = fs::path(input).filename().string() + ": " + Word(q->key) + " by " + Word(across->key) + " (" +
                fixed + ")";
    // The second parameter changes fastest, so cell i holds value i / columns of the first and i %
    // columns of the second. With 3 x 4 values, cell 6 has the second value of the first parameter
    // and the third of the other. The distance loop below and the sheet's layout depend on this
    // order.
    for (double v : values)
      for (double w : varied[1].values) {
        TuningRow row;
        row.values = base;
        for (DescValue& d : row.values) {
          if (d.key == q->key) d = DescValue{q->key, q->type, q->type == kLong ? int32_t(v) : 0, v};
          if (d.key == across->key) d = DescValue{across->key, across->type, across->type == kLong ? int32_t(w) : 0, w};
        }
        row.label = Word(q->key) + " " + Number(v) + ", " + Word(across->key) + " " + Number(w);
        req.rows.push_back(row);
      }
    req.columns = int(varied[1].values.size());
    req.reference = base;
    // The choice is made once and costs about one run: its peaks measure every cell's residual,
    // and the cell nearest its values is marked whether or not --auto is given.
    const bool shown = doc.bytes != 4 && (doc.model == ColourModel::Gray || doc.model == ColourModel::RGB);
    // Other pictures go on without a choice, as MakeTuningSheet refuses them before its first run
    // with a message of its own.
    if (shown) {
      QuellixChoice choice{};
      if (const int code = choose(choice); code != 0) return code;
      // Peak positions are on a 512-wide grid with zero frequency at 256, and the sheet wants
      // cycles per pixel: x = 320 gives 64 / 512 = 0.125, a wave that repeats every 8 pixels.
      for (int i = 0; i < choice.peaksStored; ++i)
        req.peaks.emplace_back((choice.peaks[i].x - 256) / 512.0, (choice.peaks[i].y - 256) / 512.0);
      auto chosen = [&](uint32_t key) {
        return key == Code("epsT") ? double(choice.acceptance)
                                   : key == Code("NoRd") ? double(choice.notchRadius) : double(choice.protection);
      };
      autoValues[0] = chosen(q->key);
      autoValues[1] = chosen(across->key);
      // Nearest on each parameter's own range.
      double best = 1e300;
      for (size_t i = 0; i < req.rows.size(); ++i) {
        const double a = values[i / varied[1].values.size()], b = varied[1].values[i % varied[1].values.size()];
        // Dividing by the range makes the two parameters comparable: 10 off on a range of 100
        // counts 0.01, as does 2 off on a range of 20.
        const double d = std::pow((a - autoValues[0]) / (q->maximum - q->minimum), 2) +
                         std::pow((b - autoValues[1]) / (across->maximum - across->minimum), 2);
        // The strict comparison leaves a tie with the earlier cell.
        if (d < best) {
          best = d;
          req.autoCell = int(i);
        }
      }
      // The distance is a sum of squares, so 1e-12 allows a deviation of one millionth of a range.
      // That absorbs rounding where an equality test would miss a cell holding the chosen values.
      autoExact = best < 1e-12;
    }
  } else {
  std::string fixed;
  for (const DescValue& d : base) {
    if (d.key == q->key) continue;
    fixed += std::string(fixed.empty() ? "" : ", ") + Word(d.key) + " " + Number(d.type == kLong ? d.integer : d.real);
  }
  req.title = fs::path(input).filename().string() + ": " + Word(q->key) + " varied (" + fixed + ")";
  for (double v : values) {
    TuningRow row;
    row.values = base;
    for (DescValue& d : row.values)
      if (d.key == q->key) d = DescValue{q->key, q->type, q->type == kLong ? int32_t(v) : 0, v};
    row.label = Word(q->key) + " " + Number(v);
    req.rows.push_back(row);
  }
  // With --auto, a last row with the values the module chooses, marked as such.
  if (o.autoValues) {
    // Here the choice is needed only for the extra row, so without --auto its cost is spared.
    QuellixChoice choice{};
    if (const int code = choose(choice); code != 0) return code;
    TuningRow row;
    row.values = WithChosenValues(base, choice);
    // Short: the row's figures follow on the same line.
    row.label = "auto " + Number(choice.acceptance) + "/" + Number(choice.notchRadius) + "/" +
                Number(choice.protection);
    req.rows.push_back(row);
  }
  }
  req.autoExact = autoExact;
  const ProgressMode progress = EffectiveProgress(o);
  // Called with the row's index before its run, hence i + 1. A grid's reference run isn't
  // announced and isn't in the count. The lambda refers to req and progress, which must outlive
  // MakeTuningSheet.
  req.starting = [&](size_t i) {
    if (progress == ProgressMode::Bar)
      std::fprintf(stderr, "\rquellix: tuning sheet: run %zu of %zu", i + 1, req.rows.size());
    else if (progress == ProgressMode::Plain)
      std::fprintf(stderr, "quellix: tuning sheet: run %zu of %zu\n", i + 1, req.rows.size());
  };
  TuningSheetResult result;
  const bool made = MakeTuningSheet(req, result, error);
  // Empties the progress line first, whatever the outcome, so the messages below start on a bare
  // line.
  if (progress == ProgressMode::Bar) std::fprintf(stderr, "\r\033[K");
  // A sheet is written only while no signal has come: one that is in place came before it.
  if (gInterrupted)
    Fail(InterruptedExit(), std::string("ended by ") + SignalName(gInterrupted) +
                                (made ? "; " + o.tuningSheet + " was written before it" : "; no sheet written"));
  if (!made) {
    std::fprintf(stderr, "quellix: %s: %s\n", input.c_str(), error.c_str());
    // A module status decides the exit status; the words that come with it are dropped because the
    // error text has already been printed.
    if (result.status != 0) {
      std::string words;
      return ModuleStatusExit(result.status, false, words);
    }
    return result.unsupported ? kUnsupported : kUnwritable;
  }
  // What the sheet shows, on stdout: the result of the command, not a note; -q asks for silence.
  if (!o.quiet && grid) {
    std::printf("%s: %zu x %zu cells, crop %d x %d at %d,%d (%s), sheet %d x %d\n", o.tuningSheet.c_str(),
                values.size(), varied[1].values.size(), result.cropSide, result.cropSide, result.cropLeft,
                result.cropTop, req.cropGiven ? "as given" : "the most patterned with detail", result.width,
                result.height);
    for (size_t i = 0; i < req.rows.size(); ++i) {
      // The share is rounded to a tenth of a percent: 0.0437 becomes 43.7, then 44, and is shown
      // as 4.4. Below 0.0005 rounding would give 0 and claim that nothing is left, so "< 0.1" is
      // printed instead.
      const double r = result.residual[i];
      const std::string left = std::isnan(r) ? "no pattern found in the crop"
                               : (r < 0.0005 ? std::string("< 0.1") : Number(std::round(1000 * r) / 10)) +
                                     " % of the pattern left";
      std::printf("  %s: %s%s\n", req.rows[i].label.c_str(), left.c_str(),
                  int(i) != req.autoCell ? "" : autoExact ? ", auto" : ", nearest to auto");
    }
  } else if (!o.quiet)
    std::printf("%s: %zu rows, crop %d x %d at %d,%d, sheet %d x %d\n", o.tuningSheet.c_str(), req.rows.size(),
                result.cropSide, result.cropSide, result.cropLeft, result.cropTop, result.width, result.height);
  return kOk;
}

}  // namespace quellix::program
