#include "interrupts.h"

#include <cstdio>

#include "end_signals.h"
#include "failures.h"
#include "safe_file.h"

namespace quellix::direct {

volatile std::sig_atomic_t gSignal = 0;
volatile std::sig_atomic_t gInModule = 0;
volatile std::sig_atomic_t gWritten = 0;
volatile std::sig_atomic_t gFramesSent = 0;
volatile std::sig_atomic_t gDirectOutput = 0;
void (*gRequestStop)(void) = nullptr;

namespace {

void OnSignal(int n, siginfo_t*, void*) {
  if (gInModule && !gSignal) {
    gSignal = n;
    if (gRequestStop) gRequestStop();
    return;
  }
  if (gRequestStop) gRequestStop();  // the module removes the temporaries it is writing
  // A frame run the module writes into a FIFO or device leaves what it wrote so far; into a
  // file, nothing: the stop request above removed its temporary.
  EndFromSignal(gSignal ? int(gSignal) : n,
                gFramesSent    ? "quellix-direct: ended by a signal; the frames before it are on standard output\n"
                : gWritten     ? "quellix-direct: ended by a signal after the output was written\n"
                : gInModule == 2 && gDirectOutput
                    ? "quellix-direct: ended by a second signal while the module was writing the frames; its output "
                      "is not complete\n"
                    : "quellix-direct: ended by a signal; nothing written\n");
}

bool Stopping() { return gSignal != 0; }
void Placed() { gWritten = 1; }

}  // namespace

// Every file written is an output: it gives way to a signal that came before it is in place.
void CatchSignals() {
  SetReplacementGate({&Stopping, &Placed});
  CatchEndSignals(&OnSignal);
  IgnoreFileSizeSignal();
}

void EndIfSignalled(const char* what) {
  if (!gSignal) return;
  std::fprintf(stderr, "%s: ended by signal %d %s\n", kProgram, int(gSignal), what);
  std::fflush(stderr);
  EndFromSignal(gSignal, nullptr);
}

}  // namespace quellix::direct
