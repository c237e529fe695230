// What the benchmarks measure of their own process, and where they keep their files.
#pragma once
#include <cstdlib>
#include <fstream>
#include <string>

// The kernel's record of the process's peak resident size, reset before each run.
inline void ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}
inline double PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) * 1024.0;
  return 0.0;
}
inline double PeakResidentMiB() { return PeakResidentBytes() / (1024.0 * 1024.0); }

// The preferences file goes to a folder of the benchmark's own, not the user's.
inline void UsePrivateTempFolder() {
  static bool done = false;
  if (done) return;
  done = true;
  char folder[] = "/tmp/quellix-bench-XXXXXX";
  if (mkdtemp(folder)) setenv("TMPDIR", folder, 1);
}
