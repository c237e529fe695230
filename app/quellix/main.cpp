// quellix: runs the Quellix filter module on image files, as a host program.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <exception>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "analysis_output.h"
#include "display.h"
#include "document.h"
#include "end_signals.h"
#include "exit_status.h"
#include "file_layer.h"
#include "safe_file.h"
#include "std_streams.h"
#include "filter_host.h"
#include "module_info.h"
#include "module_library.h"
#include "module_loader.h"
#include "module_lookup.h"
#include "quellix/version.h"
#include "tuning_sheet.h"

namespace fs = std::filesystem;
using namespace quellix;

namespace {

constexpr const char* kExitTable =
    "Exit status:\n"
    "  0    success\n"
    "  1    internal error (the message says which)\n"
    "  2    bad arguments (unknown option, value out of range, bad --rect, selection of\n"
    "       the wrong size, unreadable --play file)\n"
    "  3    the module cannot be loaded, has no property list or no entry point\n"
    "  4    an input or selection file is missing or cannot be read, or an input,\n"
    "       selection or --play file is a folder, FIFO or device\n"
    "  5    the document is not supported (by quellix or by the module's property list)\n"
    "  6    the output cannot be written\n"
    "  7    --dialog without a display (no DISPLAY or WAYLAND_DISPLAY, and QT_QPA_PLATFORM\n"
    "       is not offscreen or minimal)\n"
    "  8    quellix ran out of memory\n"
    "  10   the module cancelled (-128): image or selection over 7500 pixels, or the\n"
    "       dialog was cancelled\n"
    "  11   the module ran out of memory (-108)\n"
    "  12   the module reported a file error (-43)\n"
    "  13   the module does not know the pixel format (-36)\n"
    "  14   the module reported a bad parameter (-50)\n"
    "  15   the module reported another error (the message gives its number)\n"
    "  129, 130, 131, 143\n"
    "       ended by SIGHUP, SIGINT (Ctrl-C), SIGQUIT or SIGTERM (128 + the signal's number):\n"
    "       the run in progress is cancelled and writes nothing; with several inputs the\n"
    "       message lists the outputs that were written. A second signal ends at once.\n"
    "With several inputs the status is that of the first input (in the order given) that\n"
    "failed.\n";

// In the -j parent: the workers, to which every ending signal is passed on.
constexpr int kMaxWorkers = 256;
pid_t gWorkers[kMaxWorkers];
volatile std::sig_atomic_t gWorkerCount = 0;
// In a worker: the parent, whose passed-on signals pair with the ones the terminal sent
// to the whole process group, so that one Ctrl-C counts once.
volatile pid_t gParent = 0;
volatile std::sig_atomic_t gDirectSignals = 0, gRelayedSignals = 0;

void OnEndSignal(int sig, siginfo_t* info, void*) {
  const int saved = errno;
  if (gWorkerCount > 0) {
    if (!gInterrupted) gInterrupted = sig;
    for (int i = 0; i < gWorkerCount; ++i) ::kill(gWorkers[i], sig);
    errno = saved;
    return;
  }
  if (gParent != 0 && info && info->si_pid == gParent)
    gRelayedSignals = gRelayedSignals + 1;
  else
    gDirectSignals = gDirectSignals + 1;
  if (gDirectSignals >= 2 || gRelayedSignals >= 2) EndFromSignal(gInterrupted ? int(gInterrupted) : sig, nullptr);
  if (!gInterrupted) gInterrupted = sig;
  errno = saved;
}

int InterruptedExit() { return SignalExit(int(gInterrupted)); }

// ---- progress bar ----

// The module reports each channel's transforms on two scales: the analysis pass from 0 to
// C/6, the filtering pass from 8/16 to (8 + 2C)/16 (C the channels it filters). The bar gives
// each pass half of its width and names it.
class ProgressBar {
 public:
  ProgressBar(bool enabled, std::string label, int channels)
      : enabled_(enabled), label_(std::move(label)), channels_(channels < 1 ? 1 : channels) {}
  ~ProgressBar() { Clear(); }
  void Update(int32_t done, int32_t total) {
    if (!enabled_ || total <= 0) return;
    const double f = double(done) / double(total);
    const double analysisEnd = channels_ / 6.0;
    if (f >= 0.5 - 1e-9) filtering_ = true;
    const double share = filtering_ ? 0.5 + (f - 0.5) / (2.0 * channels_ / 16.0) * 0.5 : f / analysisEnd * 0.5;
    Show(int(std::clamp<double>(share * 1000.0, 0, 1000)), filtering_ ? "filtering" : "analysis");
  }
  // The run is over: the bar shows 100 % and stays on its line.
  void Done() {
    if (!enabled_ || !shown_) return;
    Show(1000, "done");
    std::fprintf(stderr, "\n");
    shown_ = false;
  }
  void Clear() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
    shown_ = false;
  }

 private:
  void Show(int permille, const char* phase) {
    permille = std::max(permille, last_);  // never backwards
    if (permille == last_ && phase == phase_) return;
    last_ = permille;
    phase_ = phase;
    constexpr int kWidth = 30;
    const int filled = permille * kWidth / 1000;
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%% %-9s", label_.c_str(), filled, "##############################",
                 kWidth - filled, "", permille / 10, phase);
    std::fflush(stderr);
    shown_ = true;
  }

  bool enabled_;
  std::string label_;
  int channels_;
  int last_ = -1;
  const char* phase_ = "";
  bool filtering_ = false;
  bool shown_ = false;
};

// ---- options ----

struct Options {
  std::vector<std::string> inputs;
  std::string outputDir;
  std::string modulePath;
  std::optional<int> acceptance;
  std::optional<double> notchRadius;
  std::optional<double> protection;
  std::string recordFile, playFile, selectionFile, rect;
  std::string outputFormat;
  bool dialog = false, info = false, quiet = false;
  std::string spectrumFile, maskFile, reportFile;  // folders with --output-dir
  std::string tuningSheet, vary;
  int jobs = 1;
  std::optional<int> threads;
};

struct Job {
  std::string input, output;
};

[[noreturn]] void Fail(int code, const std::string& message) {
  std::fprintf(stderr, "quellix: %s\n", message.c_str());
  std::exit(code);
}

