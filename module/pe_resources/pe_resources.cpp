#include "module/pe_resources/pe_resources.h"

#include <cstring>
#include <string_view>

namespace {

constexpr uint32_t Code(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// Both resources start with a 16-bit word of 1, as the Windows resource compiler of the
// interface's tools writes them; hosts skip it.
constexpr uint16_t kResourcePrefix = 1;

class Writer {
 public:
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v) {
    U8(uint8_t(v));
    U8(uint8_t(v >> 8));
  }
  void U32(uint32_t v) {
    U16(uint16_t(v));
    U16(uint16_t(v >> 16));
  }
  // Four-character codes are 32-bit values, stored in the file's byte order like any other.
  void Code4(uint32_t v) { U32(v); }
  void CText(std::string_view s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    U8(0);
  }
  // A length byte, then the characters: texts longer than 255 are cut.
  void PText(std::string_view s) {
    if (s.size() > 255) s = s.substr(0, 255);
    U8(uint8_t(s.size()));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
  }
  void PadTo4() {
    while (bytes_.size() % 4) U8(0);
  }
  size_t size() const { return bytes_.size(); }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// A fixed text field of the record, read up to its NUL or its end.
template <size_t N>
std::string_view Text(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

// One property: vendor, key, id 0, the data's length, then the data padded to four bytes.
class PropertyList {
 public:
  explicit PropertyList(uint32_t vendor) : vendor_(vendor) {}
  template <typename F>
  void Add(uint32_t key, F&& data) {
    Writer d;
    data(d);
    body_.Code4(vendor_);
    body_.Code4(key);
    body_.U32(0);
    body_.U32(uint32_t(d.size()));
    for (uint8_t b : d.bytes()) body_.U8(b);
    body_.PadTo4();
    ++count_;
  }
  std::vector<uint8_t> Bytes() {
    Writer w;
    w.U16(kResourcePrefix);
    w.U32(0);  // property list version
    w.U32(count_);
    for (uint8_t b : body_.bytes()) w.U8(b);
    return std::move(w.bytes());
  }

 private:
  uint32_t vendor_;
  uint32_t count_ = 0;
  Writer body_;
};

// The mode property is a set of 16 flags in two bytes, mode 0 in the top bit of the first.
uint16_t ModeFlagBytes(uint32_t modes, uint8_t out[2]) {
  out[0] = out[1] = 0;
  for (int mode = 0; mode < 16; ++mode)
    if (modes & (1u << mode)) out[mode / 8] |= uint8_t(0x80u >> (mode % 8));
  return 2;
}

}  // namespace

std::vector<uint8_t> EncodePropertyList(const QxPropertyList& p) {
  PropertyList list(p.vendor);
  list.Add(Code("kind"), [&](Writer& w) { w.Code4(p.kind); });
  list.Add(Code("name"), [&](Writer& w) { w.PText(Text(p.name)); });
  list.Add(Code("catg"), [&](Writer& w) { w.PText(Text(p.category)); });
  list.Add(Code("vers"), [&](Writer& w) { w.U32(p.interfaceVersion); });
  list.Add(Code("8664"), [&](Writer& w) { w.CText(Text(p.entryPoint)); });
  list.Add(Code("mode"), [&](Writer& w) {
    uint8_t flags[2];
    ModeFlagBytes(p.modes, flags);
    w.U8(flags[0]);
    w.U8(flags[1]);
  });
  list.Add(Code("hstm"), [&](Writer& w) {
    w.U32(uint32_t(p.scriptingVersion));
    w.Code4(p.scriptingClass);
    w.Code4(p.scriptingEvent);
    w.U16(uint16_t(p.terminologyId));
    w.CText(Text(p.scriptingScope));
  });
  list.Add(Code("enbl"), [&](Writer& w) { w.CText(Text(p.enableIf)); });
  // Height first, then width.
  list.Add(Code("ms32"), [&](Writer& w) {
    w.U32(uint32_t(p.maxHeight));
    w.U32(uint32_t(p.maxWidth));
  });
  // A set of 32 flags, the first (filter layers supported) in the top bit.
  list.Add(Code("flly"), [&](Writer& w) { w.U32(p.filterLayerSupport ? 0x80000000u : 0u); });
  list.Add(Code("fici"), [&](Writer& w) {
    for (const QxFilterCase& c : p.filterCases) {
      w.U8(c.inputHandling);
      w.U8(c.outputHandling);
      w.U8(c.flags1);
      w.U8(c.flags2);
    }
  });
  return list.Bytes();
}

// The terminology as the Windows tools lay it out: the fields of the classic 'aete' layout in
// order, with no alignment between a text and what follows it.
std::vector<uint8_t> EncodeTerminology(const QxTerminology& t) {
  Writer w;
  w.U16(kResourcePrefix);
  w.U8(uint8_t(t.formatMajor));
  w.U8(uint8_t(t.formatMinor));
  w.U16(uint16_t(t.language));
  w.U16(uint16_t(t.script));
  w.U16(1);  // suites
  w.PText(Text(t.suiteName));
  w.PText(Text(t.suiteDescription));
  w.Code4(t.suiteId);
  w.U16(uint16_t(t.suiteLevel));
  w.U16(uint16_t(t.suiteVersion));
  w.U16(1);  // events
  w.PText(Text(t.eventName));
  w.PText(Text(t.eventDescription));
  w.Code4(t.eventClass);
  w.Code4(t.eventId);
  w.Code4(t.replyType);
  w.PText("");  // reply description
  w.U16(0);     // reply flags
  w.Code4(t.directParamType);
  w.PText("");  // direct parameter description
  w.U16(uint16_t(t.directParamFlags));
  const int32_t count = t.parameterCount < 0 ? 0
                        : t.parameterCount > QX_MAX_TERMS ? QX_MAX_TERMS
                                                          : t.parameterCount;
  w.U16(uint16_t(count));
  for (int32_t i = 0; i < count; ++i) {
    const QxTermParameter& q = t.parameters[i];
    w.PText(Text(q.name));
    w.Code4(q.key);
    w.Code4(q.type);
    w.PText(Text(q.label));
    w.U16(uint16_t(q.flags));
  }
  w.U16(0);  // classes
  w.U16(0);  // comparison operators
  w.U16(0);  // enumerations
  return std::move(w.bytes());
}
