// quellix: runs the Quellix filter module on image files, as a host program.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "document.h"
#include "safe_file.h"
#include "filter_host.h"
#include "module_info.h"

namespace fs = std::filesystem;
using namespace quellix;

namespace {

// Exit statuses; --help lists them.
enum Exit : int {
  kOk = 0,
  kInternal = 1,
  kBadArguments = 2,
  kBadModule = 3,
  kUnreadable = 4,
  kUnsupported = 5,
  kUnwritable = 6,
  kModuleCancelled = 10,  // -128 without Ctrl-C: too large, or the dialog was cancelled
  kModuleNoMemory = 11,   // -108
  kModuleFileError = 12,  // -43
  kModuleBadFormat = 13,  // -36
  kModuleBadParam = 14,   // -50
  kModuleOther = 15,      // any other non-zero status
  kInterrupted = 130,     // Ctrl-C: the module answered -128, nothing written
};

constexpr const char* kExitTable =
    "Exit status:\n"
    "  0    success\n"
    "  2    bad arguments (unknown option, value out of range, bad --rect, selection of\n"
    "       the wrong size, unreadable --play file)\n"
    "  3    the module cannot be loaded, has no property list or no entry point\n"
    "  4    an input or selection file is missing or cannot be read\n"
    "  5    the document is not supported (by quellix or by the module's property list)\n"
    "  6    the output cannot be written\n"
    "  10   the module cancelled (-128): image or selection over 7500 pixels, or the\n"
    "       dialog was cancelled\n"
    "  11   the module ran out of memory (-108)\n"
    "  12   the module reported a file error (-43)\n"
    "  13   the module does not know the pixel format (-36)\n"
    "  14   the module reported a bad parameter (-50)\n"
    "  15   the module reported another error (the message gives its number)\n"
    "  130  interrupted with Ctrl-C (the module stopped with -128; no output written)\n"
    "With several inputs the status is that of the first input that failed.\n";

void OnInterrupt(int) {
  if (gInterrupted) {
    RemoveTemporariesFromSignal();
    ::_exit(kInterrupted);
  }
  gInterrupted = 1;
}

struct Module {
  std::string path;
  QxPlugInResources res{};
  PluginMainProc entry = nullptr;
};

const QxTermParameter* TermByKey(const QxTerminology& t, uint32_t key) {
  for (int i = 0; i < t.parameterCount; ++i)
    if (t.parameters[i].key == key) return &t.parameters[i];
  return nullptr;
}
const QxTermParameter* TermByName(const QxTerminology& t, const std::string& name) {
  for (int i = 0; i < t.parameterCount; ++i)
    if (name == t.parameters[i].name || name == FourCCText(t.parameters[i].key)) return &t.parameters[i];
  return nullptr;
}

constexpr uint32_t Code(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}
constexpr uint32_t kLong = Code("long");

std::string Number(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

// ---- progress bar ----

class ProgressBar {
 public:
  ProgressBar(bool enabled, std::string label) : enabled_(enabled), label_(std::move(label)) {}
  ~ProgressBar() { Finish(); }
  void Update(int32_t done, int32_t total) {
    if (!enabled_ || total <= 0) return;
    const int permille = int(std::clamp<int64_t>(int64_t(done) * 1000 / total, 0, 1000));
    if (permille == last_) return;
    last_ = permille;
    constexpr int kWidth = 30;
    const int filled = permille * kWidth / 1000;
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label_.c_str(), filled, "##############################",
                 kWidth - filled, "", permille / 10);
    std::fflush(stderr);
    shown_ = true;
  }
  void Finish() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
    shown_ = false;
  }

 private:
  bool enabled_;
  std::string label_;
  int last_ = -1;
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
  bool dialog = false, info = false, quiet = false;
  int jobs = 1;
};

struct Job {
  std::string input, output;
};

[[noreturn]] void Fail(int code, const std::string& message) {
  std::fprintf(stderr, "quellix: %s\n", message.c_str());
  std::exit(code);
}

