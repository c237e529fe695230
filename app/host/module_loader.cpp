#include "module_loader.h"

#include <sched.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "module_info.h"
#include "module_library.h"
#include "safe_file.h"

namespace fs = std::filesystem;

namespace quellix {

bool OpenModule(const std::string& path, bool needEntry, Module& m, std::string& error) {
  m = Module{};
  m.path = path;
  if (!ReadModuleResources(path, m.res, error)) return false;
  if (m.res.pipl.kind != Code("8BFM")) {
    error = path + " is not a filter module (kind " + FourCCText(m.res.pipl.kind) + ")";
    return false;
  }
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
  const int n = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  return n > 0 ? n : 1;
}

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

std::string Number(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

ValueCheck CheckParameterValue(const QxTermParameter& q, double v, std::string& words) {
  if (q.type == kLong && v != std::floor(v)) {
    words = "must be a whole number, not " + Number(v);
    return ValueCheck::NotWhole;
  }
  if (!(v >= q.minimum && v <= q.maximum)) {
    words = "must be between " + Number(q.minimum) + " and " + Number(q.maximum) + ", not " + Number(v);
    return ValueCheck::OutOfRange;
  }
  words.clear();
  return ValueCheck::Ok;
}

DescValue MakeDescValue(const QxTermParameter& q, double v) {
  return DescValue{q.key, q.type, q.type == kLong ? int32_t(v) : 0, v};
}

std::string ModuleStatusText(int16_t status) {
  switch (status) {
    case -128:
      return "the module cancelled the run (-128): the image or selection is over its size limit, or the "
             "dialog was cancelled";
    case -108: return "the module ran out of memory (-108)";
    case -43: return "the module reported a file error (-43)";
    case -36: return "the module does not know this pixel format (-36)";
    case -50: return "the module reported a bad parameter (-50)";
    default: return "the module reported error " + std::to_string(status);
  }
}

std::string PreferencesPath() {
  std::string folder = "/tmp";
  if (const char* env = std::getenv("TMPDIR"); env && *env) {
    std::error_code ec;
    if (fs::is_directory(env, ec)) folder = env;
  }
  if (folder.back() != '/') folder += '/';
  return folder + "Plug-In Preferences.xyz";
}

std::optional<std::map<uint32_t, double>> LastAcceptedValues() {
  constexpr size_t kOffset = 1176, kEnd = kOffset + 12;
  std::string bytes, error;
  if (!ReadFileFully(PreferencesPath(), size_t(1) << 20, bytes, error) || bytes.size() < kEnd) return std::nullopt;
  float v[3];
  for (int i = 0; i < 3; ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + kOffset + 4 * i;
    const uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    std::memcpy(&v[i], &bits, sizeof bits);
  }
  if (!(v[0] >= 0 && v[0] <= 100 && v[1] >= 1 && v[1] <= 16 && v[2] >= 1 && v[2] <= 128)) return std::nullopt;
  // The module seeds the acceptance by truncation toward zero.
  return std::map<uint32_t, double>{
      {Code("epsT"), std::trunc(double(v[0]))}, {Code("NoRd"), double(v[1])}, {Code("LFct"), double(v[2])}};
}

}  // namespace quellix
