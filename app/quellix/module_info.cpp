/*
 * Reads the property list a plug-in module carries in a named ELF section and decides from it
 * whether a document can go to that module, wording refusals for people to read.
 * ReadModuleResources fills the record and terminates its texts, which ModuleAcceptsDocument then
 * relies on when it tests mode family, enabling condition and size in that order. The condition
 * text goes through a small parser into lists of modes and depths, used both to evaluate it and to
 * describe it. PassThroughReason is a separate question, answered from mode and depth without the
 * property list. Nothing is kept between calls.
 */
#include "module_info.h"

#include <elf.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <vector>

#include "quellix/host_api.h"

namespace quellix {

// Finds the section by walking header, section table and section names. Use out only after a true
// return: the record is read straight into it before its layout is checked, so a failed call can
// leave foreign bytes there.
bool ReadModuleResources(const std::string& path, QxPlugInResources& out, std::string& error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    error = "cannot open " + path;
    return false;
  }
  Elf64_Ehdr eh{};
  // Besides identifying the format, these tests support the code below: the entry size must match
  // for the table to be read as an array of Elf64_Shdr, and the name-table index must lie inside
  // that array.
  if (!f.read(reinterpret_cast<char*>(&eh), sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 ||
      eh.e_shstrndx >= eh.e_shnum) {
    error = path + " is not a 64-bit module file";
    return false;
  }
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  f.seekg(std::streamoff(eh.e_shoff));
  if (!f.read(reinterpret_cast<char*>(sections.data()), std::streamsize(sections.size() * sizeof(Elf64_Shdr)))) {
    error = path + ": cannot read its section table";
    return false;
  }
  const Elf64_Shdr& names = sections[eh.e_shstrndx];
  // The extra zero byte ends the last name even if the table in the file does not, so strcmp below
  // cannot run past the buffer.
  std::vector<char> nameBytes(names.sh_size + 1, '\0');
  f.seekg(std::streamoff(names.sh_offset));
  f.read(nameBytes.data(), std::streamsize(names.sh_size));
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_name >= names.sh_size || std::strcmp(&nameBytes[s.sh_name], QX_RESOURCES_SECTION) != 0) continue;
    // A NOBITS section occupies no bytes in the file, so there is nothing to read. Leaving the
    // loop here, or after a short read, ends in the "carries no Quellix property list" error;
    // later sections are not tried.
    if (s.sh_type == SHT_NOBITS || s.sh_size < sizeof(QxPlugInResources)) break;
    f.seekg(std::streamoff(s.sh_offset));
    if (!f.read(reinterpret_cast<char*>(&out), sizeof out)) break;
    // These fields vouch for the rest of the record, so they are compared before any other field
    // is used.
    if (out.magic != QX_RESOURCES_MAGIC || out.layoutVersion != QX_RESOURCES_LAYOUT ||
        out.recordSize != sizeof(QxPlugInResources)) {
      error = path + ": its property list has a layout this program does not know";
      return false;
    }
    // Texts must end inside their arrays before anyone prints them.
    auto terminate = [](char* s, size_t n) { s[n - 1] = '\0'; };
    QxPropertyList& p = out.pipl;
    terminate(p.name, sizeof p.name);
    terminate(p.category, sizeof p.category);
    terminate(p.entryPoint, sizeof p.entryPoint);
    terminate(p.scriptingScope, sizeof p.scriptingScope);
    terminate(p.enableIf, sizeof p.enableIf);
    terminate(p.moduleVersion, sizeof p.moduleVersion);
    QxTerminology& t = out.terms;
    terminate(t.suiteName, sizeof t.suiteName);
    terminate(t.suiteDescription, sizeof t.suiteDescription);
    terminate(t.eventName, sizeof t.eventName);
    terminate(t.eventDescription, sizeof t.eventDescription);
    // An out-of-range count becomes 0, so code that loops up to parameterCount stays inside the
    // array. The loop below terminates every slot whatever the count says.
    if (t.parameterCount < 0 || t.parameterCount > QX_MAX_TERMS) t.parameterCount = 0;
    for (QxTermParameter& q : t.parameters) {
      terminate(q.name, sizeof q.name);
      terminate(q.label, sizeof q.label);
    }
    return true;
  }
  error = path + " carries no Quellix property list (section " QX_RESOURCES_SECTION ")";
  return false;
}

// Takes the most significant byte first, so 0x41424344 gives "ABCD". Unprintable bytes become '?',
// which keeps the result at four characters.
std::string FourCCText(uint32_t code) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = char((code >> shift) & 0xff);
    s += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  }
  return s;
}

