// The inputs of one command, one after the other or in -j worker processes, and the
// program's status from theirs.
#pragma once
#include <vector>

#include "filter_host.h"
#include "module_loader.h"
#include "jobs.h"
#include "options.h"

namespace quellix::program {

// Runs every input with the module's threads set for the worker count; the status of the first
// input (in the order given) that failed, or the one a signal asks for.
int RunJobs(const Module& m, const Options& o, const Descriptor& recorded, const std::vector<Job>& jobs);

}  // namespace quellix::program
