// One process-wide lock around every exported call: the module keeps one run description,
// one buffer store and one preferences block, so a second caller waits instead of sharing
// them. A thread already inside (a host callback that calls back in) passes straight through.
// A call that enters forgets any earlier request to cancel its dialogs.
#pragma once

class CallLock {
 public:
  CallLock();
  ~CallLock();
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;
};

// For a child forked while another thread was inside: that thread does not exist there, so
// the lock is made free again. Nothing to do where processes are not forked.
void ResetCallLockInChild();
