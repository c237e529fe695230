#include "end_signals.h"

#include <unistd.h>

#include <cstring>

#include "exit_status.h"
#include "safe_file.h"

namespace quellix {

namespace {

sigset_t EndSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

void CatchEndSignals(void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction sa {};
  sa.sa_sigaction = handler;
  sa.sa_flags = SA_SIGINFO;
  sa.sa_mask = EndSignalSet();
  for (int sig : kEndSignals) ::sigaction(sig, &sa, nullptr);
}

void HoldEndSignals(bool hold) {
  const sigset_t set = EndSignalSet();
  ::sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

EndSignalsHeld::EndSignalsHeld() {
  const sigset_t set = EndSignalSet();
  ::sigprocmask(SIG_BLOCK, &set, &old_);
}

EndSignalsHeld::~EndSignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

const char* SignalName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT (Ctrl-C)";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGKILL: return "SIGKILL";
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    default: return "a signal";
  }
}

void SayFromSignal(const char* text) {
  size_t n = std::strlen(text);
  while (n > 0) {
    const ssize_t w = ::write(2, text, n);
    if (w <= 0) return;
    text += w;
    n -= size_t(w);
  }
}

void EndFromSignal(int sig, const char* text) {
  RemoveTemporariesFromSignal();
  if (text) SayFromSignal(text);
  ::_exit(SignalExit(sig));
}

}  // namespace quellix
