#include "end_signals.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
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

void (*volatile gProgramHandler)(int, siginfo_t*, void*) = nullptr;

// Threads the programs do not start themselves (an image library's pool, begun where it is
// first used) inherit whatever mask their starter had. A signal one of them takes goes on to
// the main thread with its sender intact, so that it is handled in one place, and waits there
// while the main thread holds the signals to put a file in place.
void OnEndSignalInAnyThread(int sig, siginfo_t* info, void* context) {
  const pid_t process = ::getpid();
  if (pid_t(::syscall(SYS_gettid)) != process) {
    const int saved = errno;
    // As queued by this process (the kernel lets no one pose as kill() to another thread);
    // the sender's pid stays where a handler reads it.
    siginfo_t passed = *info;
    passed.si_code = SI_QUEUE;
    const bool sent = ::syscall(SYS_rt_tgsigqueueinfo, process, process, sig, &passed) == 0;
    errno = saved;
    if (sent) return;
  }
  gProgramHandler(sig, info, context);
}

}  // namespace

void CatchEndSignals(void (*handler)(int, siginfo_t*, void*)) {
  gProgramHandler = handler;
  struct sigaction sa {};
  sa.sa_sigaction = &OnEndSignalInAnyThread;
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
