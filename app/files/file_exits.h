// The exit status a program gives for what the file layer reports, the same in every program.
#pragma once
#include "document.h"
#include "exit_status.h"

namespace quellix {

// An input that cannot be read (a missing file, a damaged image, one over the caller's limits).
inline int ReadExit(FileError e) {
  switch (e) {
    case FileError::Unreadable: return kUnreadable;
    case FileError::TooLarge: return kModuleCancelled;  // what the module would answer
    case FileError::NoMemory: return kOutOfMemory;
    default: return kUnsupported;
  }
}

// An output that cannot be written.
inline int WriteExit(FileError e) {
  switch (e) {
    case FileError::Unsupported: return kUnsupported;
    case FileError::NoMemory: return kOutOfMemory;
    default: return kUnwritable;
  }
}

}  // namespace quellix