std::string DefaultModulePath() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ((ec ? fs::path(".") : exe.parent_path()) / "Quellix64.8bf").string();
}

Module LoadModule(const std::string& path, bool needEntry) {
  Module m;
  m.path = path;
  std::string error;
  if (!ReadModuleResources(path, m.res, error)) Fail(kBadModule, error);
  if (m.res.pipl.kind != Code("8BFM")) Fail(kBadModule, path + " is not a filter module (kind " +
                                                           FourCCText(m.res.pipl.kind) + ")");
  if (!needEntry) return m;
  void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) Fail(kBadModule, std::string("cannot load the module: ") + ::dlerror());
  m.entry = reinterpret_cast<PluginMainProc>(::dlsym(lib, m.res.pipl.entryPoint));
  if (!m.entry)
    Fail(kBadModule, path + " has no entry point \"" + m.res.pipl.entryPoint + "\" (named by its property list)");
  return m;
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

// The recorded descriptor handed to the module: --play first, the options over it.
std::optional<Descriptor> BuildDescriptor(const Options& o, const QxTerminology& t) {
  std::map<uint32_t, DescValue> values;
  // Options are checked strictly. A played record goes to the module as it was recorded
  // (a first run records the zeros it was seeded with); the module ignores values outside
  // its ranges, and the user is told.
  auto put = [&](const QxTermParameter& q, double v, const std::string& from, bool strict) {
    if (q.type == kLong && v != std::floor(v))
      Fail(kBadArguments, from + ": " + q.name + " must be a whole number, not " + Number(v));
    if (!(v >= q.minimum && v <= q.maximum)) {
      const std::string range = std::string(" must be between ") + Number(q.minimum) + " and " +
                                Number(q.maximum) + ", not " + Number(v);
      if (strict) Fail(kBadArguments, from + " (" + q.name + ")" + range);
      if (!o.quiet) std::fprintf(stderr, "quellix: note: %s: %s%s; the module ignores it\n", from.c_str(), q.name,
                                range.c_str());
    }
    if (q.type == kLong && !(v >= INT32_MIN && v <= INT32_MAX))
      Fail(kBadArguments, from + ": " + q.name + " " + Number(v) + " is not a 32-bit integer");
    values[q.key] = DescValue{q.key, q.type, q.type == kLong ? int32_t(v) : 0, v};
  };
  if (!o.playFile.empty()) {
    std::ifstream f(o.playFile);
    if (!f) Fail(kUnreadable, "cannot read the recorded parameters " + o.playFile);
    nlohmann::json j;
    try {
      j = nlohmann::json::parse(f);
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
  }
  auto fromOption = [&](auto value, const char* key, const char* option) {
    if (!value) return;
    const QxTermParameter* q = TermByKey(t, Code(*reinterpret_cast<const char(*)[5]>(key)));
    if (!q) Fail(kBadModule, std::string("the module's terminology has no parameter for ") + option);
    put(*q, double(*value), option, true);
  };
  fromOption(o.acceptance, "epsT", "--acceptance");
  fromOption(o.notchRadius, "NoRd", "--notch-radius");
  fromOption(o.protection, "LFct", "--protection");
  if (values.empty()) return std::nullopt;
  // A partial set from the options: the module takes its defaults only when the protection
  // value is missing, and then for all three, so the others are completed here.
  if (o.playFile.empty())
    for (int i = 0; i < t.parameterCount; ++i) {
      const QxTermParameter& q = t.parameters[i];
      if (!values.count(q.key))
        values[q.key] = DescValue{q.key, q.type, q.type == kLong ? int32_t(q.defaultValue) : 0, q.defaultValue};
    }
  Descriptor d;
  for (int i = 0; i < t.parameterCount; ++i)
    if (auto it = values.find(t.parameters[i].key); it != values.end()) d.push_back(it->second);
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
  switch (status) {
    case -128:
      words = "the module cancelled the run (-128): the image or selection is over its size limit, or the "
              "dialog was cancelled";
      return kModuleCancelled;
    case -108: words = "the module ran out of memory (-108)"; return kModuleNoMemory;
    case -43: words = "the module reported a file error (-43)"; return kModuleFileError;
    case -36: words = "the module does not know this pixel format (-36)"; return kModuleBadFormat;
    case -50: words = "the module reported a bad parameter (-50)"; return kModuleBadParam;
    default: words = "the module reported error " + std::to_string(status); return kModuleOther;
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

int Process(const Module& m, const Options& o, const std::optional<Descriptor>& recorded, const Job& job,
            bool progress) {
  auto fail = [&](int code, const std::string& message) {
    std::fprintf(stderr, "quellix: %s: %s\n", job.input.c_str(), message.c_str());
    return code;
  };
  // A file size limit shows as a failed write (the module's preferences, the output), not a dead process.
  IgnoreFileSizeSignal();
  // The record file is written last: it must not be a file the run reads or writes.
  if (!o.recordFile.empty() &&
      (SameFile(o.recordFile, job.input) || SameFile(o.recordFile, job.output) ||
       fs::path(o.recordFile).lexically_normal() == fs::path(job.output).lexically_normal()))
    return fail(kBadArguments, "--record " + o.recordFile + " names the input or the output; give another file");
  Document doc;
  std::string error;
  LoadLimits limits;
  limits.maxWidth = m.res.pipl.maxWidth;
  limits.maxHeight = m.res.pipl.maxHeight;
  switch (LoadDocument(job.input, limits, doc, error)) {
    case FileError::None: break;
    case FileError::Unreadable: return fail(kUnreadable, error);
    case FileError::TooLarge: return fail(kModuleCancelled, error);
    case FileError::NoMemory: return fail(kModuleNoMemory, error);
    default: return fail(kUnsupported, error);
  }
  if (!ModuleAcceptsDocument(m.res.pipl, doc.mode, doc.depth, doc.width, doc.height, error))
    return fail(kUnsupported, error);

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
      case FileError::NoMemory: return fail(kModuleNoMemory, error);
      default: return fail(kBadArguments, error);
    }
    req.mask = &mask;
  }
  req.dialog = o.dialog;
  req.recorded = recorded;
  ProgressBar bar(progress, fs::path(job.input).filename().string());
  req.progress = [&bar](int32_t done, int32_t total) { bar.Update(done, total); };

  RunResult r = RunFilter(m.entry, req);
  bar.Finish();
  if (gInterrupted) return fail(kInterrupted, "cancelled with Ctrl-C (the module ended with " +
                                                  std::to_string(r.status) + "); no output written");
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

  if (gInterrupted) return fail(kInterrupted, "cancelled with Ctrl-C; no output written");
  std::vector<std::string> warnings;
  const FileError saved = SaveDocument(job.output, doc, r.pixels, warnings, error);
  for (const std::string& w : warnings)
    std::fprintf(stderr, "quellix: %s: warning: %s\n", job.output.c_str(), w.c_str());
  switch (saved) {
    case FileError::None: break;
    case FileError::Unsupported: return fail(kUnsupported, error);
    case FileError::NoMemory: return fail(kModuleNoMemory, error);
    default: return fail(kUnwritable, error);
  }
  if (gInterrupted) return fail(kInterrupted, "interrupted with Ctrl-C; " + job.output + " was written before it");

  if (!o.recordFile.empty()) {
    if (!r.written)
      std::fprintf(stderr, "quellix: %s: note: the module recorded no parameters; %s not written\n",
                   job.input.c_str(), o.recordFile.c_str());
    else if (!WriteTextAtomically(o.recordFile, RecordJson(*r.written, m.res.terms), error))
      return fail(kUnwritable, error);
  }
  return kOk;
}

int RunJobs(const Module& m, const Options& o, const std::optional<Descriptor>& recorded,
            const std::vector<Job>& jobs, size_t first, size_t step, bool progress) {
  int status = kOk;
  for (size_t i = first; i < jobs.size(); i += step) {
    if (gInterrupted) return kInterrupted;
    const int s = Process(m, o, recorded, jobs[i], progress);
    if (s == kInterrupted) return s;
    if (status == kOk) status = s;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app{
      "quellix - remove repeating patterns (halftone screens, moire, interference) from image files\n"
      "with the Quellix filter module.\n\n"
      "  quellix [options] INPUT OUTPUT\n"
      "  quellix [options] INPUT... --output-dir DIR\n\n"
      "Reads PNG, TIFF, EXR and the other formats OpenImageIO knows: grayscale and RGB in 8 and\n"
      "16 bits and floating point, with alpha; Lab and CMYK TIFF. Floating-point images pass\n"
      "through unchanged. The output keeps the input's channels and sample type.",
      "quellix"};
  app.footer(std::string("Examples:\n"
                         "  quellix scan.png clean.png\n"
                         "  quellix --acceptance 80 --notch-radius 4 scan.tif clean.tif\n"
                         "  quellix --rect 100,50,640,480 --record params.json scan.png clean.png\n"
                         "  quellix --play params.json -j 4 page*.png --output-dir cleaned/\n"
                         "  quellix --info\n\n") +
             kExitTable);
  app.add_option("inputs", o.inputs, "INPUT OUTPUT, or the inputs when --output-dir is given");
  app.add_option("--output-dir", o.outputDir, "write each result under its input's name into DIR")->type_name("DIR");
  app.add_option("--module", o.modulePath, "the filter module (default: Quellix64.8bf next to this program)")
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
  app.add_flag("-q,--quiet", o.quiet, "no progress bar and no notes");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "quellix: %s (see --help)\n", e.what());
    return kBadArguments;
  }

  if (o.modulePath.empty()) o.modulePath = DefaultModulePath();
  if (o.info) {
    PrintInfo(LoadModule(o.modulePath, false));
    return kOk;
  }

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
    for (const std::string& in : o.inputs) {
      const std::string name = fs::path(in).filename().string();
      if (!names.insert(name).second) Fail(kBadArguments, "two inputs are named " + name + "; their outputs would collide");
      jobs.push_back({in, (fs::path(o.outputDir) / name).string()});
    }
  }
  if (o.jobs < 1) Fail(kBadArguments, "-j wants at least 1");
  if (!o.recordFile.empty() && jobs.size() > 1) Fail(kBadArguments, "--record takes a single input");
  if (!o.rect.empty()) {
    HostRect32 r{};
    if (!ParseRect(o.rect, r)) Fail(kBadArguments, "--rect wants X,Y,W,H with X, Y at least 0 and W, H above 0");
  }

  const Module m = LoadModule(o.modulePath, true);
  const std::optional<Descriptor> recorded = BuildDescriptor(o, m.res.terms);

  struct sigaction sa {};
  sa.sa_handler = &OnInterrupt;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);

  const size_t workers = std::min<size_t>(size_t(o.jobs), jobs.size());
  if (workers <= 1) return RunJobs(m, o, recorded, jobs, 0, 1, !o.quiet && ::isatty(2));

  std::fflush(nullptr);
  std::vector<pid_t> pids;
  for (size_t w = 0; w < workers; ++w) {
    const pid_t pid = ::fork();
    if (pid < 0) Fail(kInternal, "cannot start a worker process");
    if (pid == 0) {
      const int s = RunJobs(m, o, recorded, jobs, w, workers, false);
      std::fflush(nullptr);
      ::_exit(s);
    }
    pids.push_back(pid);
  }
  int status = kOk;
  bool interrupted = false;
  for (pid_t pid : pids) {
    int ws = 0;
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    const int s = WIFEXITED(ws) ? WEXITSTATUS(ws) : kInternal;
    if (s == kInterrupted) interrupted = true;
    if (status == kOk) status = s;
  }
  return interrupted || gInterrupted ? kInterrupted : status;
}
