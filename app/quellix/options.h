// What quellix was asked to do: the command line.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "man_page.h"
#include "quellix/host_api.h"

namespace CLI {
class App;
}

namespace quellix::program {

// How a run's progress is shown on standard error: a bar redrawn in place, one line per 10 %,
// or not at all. Auto: the bar on a terminal, plain lines elsewhere (a log, CI), none with -q.
enum class ProgressMode { Auto, Bar, Plain, None };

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
  int pngLevel = -1;  // PNG's zlib level; -1: the writer's 6
  bool dialog = false, info = false, quiet = false;
  bool autoValues = false;  // the values chosen by the module from the (first page's) picture
  bool firstPage = false;  // of a multi-page file, filter and write the first page alone
  bool allowUnfiltered = false;  // write a document the module does not filter, unchanged
  std::string spectrumFile, maskFile, reportFile;  // folders with --output-dir
  double dpi = 0;  // the scan's resolution for the report's lpi; 0: the file's, if it has one
  std::string tuningSheet;
  std::vector<std::string> vary;  // one NAME=V1,... per --vary; two make a grid
  std::string crop;               // --crop X,Y: the sheet's crop, else chosen
  int jobs = 1;
  std::optional<int> threads;
  ProgressMode progress = ProgressMode::Auto;
  // Threads that read, convert and encode the files: the module's count (0: one per core).
  int fileThreads = 0;
};

// Declares quellix's options on `app`, bound to `o`: the one table that --help and the man
// page are both made from. `notes` gets the man page's longer words on some of them.
void DeclareOptions(CLI::App& app, Options& o, ManNotes* notes = nullptr);

// Reads the command line into `o`. kParsed to go on; otherwise the status to end with (0 after
// --help or --version).
inline constexpr int kParsed = -1;
int ParseCommandLine(int argc, char** argv, Options& o);

// The progress shown for this run: Auto resolved against -q and whether stderr is a terminal.
ProgressMode EffectiveProgress(const Options& o);

// --rect X,Y,W,H as a rectangle; false when it is not one.
bool ParseRect(const std::string& s, HostRect32& r);

}  // namespace quellix::program
