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
#include "safe_file.h"

namespace quellix::program {

namespace {

// A recording nests two levels. Anything far deeper is refused before it is parsed: a value
// printed in a message is printed level by level, and enough levels overflow the stack.
constexpr int kMaxPlayNesting = 32;

// The deepest nesting of arrays and objects in a JSON text, outside its strings.
int NestingDepth(const std::string& text) {
  int depth = 0, deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (inString) {
      if (ch == '\\') ++i;
      else if (ch == '"') inString = false;
    } else if (ch == '"') {
      inString = true;
    } else if (ch == '[' || ch == '{') {
      if (++depth > deepest) deepest = depth;
    } else if (ch == ']' || ch == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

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
    if (NestingDepth(text) > kMaxPlayNesting)
      Fail(kBadArguments, o.playFile + " nests its values more than " +
                              std::to_string(kMaxPlayNesting) + " levels deep; a recording has two");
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
    std::map<uint32_t, double> played;
    for (const auto& [name, value] : j["parameters"].items()) {
      const QxTermParameter* q = TermByName(t, name);
      // A key is shown as JSON writes it: escape characters in it reach no terminal.
      const std::string shown = nlohmann::json(name).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
      if (!q) Fail(kBadArguments, o.playFile + ": the module has no parameter " + shown);
      if (!value.is_number()) Fail(kBadArguments, o.playFile + ": " + shown + " is not a number");
      played[q->key] = value.get<double>();
      put(*q, value.get<double>(), o.playFile, false);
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