// The image-file libraries, opened once the arguments have been checked as far as they can be
// without them, while this is the program's only thread.
void NeedFileLayer() {
  std::string why;
  if (const LayerLoad l = LoadFileLayer(why); l != LayerLoad::Loaded)
    Fail(l == LayerLoad::NoMemory ? kOutOfMemory : kInternal, why);
}

Module LoadModule(const std::string& path, bool needEntry) {
  Module m;
  std::string error;
  if (!OpenModule(path, needEntry, m, error)) Fail(kBadModule, error);
  return m;
}

// The module's worker threads: --threads, or all cores shared among the worker processes. The
// pool starts at a worker's first run, after the fork, so only the number is set here.
void AskForThreads(const Module& m, const Options& o, size_t workers) {
  int32_t n = o.threads ? *o.threads : 0;
  if (!o.threads) n = int32_t(std::max<long>(1, long(CoresAvailable()) / long(std::max<size_t>(workers, 1))));
  const ThreadsAnswer answer = RequestModuleThreads(m.lib, n);
  if (answer == ThreadsAnswer::NotOffered) {
    if (o.threads && *o.threads != 1 && !o.quiet)
      std::fprintf(stderr, "quellix: note: %s has no worker threads; each run uses one\n", m.path.c_str());
    return;
  }
  if (answer == ThreadsAnswer::Refused) Fail(kBadArguments, "--threads " + std::to_string(n) + " is refused by the module");
}

void PrintInfo(const Module& m) {
  const QxPropertyList& p = m.res.pipl;
  const QxTerminology& t = m.res.terms;
  std::printf("Module %s (resources %d)\n", m.path.c_str(), m.res.resourceId);
  std::printf("Property list:\n");
  std::printf("  name          %s\n", p.name);
  std::printf("  category      %s\n", p.category);
  std::printf("  kind          %s (vendor %s)\n", FourCCText(p.kind).c_str(), FourCCText(p.vendor).c_str());
  std::printf("  version       %u.%u (interface)\n", p.interfaceVersion >> 16, p.interfaceVersion & 0xffff);
  std::printf("  release       %s\n", p.moduleVersion);
  std::printf("  entry point   %s\n", p.entryPoint);
  static const char* const families[] = {"bitmap", "grayscale", "indexed colour", "RGB",     "CMYK",
                                         "HSL",    "HSB",       "multichannel",   "duotone", "Lab"};
  std::string modes;
  for (int i = 0; i < 10; ++i)
    if (p.modes & (1u << i)) modes += std::string(modes.empty() ? "" : ", ") + families[i];
  std::printf("  modes         %s\n", modes.c_str());
  std::printf("  enabled when  %s\n", p.enableIf);
  std::printf("  largest       %d x %d\n", p.maxWidth, p.maxHeight);
  std::printf("  filter layers %s\n", p.filterLayerSupport ? "yes" : "no");
  std::printf("  filter cases  input %u, output %u, flags %u %u\n", p.filterCases[0].inputHandling,
              p.filterCases[0].outputHandling, p.filterCases[0].flags1, p.filterCases[0].flags2);
  std::printf("  scripting     class %s, event %s, terminology %d, scope \"%s\"\n",
              FourCCText(p.scriptingClass).c_str(), FourCCText(p.scriptingEvent).c_str(), p.terminologyId,
              p.scriptingScope);
  std::printf("Terminology (format %u.%u):\n", t.formatMajor, t.formatMinor);
  std::printf("  suite         %s (\"%s\"), id %s, level %d, version %d\n", t.suiteName, t.suiteDescription,
              FourCCText(t.suiteId).c_str(), t.suiteLevel, t.suiteVersion);
  std::printf("  event         %s (\"%s\"), class %s, id %s, reply %s, direct parameter %s (flags 0x%X)\n",
              t.eventName, t.eventDescription, FourCCText(t.eventClass).c_str(), FourCCText(t.eventId).c_str(),
              FourCCText(t.replyType).c_str(), FourCCText(t.directParamType).c_str(), t.directParamFlags);
  std::printf("  parameters:\n");
  const std::map<uint32_t, const char*> options = {
      {Code("epsT"), "--acceptance"}, {Code("NoRd"), "--notch-radius"}, {Code("LFct"), "--protection"}};
  for (int i = 0; i < t.parameterCount; ++i) {
    const QxTermParameter& q = t.parameters[i];
    const auto opt = options.find(q.key);
    std::printf("    %-22s %s %s  %s .. %s, default %s  %s  (%s)\n", q.name, FourCCText(q.key).c_str(),
                FourCCText(q.type).c_str(), Number(q.minimum).c_str(), Number(q.maximum).c_str(),
                Number(q.defaultValue).c_str(), opt != options.end() ? opt->second : "", q.label);
  }
}

