#include "platform/address_wait.h"

#include <windows.h>

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the word is waited on in place");

// WaitOnAddress compares and enqueues as one step, so a wake after the change is never lost.
void WaitWhileEquals(const std::atomic<uint32_t>& word, uint32_t old) {
  ::WaitOnAddress(const_cast<std::atomic<uint32_t>*>(&word), &old, sizeof old, INFINITE);
}
void WakeOne(std::atomic<uint32_t>& word) { ::WakeByAddressSingle(&word); }