// Folds the depth variants of a mode into one bit, so RGB, RGB48 and RGB96 all give
// qxModeRGBColor. An unknown mode gives 0, which matches no mask.
uint32_t ModeFamilyBit(int16_t mode) {
  switch (mode) {
    case plugInModeBitmap: return qxModeBitmap;
    case plugInModeGrayScale:
    case plugInModeGray16:
    case plugInModeGray32: return qxModeGrayScale;
    case plugInModeIndexedColor: return qxModeIndexedColor;
    case plugInModeRGBColor:
    case plugInModeRGB48:
    case plugInModeRGB96: return qxModeRGBColor;
    case plugInModeCMYKColor:
    case plugInModeCMYK64: return qxModeCMYKColor;
    case plugInModeHSLColor: return qxModeHSLColor;
    case plugInModeHSBColor: return qxModeHSBColor;
    case plugInModeMultichannel:
    case plugInModeDeepMultichannel: return qxModeMultichannel;
    case plugInModeDuotone:
    case plugInModeDuotone16: return qxModeDuotone;
    case plugInModeLabColor:
    case plugInModeLab48: return qxModeLabColor;
    default: return 0;
  }
}

// The mode number is the index into the table, so the order of the names is fixed: mode 3 gives
// "RGBMode". Unlike ModeFamilyBit, this keeps the depth variants apart.
const char* ModeConditionName(int16_t mode) {
  static const char* const names[] = {
      "BitmapMode",    "GrayScaleMode", "IndexedMode",      "RGBMode",          "CMYKMode",
      "HSLMode",       "HSBMode",       "MultichannelMode", "DuotoneMode",      "LabMode",
      "Gray16Mode",    "RGB48Mode",     "Lab48Mode",        "CMYK64Mode",       "DeepMultichannelMode",
      "Duotone16Mode", "RGB96Mode",     "Gray32Mode"};
  return mode >= 0 && mode < int16_t(std::size(names)) ? names[mode] : "UnknownMode";
}

std::string DescribeMode(int16_t mode, int depth) {
  const char* family = "unknown-mode";
  switch (ModeFamilyBit(mode)) {
    case qxModeGrayScale: family = "grayscale"; break;
    case qxModeRGBColor: family = "RGB"; break;
    case qxModeCMYKColor: family = "CMYK"; break;
    case qxModeLabColor: family = "Lab"; break;
    case qxModeMultichannel: family = "multichannel"; break;
    case qxModeDuotone: family = "duotone"; break;
    case qxModeBitmap: family = "bitmap"; break;
    case qxModeIndexedColor: family = "indexed-colour"; break;
    case qxModeHSLColor: family = "HSL"; break;
    case qxModeHSBColor: family = "HSB"; break;
    default: break;
  }
  return std::to_string(depth) + "-bit " + family;
}