// The recorded descriptor handed to the module, always with every parameter, so that a run
// never depends on what ran before in the process or on the preferences file: --play first,
// the options over it, the defaults (or, for the dialog, the last accepted values) for the rest.
Descriptor BuildDescriptor(const Options& o, const QxTerminology& t) {
  std::map<uint32_t, DescValue> values;
  // Options are checked strictly. A played value outside its range is one the module would
  // ignore; it is replaced below, and the user is told.
  auto put = [&](const QxTermParameter& q, double v, const std::string& from, bool strict) {
    std::string words;
    const ValueCheck check = CheckParameterValue(q, v, words);
    if (check == ValueCheck::NotWhole) Fail(kBadArguments, from + ": " + q.name + " " + words);
    if (check == ValueCheck::OutOfRange) {
      if (strict) Fail(kBadArguments, from + " (" + q.name + ") " + words);
      if (!o.quiet)
        std::fprintf(stderr, "quellix: note: %s: %s %s; the module would ignore it, so the default is used\n",
                     from.c_str(), q.name, words.c_str());
      return;
    }
    values[q.key] = MakeDescValue(q, v);
  };
  if (!o.playFile.empty()) {
    std::string text, error;
    if (!ReadFileFully(o.playFile, size_t(1) << 20, text, error))
      Fail(kUnreadable, "cannot read the recorded parameters: " + error);
    nlohmann::json j;
    try {
      j = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
      Fail(kBadArguments, o.playFile + " is not valid JSON: " + e.what());
    }
    if (!j.is_object() || !j.contains("parameters") || !j["parameters"].is_object())
      Fail(kBadArguments, o.playFile + " has no \"parameters\" object");
    if (j.contains("eventId") && j["eventId"] != FourCCText(t.eventId))
      Fail(kBadArguments, o.playFile + " was recorded for the event " + j["eventId"].dump() + ", not " +
                              FourCCText(t.eventId));
    for (const auto& [name, value] : j["parameters"].items()) {
      const QxTermParameter* q = TermByName(t, name);
      if (!q) Fail(kBadArguments, o.playFile + ": the module has no parameter \"" + name + "\"");
      if (!value.is_number()) Fail(kBadArguments, o.playFile + ": \"" + name + "\" is not a number");
      put(*q, value.get<double>(), o.playFile, false);
    }
    // Without a protection value the module takes the defaults for all three parameters
    // (as in a first run, which records the zeros it was seeded with): so does the replay.
    if (!values.count(Code("LFct"))) values.clear();
  }
  auto fromOption = [&](auto value, const char* key, const char* option) {
    if (!value) return;
    const QxTermParameter* q = TermByKey(t, Code(*reinterpret_cast<const char(*)[5]>(key)));
    if (!q) Fail(kBadModule, std::string("the module's terminology has no parameter for ") + option);
    put(*q, double(*value), option, true);
  };
  const bool chosen = !o.playFile.empty() || o.acceptance || o.notchRadius || o.protection;
  fromOption(o.acceptance, "epsT", "--acceptance");
  fromOption(o.notchRadius, "NoRd", "--notch-radius");
  fromOption(o.protection, "LFct", "--protection");
  std::map<uint32_t, double> rest;
  for (int i = 0; i < t.parameterCount; ++i) rest[t.parameters[i].key] = t.parameters[i].defaultValue;
  if (!chosen && o.dialog)
    if (const auto last = LastAcceptedValues())
      for (const auto& [key, v] : *last)
        if (rest.count(key)) rest[key] = v;
  Descriptor d;
  for (int i = 0; i < t.parameterCount; ++i) {
    const QxTermParameter& q = t.parameters[i];
    if (auto it = values.find(q.key); it != values.end()) {
      d.push_back(it->second);
    } else {
      const double v = rest[q.key];
      d.push_back(MakeDescValue(q, v));
    }
  }
  return d;
}

bool WriteTextAtomically(const std::string& path, const std::string& text, std::string& error) {
  return WriteFileSafely(path, text.data(), text.size(), error);
}

std::string RecordJson(const Descriptor& d, const QxTerminology& t) {
  nlohmann::ordered_json j;
  j["event"] = t.eventName;
  j["eventId"] = FourCCText(t.eventId);
  nlohmann::ordered_json params = nlohmann::ordered_json::object();
  for (const DescValue& v : d) {
    const QxTermParameter* q = TermByKey(t, v.key);
    const std::string name = q ? q->name : FourCCText(v.key);
    if (v.type == kLong)
      params[name] = v.integer;
    else
      params[name] = v.real;
  }
  j["parameters"] = params;
  return j.dump(2) + "\n";
}

int ModuleStatusExit(int16_t status, std::string& words) {
  words = ModuleStatusText(status);
  switch (status) {
    case -128: return kModuleCancelled;
    case -108: return kModuleNoMemory;
    case -43: return kModuleFileError;
    case -36: return kModuleBadFormat;
    case -50: return kModuleBadParam;
    default: return kModuleOther;
  }
}

bool ParseRect(const std::string& s, HostRect32& r) {
  long x, y, w, h;
  char tail;
  if (std::sscanf(s.c_str(), "%ld,%ld,%ld,%ld%c", &x, &y, &w, &h, &tail) != 4) return false;
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x > INT32_MAX - w || y > INT32_MAX - h) return false;
  r = HostRect32{int32_t(y), int32_t(x), int32_t(y + h), int32_t(x + w)};
  return true;
}

// The spectrum view, notch mask and report of the run just made, from the module's analysis
// of the region it filtered with the values it used.
int WriteAnalysis(const Module& m, const Options& o, const Descriptor& used, const Document& doc,
                  const RunRequest& req, const PhaseTimes& times, const Job& job) {
  const bool batch = !o.outputDir.empty();
  AnalysisPictures a;
  std::string error;
  const HostRect32 region = FilteredRegion(doc, req.filterRect, req.mask);
  const int32_t status = AnalyseRegion(m.lib, doc, region, used, QUELLIX_SPECTRUM_SIDE, a, error);
  if (status != 0) {
    std::fprintf(stderr, "quellix: %s: spectrum, mask and report not written: %s\n", job.input.c_str(), error.c_str());
    if (status == 1) return kUnsupported;
    std::string words;
    return ModuleStatusExit(int16_t(status), words);
  }
  auto written = [&](FileError e, const std::string& path) {
    if (e == FileError::None) return kOk;
    std::fprintf(stderr, "quellix: %s: %s\n", path.c_str(), error.c_str());
    return e == FileError::NoMemory ? kOutOfMemory : e == FileError::Unsupported ? kUnsupported : kUnwritable;
  };
  constexpr int kSide = QUELLIX_SPECTRUM_SIDE;
  if (!o.spectrumFile.empty()) {
    const std::string path = OutputFor(o.spectrumFile, batch, job.input, ".png");
    if (const int code = written(SavePicture(path, kSide, kSide, 3, a.view, error), path); code != kOk) return code;
  }
  if (!o.maskFile.empty()) {
    const std::string path = OutputFor(o.maskFile, batch, job.input, ".png");
    if (const int code = written(SavePicture(path, kSide, kSide, 1, a.mask, error), path); code != kOk) return code;
  }
  if (!o.reportFile.empty()) {
    const std::string path = OutputFor(o.reportFile, batch, job.input, ".json");
    if (!WriteTextAtomically(path, AnalysisReport(job.input, a, times), error)) {
      std::fprintf(stderr, "quellix: %s\n", error.c_str());
      return kUnwritable;
    }
  }
  return kOk;
}

