// Where the programs find the filter module.
#pragma once
#include <string>
#include <vector>

namespace quellix {

// The module file's name, in every place it is looked for.
inline constexpr const char* kModuleFileName = "Quellix64.8bf";

struct ModuleChoice {
  std::string path;
  std::string source;  // what chose it: "--module", "QUELLIX_MODULE", "installed", "beside"
};

// In this order: `option` (--module) when given, then the environment variable QUELLIX_MODULE
// when set and not empty, then the installed place relative to the program
// (<exe folder>/../lib/quellix/Quellix64.8bf), then beside the program (a build tree). Of the
// last two the first that exists is taken; when neither does, the one beside the program is
// named, so that the message about it says where the module was expected.
ModuleChoice FindModule(const std::string& option);

// A library of the programs' own, by file name: installed beside the module
// (<exe folder>/../lib/quellix/NAME) when it is there, else beside the program.
std::string FindProgramPart(const std::string& fileName);

// The places the last two steps look at, in order (for messages and --help).
std::vector<std::string> ModuleCandidates();

}  // namespace quellix
