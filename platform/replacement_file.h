// A file written whole or not at all: the bytes go to a private temporary beside the target,
// which replaces the target by rename only once every byte is written and synced.
#pragma once
#include <cstddef>

class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile() { Abandon(); }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Creates the temporary in the target's folder: exclusively, never through a link, mode
  // 0600, with an unpredictable name. False when it cannot be made or the path is too long.
  bool Begin(const char* target);
  // Every byte or false; after a false every later Write and Commit fails.
  bool Write(const void* data, std::size_t n);
  // Syncs the temporary, gives it the target's mode (an existing target's permissions, or
  // 0666 less the umask) and renames it over the target. False leaves the target as it was
  // and removes the temporary.
  bool Commit();
  // Closes and removes the temporary; the target is not touched. Idle when nothing is open.
  void Abandon();

  bool open() const { return fd_ >= 0; }
  // The temporary's path while one is open (tests look for leftovers by it).
  const char* temporaryPath() const { return fd_ >= 0 ? temp_ : nullptr; }

 private:
  static constexpr std::size_t kPathBytes = 4096 + 64;
  char target_[kPathBytes] = {};
  char temp_[kPathBytes] = {};
  int fd_ = -1;
  bool failed_ = false;
};
