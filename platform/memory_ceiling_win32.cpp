/*
 * Takes the least of three system figures, or UINT64_MAX when the query fails.
 */
#include "platform/memory_ceiling.h"

#include <windows.h>

uint64_t MemoryTheProcessMayAdd() {
  MEMORYSTATUSEX status{};
  // The call fails unless dwLength holds the structure's size.
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return UINT64_MAX;
  uint64_t most = status.ullTotalPhys;
  if (status.ullAvailVirtual < most) most = status.ullAvailVirtual;
  if (status.ullAvailPageFile < most) most = status.ullAvailPageFile;
  return most;
}
