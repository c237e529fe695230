// quellix-direct's answer to the ending signals. Outside a module call the run ends at once;
// during one, the module is asked to stop (where it can be) and the run ends when the call
// returns, without writing; while the output is written, it is not put in place. A second
// signal ends it at once. Temporaries, the module's too, are removed either way.
#pragma once
#include <csignal>

namespace quellix::direct {

extern volatile std::sig_atomic_t gSignal;      // the first signal during a module call
extern volatile std::sig_atomic_t gInModule;    // 1 in an image call, 2 in a frame run, 3 writing the output
extern volatile std::sig_atomic_t gWritten;     // the output is in place
extern volatile std::sig_atomic_t gFramesSent;  // frames already on standard output in a streamed run
extern volatile std::sig_atomic_t gDirectOutput;  // the frame run's output is a FIFO or device, written as it goes
// The module's QuellixRequestStop, when it has one.
extern void (*gRequestStop)(void);

void CatchSignals();

// After a module call: a signal that came during it ends the run here, before anything is
// written; `what` says what became of the output.
void EndIfSignalled(const char* what);

}  // namespace quellix::direct