int Process(const Module& m, const Options& o, const Descriptor& recorded, const Job& job, bool progress) {
  const std::string input = IsStandardStream(job.input) ? "standard input" : job.input;
  const std::string output = IsStandardStream(job.output) ? "standard output" : job.output;
  auto fail = [&](int code, const std::string& message) {
    // The document layer's messages name the file already.
    if (message.find(input) != std::string::npos)
      std::fprintf(stderr, "quellix: %s\n", message.c_str());
    else
      std::fprintf(stderr, "quellix: %s: %s\n", input.c_str(), message.c_str());
    return code;
  };
  // A file size limit shows as a failed write (the module's preferences, the output), not a dead process.
  IgnoreFileSizeSignal();
  const auto readStart = std::chrono::steady_clock::now();
  Document doc;
  std::string error;
  LoadLimits limits;
  limits.maxWidth = m.res.pipl.maxWidth;
  limits.maxHeight = m.res.pipl.maxHeight;
  switch (LoadDocument(job.input, limits, doc, error)) {
    case FileError::None: break;
    case FileError::Unreadable: return fail(kUnreadable, error);
    case FileError::TooLarge: return fail(kModuleCancelled, error);
    case FileError::NoMemory: return fail(kOutOfMemory, error);
    default: return fail(kUnsupported, error);
  }
  if (!ModuleAcceptsDocument(m.res.pipl, doc.mode, doc.depth, doc.width, doc.height, error))
    return fail(kUnsupported, error);
  PhaseTimes times;
  times.read = std::chrono::duration<double>(std::chrono::steady_clock::now() - readStart).count();

  RunRequest req;
  req.doc = &doc;
  req.filterRect = HostRect32{0, 0, doc.height, doc.width};
  if (!o.rect.empty()) {
    HostRect32 r{};
    if (!ParseRect(o.rect, r)) return fail(kBadArguments, "--rect wants X,Y,W,H with W and H above 0");
    if (r.right > doc.width || r.bottom > doc.height)
      return fail(kBadArguments, "--rect " + o.rect + " reaches outside the " + std::to_string(doc.width) + " x " +
                                     std::to_string(doc.height) + " image");
    req.filterRect = r;
  }
  std::vector<uint8_t> mask;
  if (!o.selectionFile.empty()) {
    switch (LoadMask(o.selectionFile, doc.width, doc.height, mask, error)) {
      case FileError::None: break;
      case FileError::Unreadable: return fail(kUnreadable, error);
      case FileError::NoMemory: return fail(kOutOfMemory, error);
      default: return fail(kBadArguments, error);
    }
    req.mask = &mask;
  }
  req.dialog = o.dialog;
  req.recorded = recorded;
  ProgressBar bar(progress, fs::path(job.input).filename().string(), doc.colours);
  req.progress = [&bar](int32_t done, int32_t total) { bar.Update(done, total); };

  if (gInterrupted)
    return fail(InterruptedExit(), std::string("ended by ") + SignalName(gInterrupted) + " before the run; no output written");
  const auto runStart = std::chrono::steady_clock::now();
  RunResult r = RunFilter(m.entry, req);
  const double runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();
  if (r.status == 0 && !gInterrupted)
    bar.Done();
  else
    bar.Clear();
  if (gInterrupted)
    return fail(InterruptedExit(), std::string("cancelled by ") + SignalName(gInterrupted) +
                                       " (the module ended with " + std::to_string(r.status) + "); no output written");
  if (r.status != 0) {
    std::string words;
    const int code = ModuleStatusExit(r.status, words);
    return fail(code, words + "; no output written");
  }
  if (r.protocolError) std::fprintf(stderr, "quellix: %s: warning: the module asked for rows outside the image\n",
                                    job.input.c_str());
  if (r.handlesLeft) std::fprintf(stderr, "quellix: %s: warning: the module left %d handle(s) unreleased\n",
                                  job.input.c_str(), r.handlesLeft);
  if (r.rowsFiltered == 0 && !o.quiet)
    std::fprintf(stderr, "quellix: %s: note: no pixel was selected; the image is written unchanged\n",
                 job.input.c_str());
  else if (const std::string why = PassThroughReason(doc.mode, doc.depth);
           !why.empty() && !o.quiet && r.pixels == doc.pixels)
    std::fprintf(stderr, "quellix: %s: warning: nothing was filtered; %s\n", job.input.c_str(), why.c_str());

  if (gInterrupted)
    return fail(InterruptedExit(), std::string("cancelled by ") + SignalName(gInterrupted) + "; no output written");
  std::vector<std::string> warnings;
  doc.outputFormat = o.outputFormat;
  const auto writeStart = std::chrono::steady_clock::now();
  const FileError saved = SaveDocument(job.output, doc, r.pixels, warnings, error);
  times.run = runSeconds;
  times.write = std::chrono::duration<double>(std::chrono::steady_clock::now() - writeStart).count();
  for (const std::string& w : warnings)
    std::fprintf(stderr, "quellix: %s: warning: %s\n", output.c_str(), w.c_str());
  switch (saved) {
    case FileError::None: break;
    case FileError::Unsupported: return fail(kUnsupported, error);
    case FileError::NoMemory: return fail(kOutOfMemory, error);
    default: return fail(kUnwritable, error);
  }
  if (gInterrupted)
    return fail(InterruptedExit(), std::string("ended by ") + SignalName(gInterrupted) + "; " + job.output +
                                       " was written before it");

  if (!o.recordFile.empty()) {
    if (!r.written)
      std::fprintf(stderr, "quellix: %s: note: the module recorded no parameters; %s not written\n",
                   job.input.c_str(), o.recordFile.c_str());
    else if (!WriteTextAtomically(o.recordFile, RecordJson(*r.written, m.res.terms), error))
      return fail(kUnwritable, error);
  }
  if (!o.spectrumFile.empty() || !o.maskFile.empty() || !o.reportFile.empty()) {
    const int code = WriteAnalysis(m, o, r.written ? *r.written : recorded, doc, req, times, job);
    if (code != kOk) return code;
  }
  return kOk;
}

