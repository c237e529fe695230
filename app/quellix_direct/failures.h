// What quellix-direct says when it fails, and the status it gives.
#pragma once
#include <cstdint>
#include <string>

namespace quellix::direct {

inline constexpr const char* kProgram = "quellix-direct";

// Says `message` as one line on standard error, whatever the libraries' messages hold; returns `code`.
int Fail(int code, std::string message);

// A module call that failed. `after` says what became of the output ("nothing written" unless
// frames already went out).
int ModuleFailure(int32_t status, bool dialogShown, const std::string& what, const std::string& after = "nothing written");

}  // namespace quellix::direct
