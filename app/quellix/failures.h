// What quellix says when it fails, and the status it gives: argument failures, the module's
// statuses, exceptions, and crashes while the program starts.
#pragma once
#include <cstdint>
#include <string>

namespace quellix::program {

// Says `message` and ends the program with `code`.
[[noreturn]] void Fail(int code, const std::string& message);

// The exit status for the module's status, with the status in `words`.
int ModuleStatusExit(int16_t status, bool dialogShown, std::string& words);

// Inside a catch block: says why the exception ended a job (`where` names it) or the program
// (`where` empty), and gives its status.
int ExceptionExit(const char* where);

// For .preinit_array: an exception nothing catches ends with a message and a status, and so
// does a library's crash before main.
void InstallTerminateHandler(int, char**, char**);
// From main on, a crash is a crash again.
void EndStartupCrashGuard();

}  // namespace quellix::program
