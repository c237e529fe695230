// The export a forked child calls before anything else: it frees the call lock that a thread
// of the parent, absent in the child, may hold.
#include "platform/call_lock.h"
#include "quellix/quellix_ext.h"

extern "C" __attribute__((visibility("default"))) void QuellixAfterForkInChild(void) {
  ResetCallLockInChild();
}
