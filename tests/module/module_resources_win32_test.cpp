// The Windows module as a host finds it before calling it: the PiPL and aete resources 16000
// through the system's resource functions, decoded from their published layouts and held
// against the resource record the module exports, and the version the file's properties show.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quellix/plugin_resources.h"
#include "quellix/version.h"

namespace {

// The wide prefix on the first literal makes the narrow ones joined to it wide as well.
const std::wstring kModule = L"" QUELLIX_BINARY_DIR "/Quellix64.8bf";

// Packs four characters with the first in the top byte: "kind" becomes 0x6B696E64. The array type
// takes only four characters and the terminator, and being constexpr lets the result serve as a
// case label. The step through uint8_t keeps a negative char from spreading its sign bits.
constexpr uint32_t Code(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

// A reading position over bytes it does not own, so the vector behind it must outlive it. Take and
// Chars refuse to read past the end: they return zero or an empty string, stay where they are and
// set a flag that is never cleared. A test can thus read on and check overrun() once at the end.
class Bytes {
 public:
  Bytes(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  template <typename T>
  T Take() {
    T v{};
    if (at_ + sizeof v > n_) {
      overrun_ = true;
      return v;
    }
    std::memcpy(&v, p_ + at_, sizeof v);  // the module's and this program's byte order: little-endian
    at_ += sizeof v;
    return v;
  }
  // One length byte, then that many characters with no terminator: 3, a, b, c takes four bytes.
  std::string Pascal() {
    const size_t len = Take<uint8_t>();
    return Chars(len);
  }
  std::string CString() {
    std::string s;
    while (at_ < n_ && p_[at_]) s += char(p_[at_++]);
    // Steps over the terminator. If the data ended without one, the position is now one past the
    // end, which the closing comparison of at() with the size shows.
    ++at_;
    return s;
  }
  std::string Chars(size_t len) {
    if (at_ + len > n_) {
      overrun_ = true;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(p_ + at_), len);
    at_ += len;
    return s;
  }
  void Skip(size_t n) { at_ += n; }
  size_t at() const { return at_; }
  bool overrun() const { return overrun_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
  bool overrun_ = false;
};

class ModuleResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded the way a host scans its plug-ins: as resources only, no code run.
    data_ = LoadLibraryExW(kModule.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(data_, nullptr) << "error " << GetLastError();
    // The second load maps the module as code, because exports cannot be looked up through a
    // handle loaded as a data file.
    module_ = LoadLibraryW(kModule.c_str());
    ASSERT_NE(module_, nullptr) << "error " << GetLastError();
    // The export is data, not a function: its address is the record itself. It lies in the
    // module's memory and is valid only until TearDown frees module_.
    record_ = reinterpret_cast<const QxPlugInResources*>(GetProcAddress(module_, "QuellixPlugInResources"));
    ASSERT_NE(record_, nullptr);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
    if (data_) FreeLibrary(data_);
  }
  // A resource's bytes, found by type name as hosts name it.
  std::vector<uint8_t> Resource(const wchar_t* type) {
    // A missing resource gives an empty vector, which the tests assert against. The bytes are
    // copied out, as the locked memory belongs to the loaded module.
    HRSRC found = FindResourceW(data_, MAKEINTRESOURCEW(16000), type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(data_, found);
    const auto* p = static_cast<const uint8_t*>(LockResource(loaded));
    return p ? std::vector<uint8_t>(p, p + SizeofResource(data_, found)) : std::vector<uint8_t>{};
  }

  HMODULE data_ = nullptr;
  HMODULE module_ = nullptr;
  const QxPlugInResources* record_ = nullptr;
};

TEST_F(ModuleResources, PropertyListIsTheRecords) {
  const std::vector<uint8_t> pipl = Resource(L"PiPL");
  ASSERT_FALSE(pipl.empty());
  const QxPropertyList& p = record_->pipl;
  Bytes b(pipl.data(), pipl.size());
  EXPECT_EQ(b.Take<uint16_t>(), 1);
  EXPECT_EQ(b.Take<int32_t>(), 0) << "property list version";
  const int32_t count = b.Take<int32_t>();
  // Fatal, because the count drives the loop below.
  ASSERT_EQ(count, 11);
  std::vector<uint32_t> keys;
  for (int32_t i = 0; i < count && !b.overrun(); ++i) {
    EXPECT_EQ(b.Take<uint32_t>(), p.vendor);
    const uint32_t key = b.Take<uint32_t>();
    keys.push_back(key);
    EXPECT_EQ(b.Take<int32_t>(), 0);
    const uint32_t length = b.Take<uint32_t>();
    // Taken after the property's header, so that the distance from here covers its data alone, as
    // the length field does.
    const size_t start = b.at();
    SCOPED_TRACE(std::string(1, char(key >> 24)) + char(key >> 16) + char(key >> 8) + char(key));
    switch (key) {
      case Code("kind"):
        EXPECT_EQ(b.Take<uint32_t>(), Code("8BFM"));
        break;
      case Code("name"):
        EXPECT_EQ(b.Pascal(), p.name);
        break;
      case Code("catg"):
        EXPECT_EQ(b.Pascal(), p.category);
        break;
      case Code("vers"):
        EXPECT_EQ(b.Take<uint32_t>(), p.interfaceVersion);
        break;
      case Code("8664"):
        EXPECT_EQ(b.CString(), p.entryPoint);
        EXPECT_NE(GetProcAddress(module_, p.entryPoint), nullptr) << "the entry point it names is exported";
        break;
      case Code("mode"): {
        const uint8_t hi = b.Take<uint8_t>(), lo = b.Take<uint8_t>();
        // The two sides number their bits in opposite directions: mode 0 is the top bit of the
        // resource's first byte but the lowest bit of the record. Mode 3 alone is 0x10 0x00 here
        // and 0x0008 there.
        for (int m = 0; m < 16; ++m)
          EXPECT_EQ(((hi << 8 | lo) >> (15 - m)) & 1, int((p.modes >> m) & 1)) << "mode " << m;
        break;
      }
      case Code("hstm"):
        EXPECT_EQ(b.Take<int32_t>(), p.scriptingVersion);
        EXPECT_EQ(b.Take<uint32_t>(), p.scriptingClass);
        EXPECT_EQ(b.Take<uint32_t>(), p.scriptingEvent);
        EXPECT_EQ(b.Take<int16_t>(), p.terminologyId);
        EXPECT_EQ(b.CString(), p.scriptingScope);
        break;
      case Code("enbl"):
        EXPECT_EQ(b.CString(), p.enableIf);
        break;
      case Code("ms32"):
        EXPECT_EQ(b.Take<int32_t>(), p.maxHeight);
        EXPECT_EQ(b.Take<int32_t>(), p.maxWidth);
        break;
      case Code("flly"):
        // A flag in four bytes: read as little-endian, the set bit is in the last of them.
        EXPECT_EQ(b.Take<uint32_t>(), p.filterLayerSupport ? 0x80000000u : 0u);
        break;
      case Code("fici"):
        for (const QxFilterCase& c : p.filterCases) {
          EXPECT_EQ(b.Take<uint8_t>(), c.inputHandling);
          EXPECT_EQ(b.Take<uint8_t>(), c.outputHandling);
          EXPECT_EQ(b.Take<uint8_t>(), c.flags1);
          EXPECT_EQ(b.Take<uint8_t>(), c.flags2);
        }
        break;
      default:
        ADD_FAILURE() << "a property nobody asked for";
        // Passes over the unknown data so that the properties after it are still read from their
        // right places.
        b.Skip(length);
    }
    EXPECT_EQ(b.at() - start, length) << "the length covers the data exactly";
    // Data is padded to a multiple of four, and the padding is not in the length: a length of 5
    // skips 3 bytes, a length of 8 none. Subtracting what was read puts the next property at start
    // plus the padded length even when a case read too little.
    b.Skip(((length + 3) & ~3u) - (b.at() - start));
  }
  EXPECT_FALSE(b.overrun());
  // Nothing may follow the last property's padding.
  EXPECT_EQ(b.at(), pipl.size());
  const std::vector<uint32_t> order = {Code("kind"), Code("name"), Code("catg"), Code("vers"),
                                       Code("8664"), Code("mode"), Code("hstm"), Code("enbl"),
                                       Code("ms32"), Code("flly"), Code("fici")};
  // Compares order as well as content, so a moved, repeated or missing property fails.
  EXPECT_EQ(keys, order);
}

// Fields follow each other without padding, so a single one of the wrong size shifts all that come
// after it. With one suite and one event, only the parameters need a loop.
TEST_F(ModuleResources, TerminologyIsTheRecords) {
  const std::vector<uint8_t> aete = Resource(L"aete");
  ASSERT_FALSE(aete.empty());
  const QxTerminology& t = record_->terms;
  Bytes b(aete.data(), aete.size());
  EXPECT_EQ(b.Take<uint16_t>(), 1);
  EXPECT_EQ(b.Take<uint8_t>(), t.formatMajor);
  EXPECT_EQ(b.Take<uint8_t>(), t.formatMinor);
  EXPECT_EQ(b.Take<int16_t>(), t.language);
  EXPECT_EQ(b.Take<int16_t>(), t.script);
  EXPECT_EQ(b.Take<int16_t>(), 1) << "suites";
  EXPECT_EQ(b.Pascal(), t.suiteName);
  EXPECT_EQ(b.Pascal(), t.suiteDescription);
  EXPECT_EQ(b.Take<uint32_t>(), t.suiteId);
  EXPECT_EQ(b.Take<int16_t>(), t.suiteLevel);
  EXPECT_EQ(b.Take<int16_t>(), t.suiteVersion);
  EXPECT_EQ(b.Take<int16_t>(), 1) << "events";
  EXPECT_EQ(b.Pascal(), t.eventName);
  EXPECT_EQ(b.Pascal(), t.eventDescription);
  EXPECT_EQ(b.Take<uint32_t>(), t.eventClass);
  EXPECT_EQ(b.Take<uint32_t>(), t.eventId);
  EXPECT_EQ(b.Take<uint32_t>(), t.replyType);
  // This text and the word after it are read only to reach the next field; their values are not
  // compared.
  b.Pascal();
  b.Take<uint16_t>();
  EXPECT_EQ(b.Take<uint32_t>(), t.directParamType);
  b.Pascal();
  EXPECT_EQ(b.Take<uint16_t>(), t.directParamFlags);
  // Fatal, because the loop takes its count from the record while it reads the resource.
  ASSERT_EQ(b.Take<int16_t>(), t.parameterCount);
  for (int i = 0; i < t.parameterCount; ++i) {
    const QxTermParameter& q = t.parameters[i];
    EXPECT_EQ(b.Pascal(), q.name);
    EXPECT_EQ(b.Take<uint32_t>(), q.key);
    EXPECT_EQ(b.Take<uint32_t>(), q.type);
    EXPECT_EQ(b.Pascal(), q.label);
    EXPECT_EQ(b.Take<uint16_t>(), q.flags);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b.Take<int16_t>(), 0) << "classes, comparisons, enumerations";
  EXPECT_FALSE(b.overrun());
  EXPECT_EQ(b.at(), aete.size());
}

TEST(ModuleVersion, FilePropertiesShowTheProjectVersion) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(kModule.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  // The two pointers queried below point into this buffer, so it must live until the last
  // comparison.
  std::vector<uint8_t> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(kModule.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // Two 16-bit numbers to a word: a version 1.2.3 gives 0x00010002 here and 0x00030000 in the
  // lower word, whose last half stays zero.
  EXPECT_EQ(fixed->dwFileVersionMS, DWORD(QUELLIX_VERSION_MAJOR) << 16 | QUELLIX_VERSION_MINOR);
  EXPECT_EQ(fixed->dwFileVersionLS, DWORD(QUELLIX_VERSION_PATCH) << 16);
  EXPECT_EQ(fixed->dwFileType, DWORD(VFT_DLL));
  wchar_t* text = nullptr;
  // The text is found only under this exact language and code page block, so the module's version
  // resource must use the same one.
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                             reinterpret_cast<void**>(&text), &length));
  // Widens the version character by character, which is enough for plain ASCII text.
  const std::wstring expected(QUELLIX_VERSION, QUELLIX_VERSION + std::strlen(QUELLIX_VERSION));
  EXPECT_EQ(std::wstring(text), expected);
}

}  // namespace
