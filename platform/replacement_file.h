// A file written whole or not at all: the bytes go to a private temporary beside the target,
// which replaces the target by rename only once every byte is written and synced.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/plain_file.h"

class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile() { Abandon(); }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Creates the temporary in the target's folder: exclusively, never through a link, with an
  // unpredictable name (POSIX: mode 0600). False when it cannot be made or the path is too
  // long (or, on Windows, not UTF-8).
  bool Begin(const char* target);
  // Every byte or false; after a false every later Write and Commit fails.
  bool Write(const void* data, std::size_t n);
  // Syncs the temporary and renames it over the target (POSIX: with the target's mode, an
  // existing target's permissions or 0666 less the umask; Windows: an existing target is
  // replaced in place, keeping its attributes). A target that is a link (a reparse point) is
  // refused on Windows. False leaves the target as it was and removes the temporary.
  bool Commit();
  // Closes and removes the temporary; the target is not touched. Idle when nothing is open.
  void Abandon();

  bool open() const { return file_ != kNoFile; }
  // The temporary's path while one is open (tests look for leftovers by it).
  const char* temporaryPath() const { return open() ? temp_ : nullptr; }

 private:
  // A POSIX descriptor or a Windows file handle; -1 is neither (INVALID_HANDLE_VALUE is -1).
  static constexpr intptr_t kNoFile = -1;
  static constexpr std::size_t kPathBytes = 4096 + 64;
  char target_[kPathBytes] = {};
  char temp_[kPathBytes] = {};
  intptr_t file_ = kNoFile;
  bool failed_ = false;
};

// Removes every temporary a ReplacementFile is still writing; their Commit then fails and the
// targets stay as they were. For a stop request, so that a process that ends at once after
// it leaves none behind. Async-signal-safe (POSIX); on Windows it does nothing, as an open
// file cannot be removed there and no signal ends the process midway.
void RemoveLiveTemporaries();

// Where a caller's stream of bytes goes. A plain file, or a name with nothing there yet, is
// replaced whole as above; a link the caller named is followed, and the file it leads to is
// replaced (the link stays). On POSIX a FIFO or a device is written directly, as only the
// bytes that reach it count: a failed stream may have left some there, and says so by failing.
class StreamOutput {
 public:
  StreamOutput() = default;
  ~StreamOutput() { Abandon(); }
  StreamOutput(const StreamOutput&) = delete;
  StreamOutput& operator=(const StreamOutput&) = delete;

  // False for a folder, a socket, a link that leads nowhere, a file that is `notThis`, or
  // whatever cannot be opened. Opening a FIFO waits for its reader, as every writer does.
  bool Begin(const char* target, const FileIdentity& notThis);
  // Every byte or false; after a false every later Write and Commit fails. A reader that went
  // away is a failed write, not a signal that ends the process.
  bool Write(const void* data, std::size_t n);
  // The replacement's Commit, or for a direct output a checked close (and sync for a block
  // device): true only when every byte was delivered.
  bool Commit();
  void Abandon();

  bool direct() const { return direct_ != kNoFile; }
  const char* temporaryPath() const { return file_.temporaryPath(); }

 private:
  static constexpr intptr_t kNoFile = -1;
  ReplacementFile file_;
  intptr_t direct_ = kNoFile;
  bool sync_ = false;
  bool failed_ = false;
};
