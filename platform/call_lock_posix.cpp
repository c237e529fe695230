#include <pthread.h>

#include "platform/call_lock.h"
#include "platform/dialog_cancel.h"

namespace {
pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
// This thread's calls in progress, nested ones included; in the thread's static block, so
// that no thread mallocs its copy on first use.
__attribute__((tls_model("initial-exec"))) thread_local int tDepth = 0;
}  // namespace

CallLock::CallLock() {
  if (tDepth++ == 0) {
    pthread_mutex_lock(&gLock);
    ForgetDialogCancel();
  }
}

CallLock::~CallLock() {
  // After a reset in a forked child the forking thread may still be unwinding a call.
  if (tDepth > 0 && --tDepth == 0) pthread_mutex_unlock(&gLock);
}

void ResetCallLockInChild() {
  gLock = PTHREAD_MUTEX_INITIALIZER;
  tDepth = 0;
}
