// What quellix-direct was asked to do.
#pragma once
#include <string>
#include <vector>

#include "man_page.h"

namespace CLI {
class App;
}

namespace quellix::direct {


struct Options {
  std::string input, output, module, outputFormat;
  int quality = 0;  // JPEG quality; 0: the writer's 98
  int pngLevel = -1;  // PNG's zlib level; -1: the writer's 6
  int acceptance = 60;
  double radius = 6.0, protection = 8.0;
  bool dialog = false;
  bool autoValues = false;  // the values chosen by the module from the picture
  bool firstPage = false;  // of a multi-page file, filter and write the first page alone
  int threads = 0;
  bool threadsGiven = false;
  bool quiet = false;
  std::vector<std::string> frames;
};

// Declares quellix-direct's options on `app`, bound to `o`: the one table that --help and the
// man page are both made from. `notes` gets the man page's longer words on some of them.
void DeclareOptions(CLI::App& app, Options& o, ManNotes* notes = nullptr);

}  // namespace quellix::direct
