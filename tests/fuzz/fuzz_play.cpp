// A --play file's text against the module's own terminology: whatever the bytes, the reader
// returns (no exception, no overflow of the stack however deep the nesting), a refusal names
// the file, no message carries a control character to the terminal, and what it accepts
// reads back the same from the recording it stands for.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "play_file.h"

extern "C" const QxPlugInResources QuellixPlugInResources;

namespace {

constexpr const char* kFrom = "play.json";

// The file's name here is ASCII, so the whole message must be: no control character, and no
// byte of the text that may be no UTF-8.
bool Printable(const std::string& s) {
  for (unsigned char ch : s)
    if (ch < 0x20 || ch >= 0x7f) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QxTerminology& t = QuellixPlugInResources.terms;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<quellix::program::PlayedValue> played;
  std::string error;
  if (!quellix::program::ReadPlayText(text, kFrom, t, played, error)) {
    FUZZ_CHECK(played.empty(), "%zu values kept from a refused text", played.size());
    FUZZ_CHECK(error.rfind(kFrom, 0) == 0, "a refusal that does not name the file: %s", error.c_str());
    FUZZ_CHECK(Printable(error), "a control character or raw byte in the message: %s", error.c_str());
    return 0;
  }
  FUZZ_CHECK(error.empty(), "accepted with a message: %s", error.c_str());
  nlohmann::json again = nlohmann::json::object();
  nlohmann::json& values = again["parameters"] = nlohmann::json::object();
  for (const auto& p : played) {
    FUZZ_CHECK(p.term >= t.parameters && p.term < t.parameters + t.parameterCount, "a term outside the module's");
    values[p.term->name] = p.value;
  }
  // Only finite numbers go back out as numbers: JSON has no others.
  for (const auto& p : played)
    if (!std::isfinite(p.value)) return 0;
  std::vector<quellix::program::PlayedValue> reread;
  FUZZ_CHECK(quellix::program::ReadPlayText(again.dump(), kFrom, t, reread, error), "its recording refused: %s",
             error.c_str());
  FUZZ_CHECK(reread.size() <= played.size(), "%zu values came back as %zu", played.size(), reread.size());
  for (const auto& r : reread) {
    bool found = false;
    for (const auto& p : played) found = found || (p.term == r.term && p.value == r.value);
    FUZZ_CHECK(found, "%s came back as %g", r.term->name, r.value);
  }
  return 0;
}
