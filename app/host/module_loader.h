// Loading a filter module, its parameters as the terminology describes them, the module's
// status numbers in words and the values its dialog last accepted: what every host front end
// needs besides the run itself.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "filter_host.h"
#include "quellix/plugin_resources.h"

namespace quellix {

constexpr uint32_t Code(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}
constexpr uint32_t kLong = Code("long");

struct Module {
  std::string path;
  QxPlugInResources res{};
  PluginMainProc entry = nullptr;
  void* lib = nullptr;
};

// Reads the module's resources and, with `needEntry`, loads it and finds its entry point.
// False with `error` in words when the file is no filter module or cannot be loaded.
bool OpenModule(const std::string& path, bool needEntry, Module& m, std::string& error);

// Processors this process may run on (its affinity mask), at least 1.
int32_t CoresAvailable();

const QxTermParameter* TermByKey(const QxTerminology& t, uint32_t key);
const QxTermParameter* TermByName(const QxTerminology& t, const std::string& name);

// "%g" of a value, as messages show numbers.
std::string Number(double v);

enum class ValueCheck { Ok, NotWhole, OutOfRange };
// Whether `v` fits the parameter's type and range; otherwise `words` says why ("must be a whole
// number, not 1.5", "must be between 0 and 100, not 101").
ValueCheck CheckParameterValue(const QxTermParameter& q, double v, std::string& words);
DescValue MakeDescValue(const QxTermParameter& q, double v);

// The module's status in words, e.g. "the module ran out of memory (-108)". The module answers
// -128 both for Cancel in its dialog and for an image over its size limit: which one it was
// follows from whether a dialog was shown.
std::string ModuleStatusText(int16_t status, bool dialogShown);

// The values last accepted in the module's dialog, keyed by scripting key, as the module tells
// them (QuellixLastAcceptedValues): none when its preferences hold no set in range, and none
// from a module without the export, whose dialog then opens at the defaults.
std::optional<std::map<uint32_t, double>> LastAcceptedValues(const Module& m);

}  // namespace quellix
