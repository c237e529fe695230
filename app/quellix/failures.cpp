#include "failures.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "exit_status.h"
#include "module_loader.h"

namespace quellix::program {

[[noreturn]] void Fail(int code, const std::string& message) {
  std::fprintf(stderr, "quellix: %s\n", message.c_str());
  std::exit(code);
}

int ModuleStatusExit(int16_t status, bool dialogShown, std::string& words) {
  words = ModuleStatusText(status, dialogShown);
  switch (status) {
    case -128: return kModuleCancelled;
    case -108: return kModuleNoMemory;
    case -43: return kModuleFileError;
    case -36: return kModuleBadFormat;
    case -50: return kModuleBadParam;
    default: return kModuleOther;
  }
}

// Written with fprintf alone: after std::bad_alloc a new string may fail too.
int ExceptionExit(const char* where) {
  const char* sep = where[0] ? ": " : "";
  try {
    throw;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "quellix: %s%sout of memory\n", where, sep);
    return kOutOfMemory;
  } catch (const std::length_error& e) {
    std::fprintf(stderr, "quellix: %s%sout of memory (a size too large: %s)\n", where, sep, e.what());
    return kOutOfMemory;
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "quellix: %s%ssystem error: %s\n", where, sep, e.what());
    return e.code() == std::errc::not_enough_memory || e.code() == std::errc::resource_unavailable_try_again
               ? kOutOfMemory
               : kInternal;
  } catch (const CLI::Error& e) {
    std::fprintf(stderr, "quellix: %s%s%s (see --help)\n", where, sep, e.what());
    return kBadArguments;
  } catch (const nlohmann::json::exception& e) {
    std::fprintf(stderr, "quellix: %s%sJSON: %s\n", where, sep, e.what());
    return kBadArguments;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quellix: %s%sinternal error: %s\n", where, sep, e.what());
    return kInternal;
  } catch (...) {
    std::fprintf(stderr, "quellix: %s%sinternal error\n", where, sep);
    return kInternal;
  }
}

namespace {

// Where no handler catches (a library's start-up code, a library's own thread), the program
// still ends with a message and a status, never an abort.
[[noreturn]] void OnTerminate() {
  int code = kInternal;
  if (std::current_exception()) {
    code = ExceptionExit("cannot go on");
  } else {
    std::fprintf(stderr, "quellix: internal error: the program cannot go on\n");
  }
  std::fflush(nullptr);
  ::_exit(code);
}

// Some libraries' start-up code does not check its allocations; under a small address-space
// limit it crashes before main. Until main begins, that crash ends with a message.
struct sigaction gStartupSegv {}, gStartupBus {};

void OnStartupCrash(int) {
  constexpr char kText[] = "quellix: a library crashed while the program started, most likely for lack of memory\n";
  [[maybe_unused]] const ssize_t n = ::write(2, kText, sizeof kText - 1);
  ::_exit(kOutOfMemory);
}

}  // namespace

void InstallTerminateHandler(int, char**, char**) {
  std::set_terminate(&OnTerminate);
  struct sigaction sa {};
  sa.sa_handler = &OnStartupCrash;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGSEGV, &sa, &gStartupSegv);
  ::sigaction(SIGBUS, &sa, &gStartupBus);
}

void EndStartupCrashGuard() {
  ::sigaction(SIGSEGV, &gStartupSegv, nullptr);
  ::sigaction(SIGBUS, &gStartupBus, nullptr);
}

}  // namespace quellix::program
