// How much more memory the process may take: what a run that needs more cannot get, whatever
// the moment, so that it is refused before it starts rather than failing part-way.
#pragma once
#include <cstdint>

// The least of: the physical memory; the address space the process may still map (its
// RLIMIT_AS less what is mapped, or on Windows the free user address space); the data it may
// still allocate (RLIMIT_DATA less its data, or on Windows the commit charge still free).
// UINT64_MAX when none of them can be read.
uint64_t MemoryTheProcessMayAdd();