// Says why an exception ended a job or the program, and gives its status. Written with
// fprintf alone: after std::bad_alloc a new string may fail too.
int ExceptionExit(const char* where) {
  const char* sep = where[0] ? ": " : "";
  try {
    throw;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "quellix: %s%sout of memory\n", where, sep);
    return kOutOfMemory;
  } catch (const std::length_error& e) {
    std::fprintf(stderr, "quellix: %s%sout of memory (a size too large: %s)\n", where, sep, e.what());
    return kOutOfMemory;
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "quellix: %s%ssystem error: %s\n", where, sep, e.what());
    return e.code() == std::errc::not_enough_memory || e.code() == std::errc::resource_unavailable_try_again
               ? kOutOfMemory
               : kInternal;
  } catch (const CLI::Error& e) {
    std::fprintf(stderr, "quellix: %s%s%s (see --help)\n", where, sep, e.what());
    return kBadArguments;
  } catch (const nlohmann::json::exception& e) {
    std::fprintf(stderr, "quellix: %s%sJSON: %s\n", where, sep, e.what());
    return kBadArguments;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quellix: %s%sinternal error: %s\n", where, sep, e.what());
    return kInternal;
  } catch (...) {
    std::fprintf(stderr, "quellix: %s%sinternal error\n", where, sep);
    return kInternal;
  }
}

// Where no handler catches (a library's start-up code, a library's own thread), the program
// still ends with a message and a status, never an abort.
[[noreturn]] void OnTerminate() {
  int code = kInternal;
  if (std::current_exception()) {
    code = ExceptionExit("cannot go on");
  } else {
    std::fprintf(stderr, "quellix: internal error: the program cannot go on\n");
  }
  std::fflush(nullptr);
  ::_exit(code);
}

// Some libraries' start-up code does not check its allocations; under a small address-space
// limit it crashes before main. Until main begins, that crash ends with a message.
struct sigaction gStartupSegv {}, gStartupBus {};

void OnStartupCrash(int) {
  constexpr char kText[] = "quellix: a library crashed while the program started, most likely for lack of memory\n";
  [[maybe_unused]] const ssize_t n = ::write(2, kText, sizeof kText - 1);
  ::_exit(kOutOfMemory);
}

void InstallTerminateHandler(int, char**, char**) {
  std::set_terminate(&OnTerminate);
  struct sigaction sa {};
  sa.sa_handler = &OnStartupCrash;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGSEGV, &sa, &gStartupSegv);
  ::sigaction(SIGBUS, &sa, &gStartupBus);
}

// One input; an exception ends this input only.
int ProcessGuarded(const Module& m, const Options& o, const Descriptor& recorded, const Job& job, bool progress) {
  try {
    return Process(m, o, recorded, job, progress);
  } catch (...) {
    return ExceptionExit(job.input.c_str());
  }
}

constexpr int kNotRun = -1;

// What a worker tells the parent after each input: its index and its status (0: written).
struct JobReport {
  uint32_t index;
  int32_t status;
};

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

void RunSequentially(const Module& m, const Options& o, const Descriptor& recorded, const std::vector<Job>& jobs,
                     bool progress, std::vector<int>& statuses) {
  for (size_t i = 0; i < jobs.size() && !gInterrupted; ++i)
    statuses[i] = ProcessGuarded(m, o, recorded, jobs[i], progress);
}

[[noreturn]] void RunWorker(const Module& m, const Options& o, const Descriptor& recorded,
                            const std::vector<Job>& jobs, size_t first, size_t step, int fd) {
  int code = kOk;
  for (size_t i = first; i < jobs.size() && !gInterrupted; i += step) {
    const JobReport report{uint32_t(i), int32_t(ProcessGuarded(m, o, recorded, jobs[i], false))};
    if (!WriteAll(fd, &report, sizeof report)) code = kInternal;
  }
  std::fflush(nullptr);
  ::_exit(gInterrupted ? InterruptedExit() : code);
}

// Runs the inputs in `workers` processes, input i in worker i % workers. The parent passes
// every ending signal on to the workers and waits for them; `statuses` gets each input's status
// as its worker reported it, or what ended the worker for an input it did not report.
void RunInWorkers(const Module& m, const Options& o, const Descriptor& recorded, const std::vector<Job>& jobs,
                  size_t workers, std::vector<int>& statuses) {
  std::fflush(nullptr);
  struct Worker {
    pid_t pid;
    int fd;
  };
  std::vector<Worker> started;
  for (size_t w = 0; w < workers && !gInterrupted; ++w) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) break;
    HoldEndSignals(true);
    const pid_t pid = ::fork();
    if (pid == 0) {
      gWorkerCount = 0;
      gParent = ::getppid();
      ::close(fds[0]);
      for (const Worker& s : started) ::close(s.fd);
      HoldEndSignals(false);
      RunWorker(m, o, recorded, jobs, w, workers, fds[1]);
    }
    ::close(fds[1]);
    if (pid < 0) {
      ::close(fds[0]);
      HoldEndSignals(false);
      break;
    }
    gWorkers[gWorkerCount] = pid;
    gWorkerCount = gWorkerCount + 1;
    started.push_back({pid, fds[0]});
    HoldEndSignals(false);
  }
  if (started.size() < workers && !gInterrupted)
    std::fprintf(stderr, "quellix: cannot start worker %zu of %zu; its inputs are not run\n", started.size() + 1,
                 workers);

  // Reports, until every worker has closed its pipe.
  std::vector<pollfd> polls;
  for (const Worker& s : started) polls.push_back({s.fd, POLLIN, 0});
  for (size_t open = polls.size(); open > 0;) {
    if (::poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (pollfd& p : polls) {
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      JobReport report;
      const ssize_t n = ::read(p.fd, &report, sizeof report);
      if (n < 0 && errno == EINTR) continue;
      if (n == ssize_t(sizeof report) && report.index < jobs.size()) {
        statuses[report.index] = report.status;
        continue;
      }
      ::close(p.fd);  // end of file, or a report that makes no sense: the worker is done
      p.fd = -1;
      --open;
    }
  }
  for (size_t w = 0; w < started.size(); ++w) {
    int ws = 0;
    while (::waitpid(started[w].pid, &ws, 0) < 0 && errno == EINTR) {
    }
    HoldEndSignals(true);  // a reaped worker's pid may be reused: no more signals to it
    for (int i = 0; i < gWorkerCount; ++i)
      if (gWorkers[i] == started[w].pid) {
        gWorkers[i] = gWorkers[gWorkerCount - 1];
        gWorkerCount = gWorkerCount - 1;
        break;
      }
    HoldEndSignals(false);
    int ended = kInternal;
    if (WIFEXITED(ws)) {
      ended = WEXITSTATUS(ws);
    } else if (WIFSIGNALED(ws)) {
      ended = SignalExit(WTERMSIG(ws));
      std::fprintf(stderr, "quellix: a worker process was ended by %s\n", SignalName(WTERMSIG(ws)));
    }
    for (size_t i = w; i < jobs.size(); i += workers)
      if (statuses[i] == kNotRun && !gInterrupted) statuses[i] = ended == kOk ? kInternal : ended;
  }
  for (size_t w = started.size(); w < workers; ++w)
    for (size_t i = w; i < jobs.size(); i += workers)
      if (statuses[i] == kNotRun && !gInterrupted) statuses[i] = kInternal;
}

