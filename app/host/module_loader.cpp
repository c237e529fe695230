/*
 * Opens a filter module in two stages: its resources are read from the file first, and the library
 * is loaded and the entry point they name resolved when the caller asks. The lookup and checking
 * helpers work on the terminology from the first stage, so they also serve a module opened without
 * its entry point. LastAcceptedValues calls into the module and so needs the handle set by the
 * second stage.
 */
#include "module_loader.h"

#include <sched.h>

#include <cmath>
#include <cstdio>

#include "module_info.h"
#include "module_library.h"
#include "quellix/quellix_last_values.h"

namespace quellix {

bool OpenModule(const std::string& path, bool needEntry, Module& m, std::string& error) {
  m = Module{};
  m.path = path;
  if (!ReadModuleResources(path, m.res, error)) return false;
  // The kind is checked before loading, so a module of another kind is turned down without its
  // library being opened.
  if (m.res.pipl.kind != Code("8BFM")) {
    error = path + " is not a filter module (kind " + FourCCText(m.res.pipl.kind) + ")";
    return false;
  }
  // In this case `lib` and `entry` stay null and the resources alone are usable.
  if (!needEntry) return true;
  std::string why;
  m.lib = OpenModuleLibrary(path, why);
  if (!m.lib) {
    error = "cannot load the module: " + why;
    return false;
  }
  m.entry = ModuleSymbol<PluginMainProc>(m.lib, m.res.pipl.entryPoint);
  if (!m.entry) {
    error = path + " has no entry point \"" + m.res.pipl.entryPoint + "\" (named by its property list)";
    return false;
  }
  return true;
}

int32_t CoresAvailable() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // A failed affinity call counts as one processor.
  const int n = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  return n > 0 ? n : 1;
}

const QxTermParameter* TermByKey(const QxTerminology& t, uint32_t key) {
  for (int i = 0; i < t.parameterCount; ++i)
    if (t.parameters[i].key == key) return &t.parameters[i];
  return nullptr;
}

// Accepts the parameter's name or the text of its key, such as "epsT"; the first match in table
// order wins.
const QxTermParameter* TermByName(const QxTerminology& t, const std::string& name) {
  for (int i = 0; i < t.parameterCount; ++i)
    if (name == t.parameters[i].name || name == FourCCText(t.parameters[i].key)) return &t.parameters[i];
  return nullptr;
}

std::string Number(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

ValueCheck CheckParameterValue(const QxTermParameter& q, double v, std::string& words) {
  // Wholeness is tested before range, so 100.5 for a whole-number parameter of 0 to 100 gives
  // NotWhole, not OutOfRange.
  if (q.type == kLong && v != std::floor(v)) {
    words = "must be a whole number, not " + Number(v);
    return ValueCheck::NotWhole;
  }
  // Written as a negation so that NaN, which fails both comparisons, is rejected too.
  if (!(v >= q.minimum && v <= q.maximum)) {
    words = "must be between " + Number(q.minimum) + " and " + Number(q.maximum) + ", not " + Number(v);
    return ValueCheck::OutOfRange;
  }
  words.clear();
  return ValueCheck::Ok;
}

// `real` carries the value for both types. The cast to int32_t drops a fraction, so values should
// pass CheckParameterValue first.
DescValue MakeDescValue(const QxTermParameter& q, double v) {
  return DescValue{q.key, q.type, q.type == kLong ? int32_t(v) : 0, v};
}

std::string ModuleStatusText(int16_t status, bool dialogShown) {
  switch (status) {
    case -128:
      return dialogShown ? "the dialog was cancelled (-128)"
                         : "the module refused the run (-128): the image or selection is over its size limit";
    case -108: return "the module ran out of memory, or refused a run this process could not hold (-108)";
    case -43: return "the module reported a file error (-43)";
    case -36: return "the module does not know this pixel format (-36)";
    case -50: return "the module reported a bad parameter (-50)";
    default: return "the module reported error " + std::to_string(status);
  }
}

std::optional<std::map<uint32_t, double>> LastAcceptedValues(const Module& m) {
  const auto last = ModuleSymbol<QuellixLastAcceptedValuesProc>(m.lib, "QuellixLastAcceptedValues");
  QuellixLastValues v{};
  if (!last || last(&v) != 0) return std::nullopt;
  return std::map<uint32_t, double>{
      {Code("epsT"), double(v.acceptance)}, {Code("NoRd"), double(v.notchRadius)}, {Code("LFct"), double(v.protection)}};
}

}  // namespace quellix
