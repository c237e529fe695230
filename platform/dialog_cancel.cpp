#include "platform/dialog_cancel.h"

#include <atomic>

namespace {
// Lock-free, so that a signal handler may set it.
std::atomic<int> gRequested{0};
static_assert(std::atomic<int>::is_always_lock_free);
}  // namespace

void RequestDialogCancel() { gRequested.store(1, std::memory_order_relaxed); }
bool DialogCancelRequested() { return gRequested.load(std::memory_order_relaxed) != 0; }
void ForgetDialogCancel() { gRequested.store(0, std::memory_order_relaxed); }
