#include "jobs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "display.h"
#include "document.h"
#include "exit_status.h"
#include "failures.h"
#include "safe_file.h"
#include "std_streams.h"

namespace fs = std::filesystem;

namespace quellix::program {

namespace {

// Refuses, before anything runs, inputs that are no regular files (a FIFO or a device would
// hang the reader) and a --record file that would replace an input, an output or no file.
void CheckFilesUpFront(const Options& o, const std::vector<Job>& jobs, const std::string& modulePath) {
  std::string error;
  for (const Job& job : jobs) {
    struct stat st {};
    // A missing input fails on its own turn; the other inputs still run.
    if (::stat(job.input.c_str(), &st) == 0 && !CheckRegularInput(job.input, "the input", error))
      Fail(kUnreadable, error);
  }
  if (!o.selectionFile.empty() && !CheckRegularInput(o.selectionFile, "the selection", error))
    Fail(kUnreadable, error);
  if (!o.playFile.empty() && !CheckRegularInput(o.playFile, "the recorded parameters", error))
    Fail(kUnreadable, error);
  if (o.recordFile.empty()) return;
  struct stat st {};
  if (::stat(o.recordFile.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    Fail(kBadArguments, "--record " + o.recordFile + " is " +
                            (S_ISDIR(st.st_mode) ? "a folder" : S_ISFIFO(st.st_mode) ? "a FIFO" : "a device or other special file") +
                            ", not a file to replace");
  auto refuse = [&](const std::string& other, const char* role) {
    if (SameFile(o.recordFile, other) || SamePath(o.recordFile, other))
      Fail(kBadArguments, "--record " + o.recordFile + " names " + role + " " + other + "; give another file");
  };
  for (const Job& job : jobs) {
    refuse(job.input, "the input");
    refuse(job.output, "the output");
  }
  if (!o.selectionFile.empty()) refuse(o.selectionFile, "the selection");
  refuse(modulePath, "the module");
}

}  // namespace

std::vector<Job> PlanJobs(const Options& o) {
  if (!o.outputFormat.empty() && !KnownOutputFormat(o.outputFormat))
    Fail(kBadArguments, "--output-format " + o.outputFormat + ": no such image format is known");
  std::vector<Job> jobs;
  if (o.outputDir.empty()) {
    if (o.inputs.size() != 2) Fail(kBadArguments, "give INPUT OUTPUT, or inputs with --output-dir DIR (see --help)");
    jobs.push_back({o.inputs[0], o.inputs[1]});
  } else {
    if (o.inputs.empty()) Fail(kBadArguments, "no input given (see --help)");
    std::error_code ec;
    fs::create_directories(o.outputDir, ec);  // a missing folder is made, as mkdir -p would
    if (!fs::is_directory(o.outputDir)) Fail(kBadArguments, "--output-dir " + o.outputDir + " is not a folder");
    std::set<std::string> names;
    // A chosen format names its files too: a TIFF is not left under a .png name.
    const std::string extension = o.outputFormat.empty() ? std::string() : ExtensionForFormat(o.outputFormat);
    for (const std::string& in : o.inputs) {
      std::string name = fs::path(in).filename().string();
      if (!extension.empty()) name = fs::path(name).replace_extension(extension).string();
      if (!names.insert(name).second) Fail(kBadArguments, "two inputs are named " + name + "; their outputs would collide");
      jobs.push_back({in, (fs::path(o.outputDir) / name).string()});
    }
  }
  for (const Job& job : jobs) {
    if (!o.outputDir.empty() && IsStandardStream(job.input))
      Fail(kBadArguments, "- (standard input) cannot go with --output-dir; give INPUT OUTPUT");
    if (IsStandardStream(job.output) && ::isatty(1))
      Fail(kBadArguments, "standard output is a terminal; redirect it to a file or a pipe");
  }
  if (o.jobs < 1) Fail(kBadArguments, "-j wants at least 1");
  if (!o.outputDir.empty() && (!o.spectrumFile.empty() || !o.maskFile.empty() || !o.reportFile.empty())) {
    std::set<std::string> stems;
    for (const Job& job : jobs)
      if (!stems.insert(fs::path(job.input).stem().string()).second)
        Fail(kBadArguments, "two inputs are named " + fs::path(job.input).stem().string() +
                                "; their spectra, masks or reports would collide");
  }
  if (!o.outputDir.empty())
    for (const std::string* folder : {&o.spectrumFile, &o.maskFile, &o.reportFile}) {
      if (folder->empty()) continue;
      std::error_code ec;
      fs::create_directories(*folder, ec);
      if (!fs::is_directory(*folder))
        Fail(kBadArguments, "with --output-dir, --spectrum, --mask and --report name folders; " + *folder + " is not one");
    }
  if (o.threads && *o.threads < 0) Fail(kBadArguments, "--threads wants 0 (all cores) or more");
  if (!o.recordFile.empty() && jobs.size() > 1) Fail(kBadArguments, "--record takes a single input");
  if (!o.rect.empty()) {
    HostRect32 r{};
    if (!ParseRect(o.rect, r)) Fail(kBadArguments, "--rect wants X,Y,W,H with X, Y at least 0 and W, H above 0");
  }

  if (o.dialog && !DisplayAvailable()) Fail(kNoDisplay, kNoDisplayMessage);
  CheckFilesUpFront(o, jobs, o.modulePath);
  return jobs;
}

bool SamePath(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const fs::path ca = fs::weakly_canonical(fs::absolute(a), ea), cb = fs::weakly_canonical(fs::absolute(b), eb);
  if (!ea && !eb) return ca == cb;
  return fs::absolute(a).lexically_normal() == fs::absolute(b).lexically_normal();
}

}  // namespace quellix::program
