/*
 * Answers the worker pool's system questions with Win32 calls: the pool has the module pinned
 * before its first helper, and each thread's HANDLE travels as a 64-bit integer until the join.
 */
#include <windows.h>

#include <bit>
#include <thread>

#include "platform/address_wait.h"
#include "platform/thread_pool_system.h"

int32_t ProcessorsAvailable() {
  // One set bit stands for one processor, so a process mask of 0x0F gives 4.
  DWORD_PTR process = 0, system = 0;
  // The mask is 0 when the process spans processor groups; then every active processor.
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
    return std::popcount(uint64_t(process));
  if (const DWORD all = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS); all > 0) return int32_t(all);
  const unsigned any = std::thread::hardware_concurrency();
  return any == 0 ? 1 : int32_t(any);
}

int64_t ThisProcess() { return ::GetCurrentProcessId(); }

bool HoldModuleForHelpers() {
  if (!AddressWaitAvailable()) return false;  // helpers could not sleep
  HMODULE self = nullptr;
  // With the from-address flag the name argument is any address inside the module, here this
  // function's own.
  return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                              reinterpret_cast<LPCWSTR>(&HoldModuleForHelpers), &self) != 0;
}

bool StartHelperThread(HelperStart* start, uint64_t* handle) {
  HANDLE thread = ::CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        const HelperStart* s = static_cast<const HelperStart*>(p);
        s->entry(s->arg);
        return 0;
      },
      start, 0, nullptr);
  // *handle stays unwritten on failure, and Grow carries on with the helpers it has.
  if (thread == nullptr) return false;
  *handle = uint64_t(reinterpret_cast<uintptr_t>(thread));
  return true;
}

// Closes the handle after the wait, so each one may be joined only once.
void JoinHelperThread(uint64_t handle) {
  HANDLE thread = reinterpret_cast<HANDLE>(uintptr_t(handle));
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
}
