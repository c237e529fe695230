// Shared by the fuzz targets: a private folder for the files a target must write, and a
// check that turns a broken promise into a crash libFuzzer records with its input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

// Aborts, so libFuzzer keeps the input that broke the promise.
#define FUZZ_CHECK(cond, ...)                                        \
  do {                                                               \
    if (!(cond)) {                                                   \
      std::fprintf(stderr, "check failed: %s: ", #cond);             \
      std::fprintf(stderr, __VA_ARGS__);                             \
      std::fputc('\n', stderr);                                      \
      std::abort();                                                  \
    }                                                                \
  } while (0)

// A folder of the process's own under $TMPDIR (or /tmp), made once; ends in '/'.
// A fixed name would let two targets running side by side trample each other's files.
inline const std::string& PrivateFolder() {
  static const std::string folder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quellix-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    return tmpl + "/";
  }();
  return folder;
}

// Writes the whole block to `path`, replacing it; aborts when it cannot, since every later
// check would then test the wrong file.
inline void WriteWhole(const std::string& path, const void* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr, "cannot create %s", path.c_str());
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  FUZZ_CHECK(std::fclose(f) == 0 && ok, "cannot write %s", path.c_str());
}
