// Files the module reads: plain files only, never a folder, a device, a pipe or a socket
// (a FIFO planted in a shared folder would block a run), and where asked never a link.
// A caller's frame stream may also come from a FIFO or a device it names (OpenStream).
#pragma once
#include <cstddef>
#include <cstdint>

// Which file a name leads to: POSIX device and inode, Windows volume serial and file index.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What is at a path itself, a link there not followed.
enum class PathKind {
  kMissing,     // nothing by that name (nor its folder)
  kPlainFile,   // a regular file
  kOther,       // a link, a folder, a device, a pipe ...
  kUnreadable,  // the system would not say
};
PathKind InspectPath(const char* path, FileIdentity* identity = nullptr);
// Which file a name leads to, links followed, whatever its kind; false when there is none.
bool IdentifyPath(const char* path, FileIdentity* identity);

// A plain file open for reading raw bytes.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile() { Close(); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens `path` (UTF-8). False, with nothing open, for anything but a plain file, and with
  // `followLinks` false for a link at the path itself (a link inside the folders is followed).
  bool Open(const char* path, bool followLinks);
  // Opens `path` as a source the caller named: a plain file, or on POSIX also a FIFO (waiting
  // for its writer, as every reader of one does) or a device; links followed. False for a
  // folder, a socket or anything that does not open.
  bool OpenStream(const char* path);
  // Reads from the current position until `n` bytes arrived or the file ended: the count, or
  // -1 on an error.
  int64_t Read(void* dst, std::size_t n);
  // The same from `offset` (the current position is then unspecified).
  int64_t ReadAt(void* dst, std::size_t n, uint64_t offset);
  void Close();

  bool open() const { return file_ != kNoFile; }
  const FileIdentity& identity() const { return identity_; }

 private:
  // A POSIX descriptor or a Windows file handle; -1 is neither.
  static constexpr intptr_t kNoFile = -1;
  intptr_t file_ = kNoFile;
  FileIdentity identity_;
};
