/*
 * Opens the image-file libraries, loads the module and sets its thread count, ending the program
 * through Fail with an exit status that fits the cause, so a caller that gets control back can go
 * on.
 */
#include "setup.h"

#include <algorithm>
#include <cstdio>

#include "exit_status.h"
#include "failures.h"
#include "interrupts.h"
#include "file_layer.h"
#include "module_library.h"
#include "quellix/quellix_side_limit.h"

namespace quellix::program {

void NeedFileLayer() {
  std::string why;
  if (const LayerLoad l = LoadFileLayer(why); l != LayerLoad::Loaded)
    Fail(l == LayerLoad::NoMemory ? kOutOfMemory : kInternal, why);
}

Module LoadModule(const std::string& path, bool needEntry) {
  Module m;
  std::string error;
  if (!OpenModule(path, needEntry, m, error)) Fail(kBadModule, error);
  // The stop hook and the side limit need a library handle; a module opened without one skips
  // both.
  if (m.lib) SetModuleStop(ModuleSymbol<void (*)(void)>(m.lib, "QuellixRequestStop"));
  // Scans beyond the host interface's 7500 pixels: a module without the export keeps 7500 and
  // says so in its own message.
  if (m.lib) RequestModuleSideLimit(m.lib, QUELLIX_LARGEST_SIDE_LIMIT);
  return m;
}

int32_t AskForThreads(const Module& m, const Options& o, size_t workers) {
  int32_t n = o.threads ? *o.threads : 0;
  // Cores are split by whole division, with at least one thread asked for: 8 cores and 3 workers
  // give 2, 2 cores and 4 workers give 1.
  if (!o.threads) n = int32_t(std::max<long>(1, long(CoresAvailable()) / long(std::max<size_t>(workers, 1))));
  const ThreadsAnswer answer = RequestModuleThreads(m.lib, n);
  if (answer == ThreadsAnswer::NotOffered) {
    if (o.threads && *o.threads != 1 && !o.quiet)
      std::fprintf(stderr, "quellix: note: %s has no worker threads; each run uses one\n", m.path.c_str());
    return n;
  }
  if (answer == ThreadsAnswer::Refused) Fail(kBadArguments, "--threads " + std::to_string(n) + " is refused by the module");
  return n;
}

}  // namespace quellix::program
