/*
 * Builds paths from the running program's folder, so a moved installation still finds its parts;
 * only the installed place is tested for existence, other choices are returned unchecked.
 */
#include "module_lookup.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace quellix {

namespace {

// With /opt/q/bin/prog running this is /opt/q/bin; an unreadable link gives paths relative to the
// working directory.
fs::path ProgramFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path(".") : exe.parent_path();
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a regular file counts.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// FindModule indexes this list: the installed place must stay first, the one beside the program
// second.
std::vector<std::string> ModuleCandidates() {
  const fs::path here = ProgramFolder();
  return {(here.parent_path() / "lib" / "quellix" / kModuleFileName).lexically_normal().string(),
          (here / kModuleFileName).string()};
}

std::string FindProgramPart(const std::string& fileName) {
  const fs::path here = ProgramFolder();
  const std::string installed = (here.parent_path() / "lib" / "quellix" / fileName).lexically_normal().string();
  return IsRegularFile(installed) ? installed : (here / fileName).string();
}

ModuleChoice FindModule(const std::string& option) {
  if (!option.empty()) return {option, "--module"};
  if (const char* env = std::getenv("QUELLIX_MODULE"); env && *env) return {env, "QUELLIX_MODULE"};
  const std::vector<std::string> places = ModuleCandidates();
  if (IsRegularFile(places[0])) return {places[0], "installed"};
  return {places[1], "beside"};
}

}  // namespace quellix
