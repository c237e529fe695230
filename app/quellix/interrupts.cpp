#include "interrupts.h"

#include <csignal>
#include <cerrno>

#include "end_signals.h"
#include "exit_status.h"
#include "filter_host.h"
#include "safe_file.h"

namespace quellix::program {

namespace {

// In the -j parent: the workers, to which every ending signal is passed on.
pid_t gWorkers[kMaxWorkers];
volatile std::sig_atomic_t gWorkerCount = 0;
// In a worker: the parent.
volatile pid_t gParent = 0;
volatile std::sig_atomic_t gDirectSignals = 0, gRelayedSignals = 0;
void (*volatile gModuleStop)(void) = nullptr;

void OnEndSignal(int sig, siginfo_t* info, void*) {
  const int saved = errno;
  if (gWorkerCount > 0) {
    if (!gInterrupted) gInterrupted = sig;
    for (int i = 0; i < gWorkerCount; ++i) ::kill(gWorkers[i], sig);
    errno = saved;
    return;
  }
  if (gParent != 0 && info && info->si_pid == gParent)
    gRelayedSignals = gRelayedSignals + 1;
  else
    gDirectSignals = gDirectSignals + 1;
  if (gDirectSignals >= 2 || gRelayedSignals >= 2) {
    if (gModuleStop) gModuleStop();  // the module removes the temporaries it is writing
    EndFromSignal(gInterrupted ? int(gInterrupted) : sig, nullptr);
  }
  if (!gInterrupted) gInterrupted = sig;
  if (gModuleStop) gModuleStop();
  errno = saved;
}

bool Stopping() { return gInterrupted != 0; }

}  // namespace

// A file the run writes gives way to a signal that came before it is in place.
void CatchSignals() {
  SetReplacementGate({&Stopping, nullptr});
  CatchEndSignals(&OnEndSignal);
}

void SetModuleStop(void (*stop)(void)) { gModuleStop = stop; }

int InterruptedExit() { return SignalExit(int(gInterrupted)); }

void AddWorker(pid_t pid) {
  gWorkers[gWorkerCount] = pid;
  gWorkerCount = gWorkerCount + 1;
}

void ForgetWorker(pid_t pid) {
  for (int i = 0; i < gWorkerCount; ++i)
    if (gWorkers[i] == pid) {
      gWorkers[i] = gWorkers[gWorkerCount - 1];
      gWorkerCount = gWorkerCount - 1;
      return;
    }
}

void BecomeWorker(pid_t parent) {
  gWorkerCount = 0;
  gParent = parent;
}

}  // namespace quellix::program
