// What the worker pool asks of the system, one source per system beside the pool's own.
#pragma once
#include <cstdint>

// The processors this process may run on (its affinity: a taskset, a container's share, a
// job object), else all of them; at least 1.
int32_t ProcessorsAvailable();

// This process: a child forked after the pool started has another, and none of its helpers.
int64_t ThisProcess();

// Called before the first helper starts; false means no helper may start (on Windows also
// when the system cannot sleep on an address, before Windows 8). On Windows it pins
// the module for the rest of the process: unloading it would leave helpers in unmapped code,
// and stopping them at unload would mean joining them under the loader lock.
bool HoldModuleForHelpers();

// Whether the helpers are stopped and joined when the module's statics are destroyed (at
// unload or exit). Not on Windows: that happens under the loader lock, which a thread needs in
// order to end, and at process exit the helpers are gone already.
#ifdef _WIN32
inline constexpr bool kJoinHelpersAtUnload = false;
#else
inline constexpr bool kJoinHelpersAtUnload = true;
#endif
