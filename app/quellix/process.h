// One input through the module: read, checked, filtered, written, with its record, spectrum,
// mask and report.
#pragma once
#include "filter_host.h"
#include "module_loader.h"
#include "jobs.h"
#include "options.h"

namespace quellix::program {

// The input's exit status. An exception ends this input only.
int ProcessGuarded(const Module& m, const Options& o, const Descriptor& recorded, const Job& job, ProgressMode progress);

}  // namespace quellix::program
