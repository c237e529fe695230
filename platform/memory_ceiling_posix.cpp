#include "platform/memory_ceiling.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace {

uint64_t Least(uint64_t a, uint64_t b) { return a < b ? a : b; }

// The mapped and the data pages of the process (statm's size and data fields); false where
// there is no /proc.
bool MappedAndData(uint64_t* mapped, uint64_t* data) {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return false;
  unsigned long long size = 0, resident = 0, shared = 0, text = 0, lib = 0, dataPages = 0;
  const int got = std::fscanf(f, "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &text, &lib,
                              &dataPages);
  std::fclose(f);
  if (got != 6) return false;
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return false;
  *mapped = uint64_t(size) * uint64_t(page);
  *data = uint64_t(dataPages) * uint64_t(page);
  return true;
}

// What is left of the limit on `resource` above `used`; UINT64_MAX without a limit.
uint64_t LeftOf(int resource, uint64_t used) {
  rlimit r{};
  if (::getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  const uint64_t limit = uint64_t(r.rlim_cur);
  return limit > used ? limit - used : 0;
}

}  // namespace

uint64_t MemoryTheProcessMayAdd() {
  uint64_t most = UINT64_MAX;
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) most = uint64_t(pages) * uint64_t(page);
  uint64_t mapped = 0, data = 0;
  // Without /proc the whole limit counts as free: the later allocations still fail cleanly.
  MappedAndData(&mapped, &data);
  most = Least(most, LeftOf(RLIMIT_AS, mapped));
  most = Least(most, LeftOf(RLIMIT_DATA, data));
  return most;
}
