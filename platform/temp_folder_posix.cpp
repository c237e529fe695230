#include "platform/temp_folder.h"

#include <cstdlib>
#include <sys/stat.h>

std::string TempFolderPath() {
  std::string path = "/tmp";
  if (const char* env = std::getenv("TMPDIR"); env && *env) {
    struct stat st {};
    if (::stat(env, &st) == 0 && S_ISDIR(st.st_mode)) path = env;
  }
  if (path.back() != '/') path += '/';
  return path;
}
