// What quellix-direct was asked to do.
#pragma once
#include <string>
#include <vector>

namespace quellix::direct {

inline constexpr int kSideLimit = 7500;  // the direct call's own limit on either side

struct Options {
  std::string input, output, module, outputFormat;
  int quality = 0;  // JPEG quality; 0: the writer's 98
  int acceptance = 60;
  double radius = 6.0, protection = 8.0;
  bool dialog = false;
  bool autoValues = false;  // the values chosen by the module from the picture
  bool quiet = false;
  bool firstPage = false;  // of a multi-page file, filter and write the first page alone
  int threads = 0;
  bool threadsGiven = false;
  std::vector<std::string> frames;
};

}  // namespace quellix::direct
