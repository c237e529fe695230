// The runs a command asks for, once every argument is checked: one input and its output each.
#pragma once
#include <string>
#include <vector>

#include "options.h"

namespace quellix::program {

struct Job {
  std::string input, output;
};

// The runs, after every check that needs no module: formats, names, folders, the display for
// --dialog, files that are no regular files. Ends the program with the reason otherwise.
std::vector<Job> PlanJobs(const Options& o);

// Whether both name the same place, existing or not.
bool SamePath(const std::string& a, const std::string& b);

}  // namespace quellix::program
