/*
 * Prints the loaded module's property list and then its terminology on standard output, as aligned
 * text for a person to read. Both come from the same Module, which is read and left unchanged.
 * Each terminology parameter is looked up by its key, to name the command-line option that goes
 * with it. main calls this for --info and ends with success straight after, before any job is
 * planned.
 */
#include "info.h"

#include <cstdio>
#include <map>
#include <string>

#include "module_info.h"

namespace quellix::program {

void PrintInfo(const Module& m) {
  // Both are references into `m`, not copies. main passes the temporary LoadModule returns, which
  // lives just until this call ends, so neither may be kept.
  const QxPropertyList& p = m.res.pipl;
  const QxTerminology& t = m.res.terms;
  std::printf("Module %s (resources %d)\n", m.path.c_str(), m.res.resourceId);
  std::printf("Property list:\n");
  std::printf("  name          %s\n", p.name);
  std::printf("  category      %s\n", p.category);
  std::printf("  kind          %s (vendor %s)\n", FourCCText(p.kind).c_str(), FourCCText(p.vendor).c_str());
  // The major number sits in the high 16 bits, the minor in the low 16: 0x00040002 would print as
  // 4.2.
  std::printf("  version       %u.%u (interface)\n", p.interfaceVersion >> 16, p.interfaceVersion & 0xffff);
  std::printf("  release       %s\n", p.moduleVersion);
  std::printf("  entry point   %s\n", p.entryPoint);
  // The index is the bit number in `modes`, so the order must not change: 0x0A (bits 1 and 3)
  // prints "grayscale, RGB".
  static const char* const families[] = {"bitmap", "grayscale", "indexed colour", "RGB",     "CMYK",
                                         "HSL",    "HSB",       "multichannel",   "duotone", "Lab"};
  std::string modes;
  // The bound is the length of `families`; a set bit from 10 up prints nothing.
  for (int i = 0; i < 10; ++i)
    if (p.modes & (1u << i)) modes += std::string(modes.empty() ? "" : ", ") + families[i];
  std::printf("  modes         %s\n", modes.c_str());
  std::printf("  enabled when  %s\n", p.enableIf);
  std::printf("  largest       %d x %d\n", p.maxWidth, p.maxHeight);
  std::printf("  filter layers %s\n", p.filterLayerSupport ? "yes" : "no");
  // The first filter case alone is shown, whatever others the list holds.
  std::printf("  filter cases  input %u, output %u, flags %u %u\n", p.filterCases[0].inputHandling,
              p.filterCases[0].outputHandling, p.filterCases[0].flags1, p.filterCases[0].flags2);
  std::printf("  scripting     class %s, event %s, terminology %d, scope \"%s\"\n",
              FourCCText(p.scriptingClass).c_str(), FourCCText(p.scriptingEvent).c_str(), p.terminologyId,
              p.scriptingScope);
  std::printf("Terminology (format %u.%u):\n", t.formatMajor, t.formatMinor);
  std::printf("  suite         %s (\"%s\"), id %s, level %d, version %d\n", t.suiteName, t.suiteDescription,
              FourCCText(t.suiteId).c_str(), t.suiteLevel, t.suiteVersion);
  std::printf("  event         %s (\"%s\"), class %s, id %s, reply %s, direct parameter %s (flags 0x%X)\n",
              t.eventName, t.eventDescription, FourCCText(t.eventClass).c_str(), FourCCText(t.eventId).c_str(),
              FourCCText(t.replyType).c_str(), FourCCText(t.directParamType).c_str(), t.directParamFlags);
  std::printf("  parameters:\n");
  const std::map<uint32_t, const char*> options = {
      {Code("epsT"), "--acceptance"}, {Code("NoRd"), "--notch-radius"}, {Code("LFct"), "--protection"}};
  for (int i = 0; i < t.parameterCount; ++i) {
    const QxTermParameter& q = t.parameters[i];
    const auto opt = options.find(q.key);
    // A key missing from `options` leaves its column empty. The texts behind the c_str() calls are
    // temporaries that last until printf returns.
    std::printf("    %-22s %s %s  %s .. %s, default %s  %s  (%s)\n", q.name, FourCCText(q.key).c_str(),
                FourCCText(q.type).c_str(), Number(q.minimum).c_str(), Number(q.maximum).c_str(),
                Number(q.defaultValue).c_str(), opt != options.end() ? opt->second : "", q.label);
  }
}

}  // namespace quellix::program
