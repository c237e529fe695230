// Files the programs write and read: a target is replaced only by a file written in full,
// and what is not a regular file is refused before anything opens it.
#pragma once
#include <cstddef>
#include <string>

namespace quellix {

// Replaces `path` with the bytes. They go to an exclusive temporary (unpredictable name) in the
// target's folder, every write checked, synced, given the old file's mode (or 0666 & ~umask),
// then renamed over the target and the folder synced. On failure the old file is whole, the
// temporary is gone and `error` says why. A target that exists and is not a regular file (a
// device, a FIFO, a folder) is refused; a link at the target is replaced, never followed.
bool WriteFileSafely(const std::string& path, const void* data, size_t size, std::string& error);

// Unlinks every temporary still being written, also those of the remover added below.
// Async-signal-safe: for signal handlers.
void RemoveTemporariesFromSignal();

// A second registry of temporaries whose remover RemoveTemporariesFromSignal calls too: the
// image-file library's copy of these functions keeps its own.
void AlsoRemoveTemporariesFrom(void (*remove)());

// What the program says, with every signal held in the writing thread, just before a finished
// temporary would replace its target: `stopped` true discards it (the target stays whole, the
// write fails); `placed` hears that it is in place before a signal can be taken. Either may be
// null. It holds for signals the main thread handles, which CatchEndSignals sees to.
struct ReplacementGate {
  bool (*stopped)() = nullptr;
  void (*placed)() = nullptr;
};
void SetReplacementGate(ReplacementGate gate);
ReplacementGate CurrentReplacementGate();

// Test-only: QUELLIX_TEST_PAUSE_BEFORE_RENAME=<seconds>[:<file name>] makes every finished
// temporary (or the one of that target name) wait that long, or until the gate says stop,
// before the gate decides, so that a test can signal a write in flight without racing it.
// Unset, nothing waits; it changes nothing but the time a write takes.
inline constexpr const char* kPauseBeforeRenameVariable = "QUELLIX_TEST_PAUSE_BEFORE_RENAME";

// Refuses what is not a regular file (FIFO, device, folder, missing) before anything opens it;
// `what` names the role in the message ("input", "selection", "recorded parameters").
bool CheckRegularInput(const std::string& path, const char* what, std::string& error);

// True when both name the same existing file (same device and inode).
bool SameFile(const std::string& a, const std::string& b);

// With SIGXFSZ ignored a file size limit shows as a failed write (EFBIG), not a dead process.
void IgnoreFileSizeSignal();

// A fresh, exclusively created, empty temporary in the folder of `target`, registered for
// RemoveTemporariesFromSignal. Returns its descriptor (or -1 with `error`) and its name in `temp`.
// Release it with DiscardTemporary, or finish it with CommitTemporary.
int CreateTemporaryFor(const std::string& target, std::string& temp, std::string& error);
// Closes (when fd >= 0) and unlinks a temporary from CreateTemporaryFor.
void DiscardTemporary(int fd, const std::string& temp);
// Stops tracking a temporary whose name no longer holds our file (it is left alone).
void ForgetTemporary(const std::string& temp);
// Syncs, sets the mode, closes and renames a temporary from CreateTemporaryFor over `target`
// unless the gate says the program is stopping; on failure the temporary is discarded and
// the target untouched.
bool CommitTemporary(int fd, const std::string& temp, const std::string& target, std::string& error);

// Reads a whole regular file into `bytes` (at most `limit` bytes).
bool ReadFileFully(const std::string& path, size_t limit, std::string& bytes, std::string& error);

}  // namespace quellix
