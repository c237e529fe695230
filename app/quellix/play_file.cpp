#include "play_file.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "module_info.h"
#include "module_loader.h"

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

// A value as JSON writes it, in ASCII: escape characters and broken UTF-8 reach no terminal.
std::string Shown(const nlohmann::json& v) {
  return v.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// The parser's message quotes what it last read, raw: control characters and bytes past ASCII
// (perhaps no UTF-8 at all) are written as \xNN.
std::string Escaped(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char ch : text) {
    if (ch >= 0x20 && ch < 0x7f) {
      out += char(ch);
    } else {
      out += "\\x";
      out += digits[ch >> 4];
      out += digits[ch & 15];
    }
  }
  return out;
}

bool Refuse(std::string& error, const std::string& why) {
  error = why;
  return false;
}

}  // namespace

bool ReadPlayText(const std::string& text, const std::string& from, const QxTerminology& t,
                  std::vector<PlayedValue>& played, std::string& error) try {
  played.clear();
  if (NestingDepth(text) > kMaxPlayNesting)
    return Refuse(error, from + " nests its values more than " + std::to_string(kMaxPlayNesting) +
                             " levels deep; a recording has two");
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    return Refuse(error, from + " is not valid JSON: " + Escaped(e.what()));
  }
  if (!j.is_object() || !j.contains("parameters") || !j["parameters"].is_object())
    return Refuse(error, from + " has no \"parameters\" object");
  if (j.contains("eventId") && j["eventId"] != FourCCText(t.eventId))
    return Refuse(error, from + " was recorded for the event " + Shown(j["eventId"]) + ", not " +
                             FourCCText(t.eventId));
  for (const auto& [name, value] : j["parameters"].items()) {
    const QxTermParameter* q = TermByName(t, name);
    if (!q || !value.is_number()) {
      played.clear();
      return Refuse(error, from + ": " + (q ? Shown(name) + " is not a number" : "the module has no parameter " + Shown(name)));
    }
    played.push_back({q, value.get<double>()});
  }
  return true;
} catch (const std::exception& e) {
  played.clear();
  return Refuse(error, from + " cannot be read: " + Escaped(e.what()));
}

}  // namespace quellix::program
