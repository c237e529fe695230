// What a command opens before it runs: the image-file libraries, the module and its threads.
// Each ends the program with the reason when it cannot.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "module_loader.h"
#include "options.h"

namespace quellix::program {

// The image-file libraries, opened once the arguments have been checked as far as they can be
// without them, while this is the program's only thread.
void NeedFileLayer();

Module LoadModule(const std::string& path, bool needEntry);

// The module's worker threads: --threads, or all cores shared among the worker processes. The
// pool starts at a worker's first run, after the fork, so only the number is set here.
// Returns the count asked for (0: all cores).
int32_t AskForThreads(const Module& m, const Options& o, size_t workers);

}  // namespace quellix::program
