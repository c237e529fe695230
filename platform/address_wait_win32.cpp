#include "platform/address_wait.h"

#include <windows.h>

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the word is waited on in place");

namespace {
// Found at run time, not imported: a module that imported them would not load at all on a
// Windows without them (before 8), where it can still run on the caller's thread.
using WaitProc = BOOL(WINAPI*)(volatile VOID*, PVOID, SIZE_T, DWORD);
using WakeProc = VOID(WINAPI*)(PVOID);
struct AddressCalls {
  WaitProc wait = nullptr;
  WakeProc wake = nullptr;
};
const AddressCalls& Calls() {
  static const AddressCalls calls = [] {
    AddressCalls c;
    if (HMODULE lib = ::GetModuleHandleW(L"kernelbase.dll")) {
      c.wait = reinterpret_cast<WaitProc>(
          reinterpret_cast<void*>(::GetProcAddress(lib, "WaitOnAddress")));
      c.wake = reinterpret_cast<WakeProc>(
          reinterpret_cast<void*>(::GetProcAddress(lib, "WakeByAddressSingle")));
    }
    if (!c.wait || !c.wake) c = AddressCalls{};
    return c;
  }();
  return calls;
}
}  // namespace

bool AddressWaitAvailable() { return Calls().wait != nullptr; }

// WaitOnAddress compares and enqueues as one step, so a wake after the change is never lost.
void WaitWhileEquals(const std::atomic<uint32_t>& word, uint32_t old) {
  Calls().wait(const_cast<std::atomic<uint32_t>*>(&word), &old, sizeof old, INFINITE);
}
void WakeOne(std::atomic<uint32_t>& word) { Calls().wake(&word); }
