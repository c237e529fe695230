// quellix: runs the Quellix filter module on image files, as a host program.
#include "exit_status.h"
#include "failures.h"
#include "info.h"
#include "interrupts.h"
#include "jobs.h"
#include "module_lookup.h"
#include "options.h"
#include "parameters.h"
#include "safe_file.h"
#include "setup.h"
#include "sheet_command.h"
#include "workers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quellix;
using namespace quellix::program;

namespace {

// Asks the kernel to read the first input while the image-file libraries load. Only a regular
// file is opened: opening a FIFO would hand its writer a reader that goes away.
void ReadAheadFirstInput(const Options& o) {
  if (o.inputs.empty() || o.inputs[0] == "-") return;
  struct stat st {};
  if (::stat(o.inputs[0].c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const int fd = ::open(o.inputs[0].c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
  ::close(fd);
}

int Main(int argc, char** argv) {
  Options o;
  if (const int code = ParseCommandLine(argc, argv, o); code != kParsed) return code;
  o.modulePath = FindModule(o.modulePath).path;
  if (o.info) {
    PrintInfo(LoadModule(o.modulePath, false));
    return kOk;
  }
  if (!o.tuningSheet.empty() || !o.vary.empty() || !o.crop.empty()) return TuningSheetMain(o);

  ReadAheadFirstInput(o);
  NeedFileLayer();
  const std::vector<Job> jobs = PlanJobs(o);
  const Module m = LoadModule(o.modulePath, true);
  return RunJobs(m, o, BuildDescriptor(o, m), jobs);
}

}  // namespace

// Before any shared library's initialisers run: one of them starts a thread, which under a
// small address-space limit throws std::system_error before main.
__attribute__((section(".preinit_array"), used)) void (*const kEarlyTerminateHandler)(int, char**, char**) =
    &InstallTerminateHandler;

int main(int argc, char** argv) {
  EndStartupCrashGuard();
  IgnoreFileSizeSignal();
  CatchSignals();
  try {
    return Main(argc, argv);
  } catch (...) {
    return ExceptionExit("");
  }
}