namespace {

// A cursor over text it does not own; the string must outlive the parser. The index never passes
// the end of the text, which s.compare and s.substr need in order not to throw.
struct Parser {
  const std::string& s;
  size_t i = 0;
  void Skip() {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  }
  // Consumes the token only on a match, so a caller can try one alternative after another. Leading
  // white space is skipped either way.
  bool Eat(const char* tok) {
    Skip();
    const size_t n = std::strlen(tok);
    if (s.compare(i, n, tok) != 0) return false;
    i += n;
    return true;
  }
  // Returns an empty string, without moving further, when no letter, digit or underscore follows.
  std::string Word() {
    Skip();
    const size_t b = i;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
    return s.substr(b, i - b);
  }
};

// The terms of an enabling condition: the modes it names and the depths it admits.
struct ConditionTerms {
  std::vector<std::string> modes;
  std::vector<int> depths;
};

// Accepts terms joined by "||" and appends what they name to two lists. "in (PSHOP_ImageMode,
// RGBMode, CMYKMode) || PSHOP_ImageDepth == 16" gives modes RGBMode and CMYKMode and depth 16.
// Mode names are not checked here; an empty condition is an error. After a failure terms may be
// partly filled.
bool ParseCondition(const std::string& condition, ConditionTerms& terms, std::string& error) {
  Parser p{condition};
  do {
    if (p.Eat("in")) {
      if (!p.Eat("(") || p.Word() != "PSHOP_ImageMode") {
        error = "expected \"in (PSHOP_ImageMode, ...)\"";
        return false;
      }
      while (p.Eat(",")) terms.modes.push_back(p.Word());
      if (!p.Eat(")")) {
        error = "expected \")\"";
        return false;
      }
    } else {
      const std::string name = p.Word();
      if (name != "PSHOP_ImageDepth" && name != "PSHOP_ImageMode") {
        error = "unknown term \"" + name + "\"";
        return false;
      }
      if (!p.Eat("==")) {
        error = "expected \"==\"";
        return false;
      }
      const std::string value = p.Word();
      if (name == "PSHOP_ImageDepth") {
        // std::stoi throws on empty or oversized input; one to four digits keep the value within 0
        // to 9999.
        if (value.empty() || value.size() > 4 ||
            !std::all_of(value.begin(), value.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
          error = "expected a depth";
          return false;
        }
        terms.depths.push_back(std::stoi(value));
      } else {
        terms.modes.push_back(value);
      }
    }
  } while (p.Eat("||"));
  p.Skip();
  // Leftover text, such as an operator other than "||", makes the whole condition unreadable
  // instead of being ignored.
  if (p.i != condition.size()) {
    error = "unexpected \"" + condition.substr(p.i) + "\"";
    return false;
  }
  return true;
}

// The range test relies on the 16-bit modes being numbered consecutively from Gray16 to Duotone16.
int DepthOfMode(int16_t mode) {
  if (mode == plugInModeBitmap) return 1;
  if (mode >= plugInModeGray16 && mode <= plugInModeDuotone16) return 16;
  if (mode == plugInModeRGB96 || mode == plugInModeGray32) return 32;
  return 8;
}

// Three words give "a, b and c", two give "a and b", and one stands alone without a separator.
std::string JoinWords(const std::vector<std::string>& words, const char* last = " and ") {
  std::string s;
  for (size_t i = 0; i < words.size(); ++i)
    s += (i == 0 ? "" : i + 1 == words.size() ? last : ", ") + words[i];
  return s;
}

// "8-bit grayscale, 8-bit RGB and every document of 16 or 32 bits".
std::string DescribeCondition(const ConditionTerms& terms) {
  std::vector<std::string> parts;
  for (const std::string& name : terms.modes) {
    std::string words = name;
    // Turns a condition name back into words by trying each mode number: "RGB48Mode" becomes
    // "16-bit RGB". A name that matches none is shown as written. The bound must remain the
    // highest mode number, or later modes would go untranslated.
    for (int16_t m = 0; m <= plugInModeGray32; ++m)
      if (name == ModeConditionName(m)) words = DescribeMode(m, DepthOfMode(m));
    if (std::find(parts.begin(), parts.end(), words) == parts.end()) parts.push_back(words);
  }
  if (!terms.depths.empty()) {
    std::vector<std::string> depths;
    for (int d : terms.depths) depths.push_back(std::to_string(d));
    parts.push_back("every document of " + JoinWords(depths, " or ") + " bits");
  }
  return parts.empty() ? "no document" : JoinWords(parts);
}

}  // namespace

// The return value says whether the condition could be parsed; the verdict is in result, which is
// false on failure. One matching mode or depth is enough. Modes match by exact name, so "RGBMode"
// does not admit an RGB48 document, though "PSHOP_ImageDepth == 16" would at depth 16.
bool EvaluateEnableCondition(const std::string& condition, int16_t mode, int depth, bool& result,
                             std::string& error) {
  result = false;
  ConditionTerms terms;
  if (!ParseCondition(condition, terms, error)) return false;
  for (const std::string& name : terms.modes) result = result || name == ModeConditionName(mode);
  for (int d : terms.depths) result = result || d == depth;
  return true;
}

// An empty string means the document is filtered; otherwise the text says why it comes back
// unchanged. Depth is tested first, so 32-bit RGB is refused for its depth, and 8-bit CMYK for its
// four channels.
std::string PassThroughReason(int16_t mode, int depth) {
  const std::string doc = DescribeMode(mode, depth);
  if (depth != 8 && depth != 16)
    return "the module passes " + doc + " documents through unchanged: it filters 8- and 16-bit samples only";
  int channels = 0;
  switch (ModeFamilyBit(mode)) {
    case qxModeGrayScale: channels = 1; break;
    case qxModeRGBColor:
    case qxModeLabColor:
    case qxModeHSLColor:
    case qxModeHSBColor: channels = 3; break;
    case qxModeCMYKColor: channels = 4; break;
    default: break;  // multichannel and duotone: as many as the document has
  }
  // Modes without a fixed count above, bitmap and indexed colour among them, still have 0 here and
  // so get the reason below.
  if (channels == 1 || channels == 3) return "";
  return "the module passes " + doc + " documents through unchanged: it filters one or three colour channels only";
}

// Sets why only when it returns false. The texts in pipl must be terminated, as
// ReadModuleResources leaves them.
bool ModuleAcceptsDocument(const QxPropertyList& pipl, int16_t mode, int depth, int width, int height,
                           std::string& why) {
  const std::string doc = DescribeMode(mode, depth);
  // An unknown mode has family bit 0 and is therefore refused whatever the mask holds.
  if (!(pipl.modes & ModeFamilyBit(mode))) {
    why = "the module does not take " + doc + " documents (its property list leaves that mode out)";
    return false;
  }
  if (pipl.enableIf[0]) {
    bool ok = false;
    std::string error;
    if (!EvaluateEnableCondition(pipl.enableIf, mode, depth, ok, error)) {
      why = "the module's enabling condition cannot be read: " + error;
      return false;
    }
    if (!ok) {
      ConditionTerms terms;
      // EvaluateEnableCondition does not hand back its terms, so the text is parsed again for the
      // message. The result needs no check, because the same text has just parsed successfully.
      ParseCondition(pipl.enableIf, terms, error);
      why = "the module does not take " + doc + " documents; it takes " + DescribeCondition(terms);
      return false;
    }
  }
  // The limits are inclusive: a document exactly maxWidth by maxHeight is accepted.
  if (width > pipl.maxWidth || height > pipl.maxHeight) {
    why = "the document is larger than the module's limit of " + std::to_string(pipl.maxWidth) + " x " +
          std::to_string(pipl.maxHeight);
    return false;
  }
  return true;
}

}  // namespace quellix
