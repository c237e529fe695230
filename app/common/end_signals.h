// The signals that end a program's run as Ctrl-C does (SIGINT, SIGTERM, SIGHUP, SIGQUIT), and
// what the programs do with them alike. What a first signal means is each program's own policy.
#pragma once
#include <csignal>

namespace quellix {

inline constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Installs `handler` for the four, with all four held back while it runs. It runs in the main
// thread (whose id is the process's): a signal another thread takes is passed on to it.
void CatchEndSignals(void (*handler)(int sig, siginfo_t* info, void* context));

// Holds the four back (true) or lets them through again (false) for this thread.
void HoldEndSignals(bool hold);

// Holds the four back for its lifetime, then restores the mask it found: a file is written and
// its success recorded before a signal can report what happened.
class EndSignalsHeld {
 public:
  EndSignalsHeld();
  ~EndSignalsHeld();
  EndSignalsHeld(const EndSignalsHeld&) = delete;
  EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// "SIGINT (Ctrl-C)", "SIGTERM", ... for messages.
const char* SignalName(int sig);

// Writes `text` to standard error. Async-signal-safe.
void SayFromSignal(const char* text);

// Removes the temporaries being written, says `text` (none when null) and ends the process
// with SignalExit(sig). Async-signal-safe.
[[noreturn]] void EndFromSignal(int sig, const char* text);

}  // namespace quellix
