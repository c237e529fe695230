// The Win32 window backend: the window layer's dialogs as real windows and common controls,
// compiled into the Windows module itself.
#pragma once

struct WindowBackend;

// The backend; the window layer uses it on Windows whenever no other was chosen.
extern "C" const WindowBackend* QuellixWin32WindowBackend();
