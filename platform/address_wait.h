// Sleeping on a 32-bit word until another thread changes it. The pool waits through these
// rather than std::atomic::wait, whose libstdc++ version for Windows loses wake-ups.
#pragma once
#include <atomic>
#include <cstdint>

// Whether the system can sleep on a word; when not, no helper thread may start.
bool AddressWaitAvailable();

// Sleeps while `word` holds `old`; may also return early, so callers check again.
void WaitWhileEquals(const std::atomic<uint32_t>& word, uint32_t old);

// Wakes a thread sleeping on `word`; call after changing it.
void WakeOne(std::atomic<uint32_t>& word);
