// FFTW set-up shared by the benchmarks: wisdom kept across runs and the planner flags.
#pragma once
#include <fftw3.h>

#include <string>

// Reference plans are measured, not estimated, so that FFTW runs at its best; with the
// wisdom file the measuring is paid once per machine rather than once per run.
inline constexpr unsigned kFftwPlannerFlags = FFTW_MEASURE;

// Wisdom files: the double-precision one is $QUELLIX_FFTW_WISDOM, or fftw-wisdom.dat in
// the build folder; the single-precision one is the same name with "f" before ".dat".
std::string FftwWisdomPath(bool singlePrecision);

// Reads both wisdom files if present; missing files are not an error.
void LoadFftwWisdom();
// Writes both wisdom files, reporting failures on stderr.
void SaveFftwWisdom();
