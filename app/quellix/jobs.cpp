#include "jobs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <utility>
#include <system_error>

#include "analysis_output.h"
#include "display.h"
#include "document.h"
#include "exit_status.h"
#include "failures.h"
#include "safe_file.h"
#include "std_streams.h"

namespace fs = std::filesystem;

namespace quellix::program {

namespace {

// A file the run names, by its role; `job` ties an input to its own output.
struct NamedFile {
  std::string path, role;
  size_t job;
  bool isInput, isOutput;
};

// Refuses any two files of the command that are one file (by path, or by device and inode
// through links), so that no analysis output, record or result replaces an input or another
// output. An input and its own output may be one file: the output replaces it safely.
void CheckDistinctFiles(const Options& o, const std::vector<Job>& jobs) {
  constexpr size_t kAllJobs = SIZE_MAX;
  const bool batch = !o.outputDir.empty();
  std::vector<NamedFile> files;
  for (size_t j = 0; j < jobs.size(); ++j) {
    files.push_back({jobs[j].input, "the input", j, true, false});
    files.push_back({jobs[j].output, "the output", j, false, true});
    const struct {
      const std::string* target;
      const char* option;
      const char* extension;
    } analysis[] = {{&o.spectrumFile, "--spectrum", ".png"}, {&o.maskFile, "--mask", ".png"},
                    {&o.reportFile, "--report", ".json"}};
    for (const auto& a : analysis)
      if (!a.target->empty())
        files.push_back({OutputFor(*a.target, batch, jobs[j].input, a.extension), a.option, j, false, false});
  }
  if (!o.selectionFile.empty()) files.push_back({o.selectionFile, "--selection", kAllJobs, false, false});
  if (!o.recordFile.empty()) files.push_back({o.recordFile, "--record", kAllJobs, false, false});

  std::map<std::string, size_t> byPath;
  std::map<std::pair<dev_t, ino_t>, size_t> byInode;
  auto clash = [&](size_t a, size_t b) {
    const NamedFile &x = files[a], &y = files[b];
    if (x.job == y.job && x.job != kAllJobs && ((x.isInput && y.isOutput) || (x.isOutput && y.isInput))) return;
    Fail(kBadArguments, x.role + " " + x.path + " and " + y.role + " " + y.path +
                            " are the same file; one would replace the other, so nothing was run");
  };
  for (size_t i = 0; i < files.size(); ++i) {
    if (IsStandardStream(files[i].path)) continue;
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(fs::absolute(files[i].path), ec);
    if (ec) canonical = fs::absolute(files[i].path).lexically_normal();
    if (auto [at, fresh] = byPath.emplace(canonical.string(), i); !fresh) clash(at->second, i);
    struct stat st {};
    if (::stat(files[i].path.c_str(), &st) == 0)
      if (auto [at, fresh] = byInode.emplace(std::make_pair(st.st_dev, st.st_ino), i); !fresh) clash(at->second, i);
  }
}

// Refuses, before anything runs, inputs that are no regular files (a FIFO or a device would
// hang the reader), a --record file that is no file or the module, and files named twice.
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
  if (!o.recordFile.empty()) {
    struct stat st {};
    if (::stat(o.recordFile.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      Fail(kBadArguments, "--record " + o.recordFile + " is " +
                              (S_ISDIR(st.st_mode) ? "a folder" : S_ISFIFO(st.st_mode) ? "a FIFO" : "a device or other special file") +
                              ", not a file to replace");
    if (SameFile(o.recordFile, modulePath) || SamePath(o.recordFile, modulePath))
      Fail(kBadArguments, "--record " + o.recordFile + " names the module " + modulePath + "; give another file");
  }
  CheckDistinctFiles(o, jobs);
}
}  // namespace

std::vector<Job> PlanJobs(const Options& o) {
  if (o.autoValues && (o.acceptance || o.notchRadius || o.protection || !o.playFile.empty() || o.dialog))
    Fail(kBadArguments, "--auto chooses the values itself; give no --acceptance, --notch-radius, --protection, "
                        "--play or --dialog with it");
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
    // An extension that names no image format would reach the terminal writer, or none.
    if (o.outputFormat.empty() && !IsStandardStream(job.output) && !KnownOutputFormat(job.output))
      Fail(kBadArguments, job.output + ": its extension names no image format that can be written (give "
                                       "--output-format, or an extension such as .png or .tif)");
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