// The program's status: that of the first input (in the order given) that failed. After a
// signal, the status it asks for, and with several inputs a list of what was written.
int Conclude(const std::vector<Job>& jobs, const std::vector<int>& statuses) {
  if (gInterrupted && jobs.size() > 1) {
    std::string written, missing;
    size_t count = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
      std::string& list = statuses[i] == kOk ? written : missing;
      list += (list.empty() ? "" : ", ") + jobs[i].output;
      count += statuses[i] == kOk;
    }
    std::fprintf(stderr, "quellix: ended by %s; %zu of %zu outputs written%s%s%s%s\n", SignalName(gInterrupted),
                 count, jobs.size(), written.empty() ? "" : ": ", written.c_str(),
                 missing.empty() ? "" : "; not written: ", missing.c_str());
  }
  if (gInterrupted && jobs.size() == 1 && statuses[0] == kNotRun)
    std::fprintf(stderr, "quellix: ended by %s before the run; no output written\n", SignalName(gInterrupted));
  if (gInterrupted) return InterruptedExit();
  for (int s : statuses)
    if (s != kOk) return s == kNotRun ? kInternal : s;
  return kOk;
}

bool SamePath(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const fs::path ca = fs::weakly_canonical(fs::absolute(a), ea), cb = fs::weakly_canonical(fs::absolute(b), eb);
  if (!ea && !eb) return ca == cb;
  return fs::absolute(a).lexically_normal() == fs::absolute(b).lexically_normal();
}

// Refuses, before anything runs, inputs that are no regular files (a FIFO or a device would
// hang the reader) and a --record file that would replace an input, an output or no file.
void CheckFilesUpFront(const Options& o, const std::vector<Job>& jobs, const std::string& modulePath) {
  std::string error;
  for (const Job& job : jobs) {
    struct stat st {};
    // A missing input fails on its own turn; the other inputs still run.
    if (::stat(job.input.c_str(), &st) == 0 && !CheckRegularInput(job.input, "the input", error))
      Fail(kUnreadable, error);
  }
  if (!o.selectionFile.empty() && !CheckRegularInput(o.selectionFile, "the selection", error))
    Fail(kUnreadable, error);
  if (!o.playFile.empty() && !CheckRegularInput(o.playFile, "the recorded parameters", error))
    Fail(kUnreadable, error);
  if (o.recordFile.empty()) return;
  struct stat st {};
  if (::stat(o.recordFile.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    Fail(kBadArguments, "--record " + o.recordFile + " is " +
                            (S_ISDIR(st.st_mode) ? "a folder" : S_ISFIFO(st.st_mode) ? "a FIFO" : "a device or other special file") +
                            ", not a file to replace");
  auto refuse = [&](const std::string& other, const char* role) {
    if (SameFile(o.recordFile, other) || SamePath(o.recordFile, other))
      Fail(kBadArguments, "--record " + o.recordFile + " names " + role + " " + other + "; give another file");
  };
  for (const Job& job : jobs) {
    refuse(job.input, "the input");
    refuse(job.output, "the output");
  }
  if (!o.selectionFile.empty()) refuse(o.selectionFile, "the selection");
  refuse(modulePath, "the module");
}

// The manual: installed beside the program (P/bin/quellix, P/share/doc/quellix/manual.html),
// or the build tree's copy (build/quellix, build/docs/manual.html).
std::string ManualPath() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  const fs::path folder = ec ? fs::path(".") : exe.parent_path();
  const fs::path installed = (folder / "../share/doc/quellix/manual.html").lexically_normal();
  const fs::path built = folder / "docs/manual.html";
  if (fs::exists(installed, ec)) return installed.string();
  if (fs::exists(built, ec)) return built.string();
  return installed.string();
}

constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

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
  if (SamePath(input, o.tuningSheet)) Fail(kBadArguments, "--tuning-sheet names the input; give another file");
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
  std::vector<double> values;
  for (size_t start = eq + 1; start <= o.vary.size();) {
    const size_t comma = std::min(o.vary.find(',', start), o.vary.size());
    const std::string item = o.vary.substr(start, comma - start);
    char* end = nullptr;
    const double v = std::strtod(item.c_str(), &end);
    if (item.empty() || !end || *end != '\0' || !std::isfinite(v))
      Fail(kBadArguments, "--vary: \"" + item + "\" is not a number");
    if (q->type == kLong && v != std::floor(v)) Fail(kBadArguments, "--vary: " + name + " takes whole numbers, not " + item);
    if (!(v >= q->minimum && v <= q->maximum))
      Fail(kBadArguments, "--vary: " + name + " must be between " + Number(q->minimum) + " and " + Number(q->maximum) +
                              ", not " + item);
    values.push_back(v);
    start = comma + 1;
  }
  if (values.size() > 16) Fail(kBadArguments, "--vary: at most 16 values");

  Document doc;
  LoadLimits limits;
  limits.maxWidth = m.res.pipl.maxWidth;
  limits.maxHeight = m.res.pipl.maxHeight;
  switch (LoadDocument(input, limits, doc, error)) {
    case FileError::None: break;
    case FileError::Unreadable: Fail(kUnreadable, error);
    case FileError::TooLarge: Fail(kModuleCancelled, error);
    case FileError::NoMemory: Fail(kOutOfMemory, error);
    default: Fail(kUnsupported, error);
  }
  if (!ModuleAcceptsDocument(m.res.pipl, doc.mode, doc.depth, doc.width, doc.height, error)) Fail(kUnsupported, error);
  AskForThreads(m, o, 1);

  const Descriptor base = BuildDescriptor(o, t);
  TuningSheetRequest req;
  req.entry = m.entry;
  req.module = m.lib;
  req.doc = &doc;
  req.fontFile = kFontFile;
  req.output = o.tuningSheet;
  // The options' words, which the manual and --help use.
  auto word = [](uint32_t key) -> std::string {
    if (key == Code("epsT")) return "acceptance";
    if (key == Code("NoRd")) return "notch radius";
    if (key == Code("LFct")) return "protection";
    return FourCCText(key);
  };
  std::string fixed;
  for (const DescValue& d : base) {
    if (d.key == q->key) continue;
    fixed += std::string(fixed.empty() ? "" : ", ") + word(d.key) + " " + Number(d.type == kLong ? d.integer : d.real);
  }
  req.title = fs::path(input).filename().string() + ": " + word(q->key) + " varied (" + fixed + ")";
  for (double v : values) {
    TuningRow row;
    row.values = base;
    for (DescValue& d : row.values)
      if (d.key == q->key) d = DescValue{q->key, q->type, q->type == kLong ? int32_t(v) : 0, v};
    row.label = word(q->key) + " " + Number(v);
    req.rows.push_back(row);
  }
  const bool progress = !o.quiet && ::isatty(2);
  req.starting = [&](size_t i) {
    if (progress) std::fprintf(stderr, "\rquellix: tuning sheet: run %zu of %zu", i + 1, values.size());
  };
  TuningSheetResult result;
  const bool made = MakeTuningSheet(req, result, error);
  if (progress) std::fprintf(stderr, "\r\033[K");
  if (gInterrupted) Fail(InterruptedExit(), std::string("ended by ") + SignalName(gInterrupted) + "; no sheet written");
  if (!made) {
    std::fprintf(stderr, "quellix: %s: %s\n", input.c_str(), error.c_str());
    if (result.status != 0) {
      std::string words;
      return ModuleStatusExit(result.status, words);
    }
    return kUnwritable;
  }
  // What the sheet shows, on stdout: the result of the command, not a note.
  std::printf("%s: %zu rows, crop %d x %d at %d,%d, sheet %d x %d\n", o.tuningSheet.c_str(), values.size(),
                result.cropSide, result.cropSide, result.cropLeft, result.cropTop, result.width, result.height);
  return kOk;
}

