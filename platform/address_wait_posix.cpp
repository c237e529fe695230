#include "platform/address_wait.h"

// libstdc++ waits on a 32-bit atomic with the futex itself on Linux.
void WaitWhileEquals(const std::atomic<uint32_t>& word, uint32_t old) {
  word.wait(old, std::memory_order_acquire);
}
void WakeOne(std::atomic<uint32_t>& word) { word.notify_one(); }
bool AddressWaitAvailable() { return true; }
