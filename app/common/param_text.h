// The parameter text the programs hand the direct-call interface.
#pragma once
#include <cstdio>
#include <string>

namespace quellix {

// All three values always go in: a missing protection value would make the module fall back
// to its defaults for the other two as well.
inline std::string CallerParamText(int acceptance, double notchRadius, double protection) {
  char text[160];
  std::snprintf(text, sizeof text, "<long>epsT,%d\r\n<doub>NoRd,%.6f\r\n<doub>LFct,%.6f\r\n", acceptance, notchRadius,
                protection);
  return text;
}

}  // namespace quellix
