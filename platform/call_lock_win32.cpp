#include <windows.h>

#include "platform/call_lock.h"
#include "platform/dialog_cancel.h"

namespace {
SRWLOCK gLock = SRWLOCK_INIT;  // static: nothing to construct under the loader lock
thread_local int tDepth = 0;   // this thread's calls in progress, nested ones included
}  // namespace

CallLock::CallLock() {
  if (tDepth++ == 0) {
    ::AcquireSRWLockExclusive(&gLock);
    ForgetDialogCancel();
  }
}

CallLock::~CallLock() {
  if (tDepth > 0 && --tDepth == 0) ::ReleaseSRWLockExclusive(&gLock);
}

void ResetCallLockInChild() {}
