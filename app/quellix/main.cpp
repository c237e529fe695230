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

using namespace quellix;
using namespace quellix::program;

namespace {

int Main(int argc, char** argv) {
  Options o;
  if (const int code = ParseCommandLine(argc, argv, o); code != kParsed) return code;
  o.modulePath = FindModule(o.modulePath).path;
  if (o.info) {
    PrintInfo(LoadModule(o.modulePath, false));
    return kOk;
  }
  if (!o.tuningSheet.empty() || !o.vary.empty()) return TuningSheetMain(o);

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
