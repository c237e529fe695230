// What the worker pool asks of the system, one source per system beside the pool's own.
#pragma once
#include <cstdint>

// The processors this process may run on (its affinity: a taskset, a container's share, a
// job object), else all of them; at least 1.
int32_t ProcessorsAvailable();

// A helper thread started without the C++ runtime's thread object, whose start frees a block
// on the new thread: under glibc a thread's first malloc or free opens an arena of its own,
// 64 MiB of address space apiece, which a memory limit soon refuses. The new thread runs
// start->entry(start->arg) with every signal blocked (the programs take them on one thread);
// *start must stay valid until it has begun. False when the system refuses the thread.
struct HelperStart {
  void (*entry)(void*);
  void* arg;
};
bool StartHelperThread(HelperStart* start, uint64_t* handle);
// Waits for a started helper to end and releases it.
void JoinHelperThread(uint64_t handle);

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

// Thread variables placed in each thread's static block, allocated with the thread itself.
#ifdef _WIN32
#define QX_STATIC_TLS
#else
#define QX_STATIC_TLS __attribute__((tls_model("initial-exec")))
#endif
