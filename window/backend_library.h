// Where the window layer finds the backend that shows dialogs to a person, one file for each
// system: POSIX loads the Qt backend library beside the module; Windows links its backend in.
#pragma once
#include <string>

#include "window/window_backend.h"

// The backend, or null when there is none; `libraryPath` (POSIX) is tried first when set.
const WindowBackend* FindPersonBackend(const std::string& libraryPath);