int Main(int argc, char** argv);

int Main(int argc, char** argv) {
  Options o;
  CLI::App app{
      "quellix - remove repeating patterns (halftone screens, moire, interference) from image files\n"
      "with the Quellix filter module.\n\n"
      "  quellix [options] INPUT OUTPUT\n"
      "  quellix [options] INPUT... --output-dir DIR\n\n"
      "Reads PNG, TIFF, EXR and the other formats OpenImageIO knows: grayscale and RGB in 8 and\n"
      "16 bits and floating point, with alpha; Lab and CMYK TIFF. Floating-point images pass\n"
      "through unchanged. The output keeps the input's channels and sample type.\n"
      "INPUT - reads standard input, OUTPUT - writes standard output.",
      "quellix"};
  app.footer(std::string("Examples:\n"
                         "  quellix --spectrum s.png --mask m.png --report r.json scan.png clean.png\n"
                         "  quellix --tuning-sheet sheet.png --vary acceptance=40,60,80 scan.png\n"
                         "  quellix scan.png clean.png\n"
                         "  quellix --acceptance 80 --notch-radius 4 scan.tif clean.tif\n"
                         "  quellix --rect 100,50,640,480 --record params.json scan.png clean.png\n"
                         "  quellix --play params.json -j 4 page*.png --output-dir cleaned/\n"
                         "  convert scan.tif png:- | quellix - - --output-format png > clean.png\n"
                         "  quellix --info\n\n") +
             "The manual: " + ManualPath() + "\n\n" + kExitTable);
  app.add_option("inputs", o.inputs, "INPUT OUTPUT, or the inputs when --output-dir is given");
  app.add_option("--output-dir", o.outputDir, "write each result under its input's name into DIR")->type_name("DIR");
  app.add_option("--output-format", o.outputFormat,
                 "format to write (png, tiff, jpeg, exr, ...); default: the output's extension, or for "
                 "OUTPUT - the input's format")
      ->type_name("FORMAT");
  app.add_option("--module", o.modulePath,
                 "the filter module (default: $QUELLIX_MODULE, else ../lib/quellix/Quellix64.8bf from this "
                 "program's folder, else Quellix64.8bf beside it)")
      ->type_name("PATH");
  app.add_option("--acceptance", o.acceptance, "pattern frequency acceptance in %, 0 to 100 (default 60)")
      ->type_name("INT");
  app.add_option("--notch-radius", o.notchRadius, "notch radius in spectrum pixels, 1 to 16 (default 6)")
      ->type_name("R");
  app.add_option("--protection", o.protection,
                 "low frequency protection, 1 to 128; larger protects a smaller disc (default 8)")
      ->type_name("P");
  app.add_option("--selection", o.selectionFile, "filter only where this 8-bit mask is above 127 (same size)")
      ->type_name("MASK");
  app.add_option("--rect", o.rect, "filter only this rectangle: left, top, width, height")->type_name("X,Y,W,H");
  app.add_option("--record", o.recordFile, "save the parameters the module recorded as JSON")->type_name("FILE");
  app.add_option("--play", o.playFile, "replay parameters from a --record file (options given win)")
      ->type_name("FILE");
  app.add_flag("--dialog", o.dialog, "ask the module for its dialog (default: run silently)");
  app.add_flag("--info", o.info, "print the module's property list and terminology and exit");
  app.add_option("-j,--jobs", o.jobs, "with --output-dir: run N worker processes")->type_name("N");
  app.add_option("--threads", o.threads,
                 "threads the module may use in each run; 0 = all cores, 1 = none of its own (default: all "
                 "cores, shared among the -j workers); the result is the same for every count")
      ->type_name("N");
  app.add_flag("-q,--quiet", o.quiet, "no progress bar and no notes");
  app.set_version_flag("-V,--version", std::string("quellix ") + QUELLIX_VERSION);
  app.add_option("--spectrum", o.spectrumFile,
                 "also write the dialog's flat spectrum view for the run's values (512 x 512 PNG), the removed "
                 "frequencies tinted and the protected disc drawn; with --output-dir a folder, one per input")
      ->type_name("FILE.png");
  app.add_option("--mask", o.maskFile,
                 "also write the run's 512 x 512 notch mask (0 keeps a frequency, 255 removes it); with "
                 "--output-dir a folder")
      ->type_name("FILE.png");
  app.add_option("--report", o.reportFile,
                 "also write N, the threshold, the marked pixels and notches, each channel's removed energy "
                 "share and the time of each phase as JSON; with --output-dir a folder")
      ->type_name("FILE.json");
  app.add_option("--tuning-sheet", o.tuningSheet,
                 "write one picture to choose a value from: for each value of --vary, the most patterned crop "
                 "before and after and the spectrum with its marks (takes one INPUT, no OUTPUT)")
      ->type_name("SHEET.png");
  app.add_option("--vary", o.vary, "with --tuning-sheet: the parameter and its values, e.g. acceptance=40,60,80 "
                                   "(acceptance, notch-radius or protection)")
      ->type_name("NAME=V1,V2,...");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "quellix: %s (see --help)\n", e.what());
    return kBadArguments;
  }

  o.modulePath = FindModule(o.modulePath).path;
  if (o.info) {
    PrintInfo(LoadModule(o.modulePath, false));
    return kOk;
  }

  if (!o.tuningSheet.empty() || !o.vary.empty()) return TuningSheetMain(o);

  NeedFileLayer();
  if (!o.outputFormat.empty() && !KnownOutputFormat(o.outputFormat))
    Fail(kBadArguments, "--output-format " + o.outputFormat + ": no such image format is known");
  std::vector<Job> jobs;
  if (o.outputDir.empty()) {
    if (o.inputs.size() != 2) Fail(kBadArguments, "give INPUT OUTPUT, or inputs with --output-dir DIR (see --help)");
    jobs.push_back({o.inputs[0], o.inputs[1]});
  } else {
    if (o.inputs.empty()) Fail(kBadArguments, "no input given (see --help)");
    std::error_code ec;
    fs::create_directories(o.outputDir, ec);  // a missing folder is made, as mkdir -p would
    if (!fs::is_directory(o.outputDir)) Fail(kBadArguments, "--output-dir " + o.outputDir + " is not a folder");
    std::set<std::string> names;
    // A chosen format names its files too: a TIFF is not left under a .png name.
    const std::string extension = o.outputFormat.empty() ? std::string() : ExtensionForFormat(o.outputFormat);
    for (const std::string& in : o.inputs) {
      std::string name = fs::path(in).filename().string();
      if (!extension.empty()) name = fs::path(name).replace_extension(extension).string();
      if (!names.insert(name).second) Fail(kBadArguments, "two inputs are named " + name + "; their outputs would collide");
      jobs.push_back({in, (fs::path(o.outputDir) / name).string()});
    }
  }
  for (const Job& job : jobs) {
    if (!o.outputDir.empty() && IsStandardStream(job.input))
      Fail(kBadArguments, "- (standard input) cannot go with --output-dir; give INPUT OUTPUT");
    if (IsStandardStream(job.output) && ::isatty(1))
      Fail(kBadArguments, "standard output is a terminal; redirect it to a file or a pipe");
  }
  if (o.jobs < 1) Fail(kBadArguments, "-j wants at least 1");
  if (!o.outputDir.empty() && (!o.spectrumFile.empty() || !o.maskFile.empty() || !o.reportFile.empty())) {
    std::set<std::string> stems;
    for (const Job& job : jobs)
      if (!stems.insert(fs::path(job.input).stem().string()).second)
        Fail(kBadArguments, "two inputs are named " + fs::path(job.input).stem().string() +
                                "; their spectra, masks or reports would collide");
  }
  if (!o.outputDir.empty())
    for (const std::string* folder : {&o.spectrumFile, &o.maskFile, &o.reportFile}) {
      if (folder->empty()) continue;
      std::error_code ec;
      fs::create_directories(*folder, ec);
      if (!fs::is_directory(*folder))
        Fail(kBadArguments, "with --output-dir, --spectrum, --mask and --report name folders; " + *folder + " is not one");
    }
  if (o.threads && *o.threads < 0) Fail(kBadArguments, "--threads wants 0 (all cores) or more");
  if (!o.recordFile.empty() && jobs.size() > 1) Fail(kBadArguments, "--record takes a single input");
  if (!o.rect.empty()) {
    HostRect32 r{};
    if (!ParseRect(o.rect, r)) Fail(kBadArguments, "--rect wants X,Y,W,H with X, Y at least 0 and W, H above 0");
  }

  if (o.dialog && !DisplayAvailable()) Fail(kNoDisplay, kNoDisplayMessage);
  CheckFilesUpFront(o, jobs, o.modulePath);

  const Module m = LoadModule(o.modulePath, true);
  const Descriptor recorded = BuildDescriptor(o, m.res.terms);

  std::vector<int> statuses(jobs.size(), kNotRun);
  const size_t workers = std::min<size_t>({size_t(o.jobs), jobs.size(), size_t(kMaxWorkers)});
  AskForThreads(m, o, workers);
  if (workers <= 1)
    RunSequentially(m, o, recorded, jobs, !o.quiet && ::isatty(2), statuses);
  else
    RunInWorkers(m, o, recorded, jobs, workers, statuses);
  return Conclude(jobs, statuses);
}

}  // namespace

// Before any shared library's initialisers run: one of them starts a thread, which under a
// small address-space limit throws std::system_error before main.
__attribute__((section(".preinit_array"), used)) void (*const kEarlyTerminateHandler)(int, char**, char**) =
    &InstallTerminateHandler;

int main(int argc, char** argv) {
  ::sigaction(SIGSEGV, &gStartupSegv, nullptr);  // from here on a crash is a crash
  ::sigaction(SIGBUS, &gStartupBus, nullptr);
  IgnoreFileSizeSignal();
  CatchEndSignals(&OnEndSignal);
  try {
    return Main(argc, argv);
  } catch (...) {
    return ExceptionExit("");
  }
}
