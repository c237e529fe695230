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
  for (size_t start = 0; start <= list.size();) {
    const size_t comma = std::min(list.find(',', start), list.size());
    const std::string item = list.substr(start, comma - start);
    char* end = nullptr;
    const double v = std::strtod(item.c_str(), &end);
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
  if (o.tuningSheet.empty() || o.vary.empty()) Fail(kBadArguments, "--tuning-sheet and --vary go together");
  if (o.inputs.size() != 1 || !o.outputDir.empty())
    Fail(kBadArguments, "--tuning-sheet takes one INPUT and no OUTPUT (see --help)");
  if (o.dialog || !o.selectionFile.empty() || !o.rect.empty() || !o.recordFile.empty() || !o.spectrumFile.empty() ||
      !o.maskFile.empty() || !o.reportFile.empty())
    Fail(kBadArguments, "--tuning-sheet runs on the whole image without a dialog, and writes only the sheet");
  const std::string& input = o.inputs[0];
  std::string error;
  if (!CheckRegularInput(input, "the input", error)) Fail(kUnreadable, error);
  if (SamePath(input, o.tuningSheet) || SameFile(input, o.tuningSheet)) Fail(kBadArguments, "--tuning-sheet names the input; give another file");
  if (!fs::exists(kFontFile))
    Fail(kInternal, std::string("the sheet's font ") + kFontFile + " is missing (Debian package fonts-dejavu-core)");
  NeedFileLayer();

  const size_t eq = o.vary.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 >= o.vary.size())
    Fail(kBadArguments, "--vary wants NAME=V1,V2,..., e.g. acceptance=40,60,80");
  const std::string name = o.vary.substr(0, eq);
  const std::map<std::string, const char*> keys = {
      {"acceptance", "epsT"}, {"notch-radius", "NoRd"}, {"protection", "LFct"}};
  const Module m = LoadModule(o.modulePath, true);
  const QxTerminology& t = m.res.terms;
  const QxTermParameter* q = keys.count(name) ? TermByKey(t, Code(*reinterpret_cast<const char(*)[5]>(keys.at(name))))
                                              : TermByName(t, name);
  if (!q) Fail(kBadArguments, "--vary: no parameter \"" + name + "\" (acceptance, notch-radius or protection)");
  const std::vector<double> values = VaryValues(o.vary.substr(eq + 1), *q, name);
  if (values.size() > 16) Fail(kBadArguments, "--vary: at most 16 values");

  Document doc;
  LoadLimits limits;
  limits.maxWidth = m.res.pipl.maxWidth;
  limits.maxHeight = m.res.pipl.maxHeight;
  if (const FileError e = LoadDocument(input, limits, doc, error); e != FileError::None) Fail(ReadExit(e), error);
  if (!ModuleAcceptsDocument(m.res.pipl, doc.mode, doc.depth, doc.width, doc.height, error)) Fail(kUnsupported, error);
  AskForThreads(m, o, 1);

  const Descriptor base = BuildDescriptor(o, m);
  TuningSheetRequest req;
  req.entry = m.entry;
  req.module = m.lib;
  req.doc = &doc;
  req.fontFile = kFontFile;
  req.output = o.tuningSheet;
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
    QuellixChoice choice{};
    const int32_t status = ChooseRegionValues(m.lib, doc, HostRect32{0, 0, doc.height, doc.width}, choice, error);
    if (status == 1) Fail(kBadModule, error);
    if (status != 0) {
      std::string words;
      const int code = ModuleStatusExit(int16_t(status), false, words);
      std::fprintf(stderr, "quellix: %s: %s while choosing the values; no sheet written\n", input.c_str(), words.c_str());
      return code;
    }
    if (!o.quiet) std::fprintf(stderr, "quellix: %s: auto: %s\n", input.c_str(), choice.reason);
    TuningRow row;
    row.values = WithChosenValues(base, choice);
    // Short: the row's figures follow on the same line.
    row.label = "auto " + Number(choice.acceptance) + "/" + Number(choice.notchRadius) + "/" +
                Number(choice.protection);
    req.rows.push_back(row);
  }
  const ProgressMode progress = EffectiveProgress(o);
  req.starting = [&](size_t i) {
    if (progress == ProgressMode::Bar)
      std::fprintf(stderr, "\rquellix: tuning sheet: run %zu of %zu", i + 1, req.rows.size());
    else if (progress == ProgressMode::Plain)
      std::fprintf(stderr, "quellix: tuning sheet: run %zu of %zu\n", i + 1, req.rows.size());
  };
  TuningSheetResult result;
  const bool made = MakeTuningSheet(req, result, error);
  if (progress == ProgressMode::Bar) std::fprintf(stderr, "\r\033[K");
  // A sheet is written only while no signal has come: one that is in place came before it.
  if (gInterrupted)
    Fail(InterruptedExit(), std::string("ended by ") + SignalName(gInterrupted) +
                                (made ? "; " + o.tuningSheet + " was written before it" : "; no sheet written"));
  if (!made) {
    std::fprintf(stderr, "quellix: %s: %s\n", input.c_str(), error.c_str());
    if (result.status != 0) {
      std::string words;
      return ModuleStatusExit(result.status, false, words);
    }
    return result.unsupported ? kUnsupported : kUnwritable;
  }
  // What the sheet shows, on stdout: the result of the command, not a note; -q asks for silence.
  if (!o.quiet)
    std::printf("%s: %zu rows, crop %d x %d at %d,%d, sheet %d x %d\n", o.tuningSheet.c_str(), req.rows.size(),
                result.cropSide, result.cropSide, result.cropLeft, result.cropTop, result.width, result.height);
  return kOk;
}

}  // namespace quellix::program
