#include "parameters.h"

#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "exit_status.h"
#include "failures.h"
#include "module_info.h"
#include "module_loader.h"
#include "play_file.h"
#include "safe_file.h"

namespace quellix::program {

Descriptor BuildDescriptor(const Options& o, const Module& m) {
  const QxTerminology& t = m.res.terms;
  std::map<uint32_t, DescValue> values;
  // Options are checked strictly. A played value outside its range is one the module would
  // ignore; it is replaced below, and the user is told even under --quiet: what they wrote
  // is not what runs.
  auto put = [&](const QxTermParameter& q, double v, const std::string& from, bool strict) {
    std::string words;
    const ValueCheck check = CheckParameterValue(q, v, words);
    if (check == ValueCheck::NotWhole) Fail(kBadArguments, from + ": " + q.name + " " + words);
    if (check == ValueCheck::OutOfRange) {
      if (strict) Fail(kBadArguments, from + " (" + q.name + ") " + words);
      std::fprintf(stderr, "quellix: warning: %s: %s %s; the module would ignore it, so the default is used\n",
                   from.c_str(), q.name, words.c_str());
      return;
    }
    values[q.key] = MakeDescValue(q, v);
  };
  std::vector<const QxTermParameter*> unplayed;  // left out of the --play file
  std::map<uint32_t, double> defaults;
  for (int i = 0; i < t.parameterCount; ++i) defaults[t.parameters[i].key] = t.parameters[i].defaultValue;
  if (!o.playFile.empty()) {
    std::string text, error;
    if (!ReadFileFully(o.playFile, size_t(1) << 20, text, error))
      Fail(kUnreadable, "cannot read the recorded parameters: " + error);
    std::vector<PlayedValue> read;
    if (!ReadPlayText(text, o.playFile, t, read, error)) Fail(kBadArguments, error);
    std::map<uint32_t, double> played;
    for (const PlayedValue& p : read) {
      played[p.term->key] = p.value;
      put(*p.term, p.value, o.playFile, false);
    }
    // A protection of 0 is what a first run records (the zeros it was seeded with), and the
    // module filters such a run with the defaults for all three: so does the replay. A value
    // left out is filled in with its default, and the others stay.
    if (const auto lf = played.find(Code("LFct")); lf != played.end() && lf->second == 0.0) {
      if (values.size() > 0)
        std::fprintf(stderr,
                     "quellix: warning: %s: a protection of 0 marks a record of a first run, which the module "
                     "filters with the defaults; so the defaults are used for every parameter it holds\n",
                     o.playFile.c_str());
      values.clear();
    } else {
      for (int i = 0; i < t.parameterCount; ++i)
        if (!played.count(t.parameters[i].key)) unplayed.push_back(&t.parameters[i]);
    }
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
  for (const QxTermParameter* q : unplayed)
    if (!values.count(q->key))
      std::fprintf(stderr, "quellix: warning: %s has no \"%s\"; its default %s is used\n", o.playFile.c_str(),
                   q->name, Number(q->defaultValue).c_str());
  std::map<uint32_t, double> rest = defaults;
  if (!chosen && o.dialog)
    if (const auto last = LastAcceptedValues(m))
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

}  // namespace quellix::program
