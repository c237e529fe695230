// quellix's answer to the ending signals. The first asks the run in progress to stop (the
// module's abortProc answers it) and the program ends once the run returns, writing nothing
// more; a second ends it at once. With -j the parent passes every signal on to the workers.
#pragma once
#include <sys/types.h>

namespace quellix::program {

inline constexpr int kMaxWorkers = 256;

void CatchSignals();

// The module's QuellixRequestStop, or null: the first signal also closes an open filter
// dialog through it, which no abortProc is asked while it waits for its user.
void SetModuleStop(void (*stop)(void));

// SignalExit of the signal that asked the run to end.
int InterruptedExit();

// The parent's list of workers, changed with the ending signals held: a reaped worker's pid
// may be reused, so no signal goes to it once it is forgotten.
void AddWorker(pid_t pid);
void ForgetWorker(pid_t pid);

// In a worker just forked: no workers of its own; the signals passed on by `parent` pair with
// the ones the terminal sent to the whole process group, so that one Ctrl-C counts once.
void BecomeWorker(pid_t parent);

}  // namespace quellix::program
