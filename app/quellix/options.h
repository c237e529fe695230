// What quellix was asked to do: the command line.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "quellix/host_api.h"

namespace quellix::program {

struct Options {
  std::vector<std::string> inputs;
  std::string outputDir;
  std::string modulePath;
  std::optional<int> acceptance;
  std::optional<double> notchRadius;
  std::optional<double> protection;
  std::string recordFile, playFile, selectionFile, rect;
  std::string outputFormat;
  int quality = 0;  // JPEG quality; 0: the writer's 98
  bool dialog = false, info = false, quiet = false;
  bool autoValues = false;  // the values chosen by the module from the (first page's) picture
  bool firstPage = false;  // of a multi-page file, filter and write the first page alone
  bool allowUnfiltered = false;  // write a document the module does not filter, unchanged
  std::string spectrumFile, maskFile, reportFile;  // folders with --output-dir
  std::string tuningSheet, vary;
  int jobs = 1;
  std::optional<int> threads;
};

// Reads the command line into `o`. kParsed to go on; otherwise the status to end with (0 after
// --help or --version).
inline constexpr int kParsed = -1;
int ParseCommandLine(int argc, char** argv, Options& o);

// --rect X,Y,W,H as a rectangle; false when it is not one.
bool ParseRect(const std::string& s, HostRect32& r);

}  // namespace quellix::program
