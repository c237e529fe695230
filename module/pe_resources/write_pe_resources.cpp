// Writes the Windows module's property list and terminology, from the same record the Linux
// module carries, for the resource compiler to embed:
//
//   quellix_pe_resources <pipl.bin> <aete.bin>
#include <cstdio>
#include <string>
#include <vector>

#include "module/pe_resources/pe_resources.h"
#include "safe_file.h"

extern "C" const QxPlugInResources QuellixPlugInResources;

namespace {

bool Write(const char* path, const std::vector<uint8_t>& bytes) {
  std::string error;
  if (quellix::WriteFileSafely(path, bytes.data(), bytes.size(), error)) return true;
  std::fprintf(stderr, "quellix_pe_resources: %s: %s\n", path, error.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <pipl.bin> <aete.bin>\n", argv[0]);
    return 2;
  }
  const QxPlugInResources& r = QuellixPlugInResources;
  return Write(argv[1], EncodePropertyList(r.pipl)) && Write(argv[2], EncodeTerminology(r.terms)) ? 0 : 1;
}
