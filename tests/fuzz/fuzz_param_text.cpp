// The direct-call parameter text: any 4096-byte block (NUL-terminated or not) is read into a
// run's record, which must take what a plain reading of the documented line format takes and
// keep its entries in range; the text written back must read again to the same values.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "module/direct_call.h"
#include "run/params.h"
#include "quellix/direct_api.h"

namespace {

void CheckRecord(const ParamRecord& r, const ParamRecord& before) {
  FUZZ_CHECK(r.count == before.count, "count %d became %d", before.count, r.count);
  for (int32_t i = 0; i < r.count; ++i) {
    const ParamEntry& e = r.entries[i];
    const ParamEntry& b = before.entries[i];
    FUZZ_CHECK(e.key == b.key && e.type == b.type, "entry %d changed its key or type", i);
    if (e.type == kTypeLong) {
      FUZZ_CHECK(e.l.minimum == b.l.minimum && e.l.maximum == b.l.maximum, "entry %d range", i);
      FUZZ_CHECK(e.l.value == b.l.value || (e.l.minimum <= e.l.value && e.l.value <= e.l.maximum),
                 "entry %d took %d outside %d..%d", i, e.l.value, e.l.minimum, e.l.maximum);
    } else {
      FUZZ_CHECK(e.d.minimum == b.d.minimum && e.d.maximum == b.d.maximum, "entry %d range", i);
      // Bitwise for the unchanged case: a NaN that came in must not count as "kept".
      const bool kept = std::memcmp(&e.d.value, &b.d.value, sizeof(float)) == 0;
      FUZZ_CHECK(kept || (e.d.minimum <= e.d.value && e.d.value <= e.d.maximum),
                 "entry %d took %g outside %g..%g", i, double(e.d.value), double(e.d.minimum),
                 double(e.d.maximum));
    }
  }
}

void CheckFormatted(const char* text, const ParamRecord& r) {
  FUZZ_CHECK(text[TLAPI_PARAM_TEXT_BYTES - 1] == '\0', "written text not NUL-terminated");
  const size_t len = std::strlen(text);
  int lines = 0;
  for (const char* p = text; p < text + len;) {
    const char* crlf = static_cast<const char*>(std::memchr(p, '\r', size_t(text + len - p)));
    FUZZ_CHECK(crlf && crlf + 1 < text + len && crlf[1] == '\n', "line %d not ended by CR LF", lines);
    FUZZ_CHECK(std::memcmp(p, "<long>", 6) == 0 || std::memcmp(p, "<doub>", 6) == 0,
               "line %d has no type tag", lines);
    p = crlf + 2;
    ++lines;
  }
  FUZZ_CHECK(lines == r.count, "%d lines for %d entries", lines, r.count);

  // Read back into a record whose values differ from every value a text can set.
  ParamRecord back;
  InitRunParamRecord(&back, 0.0f, 0.0f, 0.0f);
  FUZZ_CHECK(ParseParamText(&back, text) == 0, "written text not read");
  for (int32_t i = 0; i < r.count; ++i) {
    const ParamEntry& e = r.entries[i];
    const ParamEntry& b = back.entries[i];
    if (e.type == kTypeLong) {
      const bool inRange = e.l.minimum <= e.l.value && e.l.value <= e.l.maximum;
      FUZZ_CHECK(!inRange || b.l.value == e.l.value, "entry %d wrote %d, read %d", i, e.l.value, b.l.value);
    } else {
      const bool inRange = e.d.minimum <= e.d.value && e.d.value <= e.d.maximum;
      // Six decimals: within half a millionth, plus the float's own rounding on reading.
      const double slack = 5e-7 + std::fabs(double(e.d.value)) * 1.2e-7;
      FUZZ_CHECK(!inRange || std::fabs(double(b.d.value) - double(e.d.value)) <= slack,
                 "entry %d wrote %.9g, read %.9g", i, double(e.d.value), double(b.d.value));
    }
  }
}

// The documented reading, written out plainly with the C library's own number readers:
// lines end at CR, characters below 32 are dropped, only the first `count` lines count, the
// key is characters 7 to 10 and the value starts at character 12. A value is a decimal
// number after leading blanks; reading stops where the number does, no digits give 0.
struct Reading {
  bool taken[kParamEntryRoom] = {};
  int32_t longs[kParamEntryRoom] = {};
  float doubles[kParamEntryRoom] = {};
};

// The longest prefix of `v` that is a decimal number: sign, digits, and for a decimal one a
// fraction and an exponent. Empty when it has no digits.
std::string DecimalPrefix(const std::string& v, bool fraction) {
  size_t i = 0;
  while (i < v.size() && v[i] == ' ') ++i;
  const size_t from = i;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
  size_t digits = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i, ++digits;
  if (fraction && i < v.size() && v[i] == '.') {
    ++i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return {};
  if (fraction && i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    size_t j = i + 1;
    if (j < v.size() && (v[j] == '+' || v[j] == '-')) ++j;
    const size_t expFrom = j;
    while (j < v.size() && v[j] >= '0' && v[j] <= '9') ++j;
    if (j > expFrom) i = j;
  }
  return v.substr(from, i - from);
}

Reading ReadPlainly(const ParamRecord& r, const char* text) {
  Reading out;
  const std::string all(text, strnlen(text, TLAPI_PARAM_TEXT_BYTES));
  size_t at = 0;
  for (int32_t i = 0; i < r.count && at <= all.size(); ++i) {
    const size_t cr = all.find('\r', at);
    const std::string raw = all.substr(at, cr == std::string::npos ? std::string::npos : cr - at);
    std::string line;
    for (char c : raw)
      if (uint8_t(c) >= 32) line += c;
    if (line.size() >= 12) {
      const uint32_t key = uint32_t(uint8_t(line[6])) << 24 | uint32_t(uint8_t(line[7])) << 16 |
                           uint32_t(uint8_t(line[8])) << 8 | uint32_t(uint8_t(line[9]));
      const std::string value = line.substr(11);
      for (int32_t k = 0; k < r.count; ++k) {
        const ParamEntry& e = r.entries[k];
        if (e.key != key) continue;
        if (e.type == kTypeLong) {
          const std::string n = DecimalPrefix(value, false);
          errno = 0;
          const long long v = n.empty() ? 0 : std::strtoll(n.c_str(), nullptr, 10);
          if (errno == 0 && e.l.minimum <= v && v <= e.l.maximum)
            out.taken[k] = true, out.longs[k] = int32_t(v);
        } else {
          const std::string n = DecimalPrefix(value, true);
          const double v = n.empty() ? 0.0 : std::strtod(n.c_str(), nullptr);
          const float f = std::fabs(v) <= 3.4e38 ? float(v) : INFINITY;
          if (e.d.minimum <= f && f <= e.d.maximum) out.taken[k] = true, out.doubles[k] = f;
        }
      }
    }
    if (cr == std::string::npos) break;
    at = cr + 1;
  }
  return out;
}

void CheckAgainstPlainReading(const ParamRecord& r, const ParamRecord& before, const char* text) {
  const Reading plain = ReadPlainly(before, text);
  for (int32_t i = 0; i < r.count; ++i) {
    const ParamEntry& e = r.entries[i];
    const ParamEntry& b = before.entries[i];
    if (e.type == kTypeLong) {
      const int32_t want = plain.taken[i] ? plain.longs[i] : b.l.value;
      FUZZ_CHECK(e.l.value == want, "entry %d read as %d, plainly %d", i, e.l.value, want);
    } else {
      const float want = plain.taken[i] ? plain.doubles[i] : b.d.value;
      FUZZ_CHECK(std::memcmp(&e.d.value, &want, sizeof want) == 0, "entry %d read as %.9g, plainly %.9g",
                 i, double(e.d.value), double(want));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the interface's block, on the heap, so that a read past its end is caught. The
  // input fills it from the start and its last byte fills the rest: an input that does not
  // end in NUL leaves the block without one, as a careless caller would, at any length.
  std::unique_ptr<char[]> text(new char[TLAPI_PARAM_TEXT_BYTES]);
  std::memset(text.get(), size > 0 ? data[size - 1] : 0, TLAPI_PARAM_TEXT_BYTES);
  std::memcpy(text.get(), data, size < TLAPI_PARAM_TEXT_BYTES ? size : TLAPI_PARAM_TEXT_BYTES);

  // Two starting points: a run seeded with in-range values, and the first run's all-zero
  // record whose zeros lie outside two of the ranges.
  const float starts[2][3] = {{60.0f, 6.0f, 8.0f}, {0.0f, 0.0f, 0.0f}};
  for (const auto& s : starts) {
    ParamRecord record;
    InitRunParamRecord(&record, s[0], s[1], s[2]);
    const ParamRecord before = record;
    FUZZ_CHECK(ParseParamText(&record, text.get()) == 0, "text not read");
    CheckRecord(record, before);
    CheckAgainstPlainReading(record, before, text.get());

    std::unique_ptr<char[]> out(new char[TLAPI_PARAM_TEXT_BYTES]);
    std::memset(out.get(), 0x55, TLAPI_PARAM_TEXT_BYTES);  // stale bytes must all go
    FormatParamText(&record, out.get());
    CheckFormatted(out.get(), record);
  }
  return 0;
}
