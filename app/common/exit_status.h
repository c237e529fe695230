// The programs' exit statuses: one list, each number meaning the same in every program that
// gives it. Each program's --help lists the ones it gives, in its own words.
#pragma once

namespace quellix {

enum ExitStatus : int {
  kOk = 0,
  kInternal = 1,
  kBadArguments = 2,
  kBadModule = 3,
  kUnreadable = 4,
  kUnsupported = 5,
  kUnwritable = 6,
  kNoDisplay = 7,         // --dialog without a display to show it on
  kOutOfMemory = 8,       // the program itself (not the module) ran out of memory
  kUnfiltered = 9,        // the module would hand the document back unfiltered
  kModuleCancelled = 10,  // -128: over the size limit, or the dialog was cancelled
  kModuleNoMemory = 11,   // -108
  kModuleFileError = 12,  // -43
  kModuleBadFormat = 13,  // -36
  kModuleBadParam = 14,   // -50
  kModuleOther = 15,      // any other status
  kModuleRejected = 16,   // the direct call's status 2
};

// Ended by signal `sig` (SIGINT, SIGTERM, SIGHUP, SIGQUIT), as a shell reports it.
constexpr int SignalExit(int sig) { return 128 + sig; }

}  // namespace quellix
