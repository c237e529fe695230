/*
 * Keeps FFTW's planning results on disk between runs, one file per precision, with load and save
 * taking both names from the same function so that they agree.
 */
#include "bench/fftw_support.h"

#include <cstdio>
#include <cstdlib>

#ifndef QUELLIX_FFTW_WISDOM_DEFAULT
// Relative, so without a build-defined path the file is sought in the working directory.
#define QUELLIX_FFTW_WISDOM_DEFAULT "fftw-wisdom.dat"
#endif

std::string FftwWisdomPath(bool singlePrecision) {
  const char* fromEnvironment = std::getenv("QUELLIX_FFTW_WISDOM");
  // A variable that is set but empty counts as unset.
  std::string path = (fromEnvironment != nullptr && *fromEnvironment != '\0')
                         ? fromEnvironment
                         : QUELLIX_FFTW_WISDOM_DEFAULT;
  if (!singlePrecision) return path;
  const std::string extension = ".dat";
  // "plans.dat" gives "plansf.dat" and "plans" gives "plansf"; a bare ".dat" fails the strict size
  // test and gives ".datf".
  if (path.size() > extension.size() &&
      path.compare(path.size() - extension.size(), extension.size(), extension) == 0)
    return path.substr(0, path.size() - extension.size()) + "f" + extension;
  return path + "f";
}

void LoadFftwWisdom() {
  const std::string doublePath = FftwWisdomPath(false);
  const std::string floatPath = FftwWisdomPath(true);
  const bool haveDouble = fftw_import_wisdom_from_filename(doublePath.c_str()) != 0;
  const bool haveFloat = fftwf_import_wisdom_from_filename(floatPath.c_str()) != 0;
  std::fprintf(stderr, "FFTW wisdom: %s %s, %s %s\n", doublePath.c_str(),
               haveDouble ? "loaded" : "not loaded", floatPath.c_str(),
               haveFloat ? "loaded" : "not loaded");
}

void SaveFftwWisdom() {
  const std::string doublePath = FftwWisdomPath(false);
  const std::string floatPath = FftwWisdomPath(true);
  // Export includes the wisdom imported earlier, so overwriting the file keeps what was loaded.
  if (fftw_export_wisdom_to_filename(doublePath.c_str()) == 0)
    std::fprintf(stderr, "FFTW wisdom: cannot write %s\n", doublePath.c_str());
  if (fftwf_export_wisdom_to_filename(floatPath.c_str()) == 0)
    std::fprintf(stderr, "FFTW wisdom: cannot write %s\n", floatPath.c_str());
}
